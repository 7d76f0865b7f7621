// Helpers shared by the asset loader's source files. Not part of the public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::asset_internal {

using sprout::engine::ReplaceAll;
// A non-empty relative path that stays below its root (no absolute path, no "..").
bool IsSafeRelative(const std::string& rel);
bool FileExists(const std::string& path);
// A texture decoded from PNG or JPEG bytes (no mipmaps); null with the reason in `error`.
std::shared_ptr<engine::Texture2D> DecodeTexture(const std::vector<std::uint8_t>& bytes,
                                                 bool readOnly, std::string* error);
// The part of `url` behind its last "/".
std::string FileNameOf(const std::string& url);

// Owns a request for a task: a task stopped while the request is in flight disposes of it.
struct RequestGuard {
  std::shared_ptr<engine::WebRequest> request;
  RequestGuard() = default;
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  ~RequestGuard();
  void Release();  // disposes now
};

}  // namespace sprout::asset_internal

SPROUT_API_END
