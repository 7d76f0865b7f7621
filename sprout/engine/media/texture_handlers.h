// Download handlers that turn a response body into a texture or an audio clip, and the request
// helpers that set them up.
//
//   auto req = engine::WebRequestTexture::GetTexture(url, /*nonReadable=*/true);
//   co_await req->SendWebRequest();
//   if (auto tex = engine::DownloadHandlerTexture::GetContent(*req)) Use(tex);
//
// Both keep the body in memory while it arrives and decode it once it is complete (main
// thread). A body that does not decode makes a successful transfer a DataProcessingError with
// the reason as its error; an HTTP error status stays a ProtocolError and nothing is decoded.
#pragma once

#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/io/download_handler.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class DownloadHandlerTexture : public DownloadHandlerBuffer {
 public:
  explicit DownloadHandlerTexture(bool readable = true) : readable_(readable) {}
  // The decoded texture (no mipmaps, named after nothing); null until complete or on failure.
  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  // The texture of a request whose handler is a DownloadHandlerTexture, else null.
  static std::shared_ptr<Texture2D> GetContent(const WebRequest& request);

  void CompleteContent() override;
  void Dispose() override;

 private:
  bool readable_;
  std::shared_ptr<Texture2D> texture_;
};

class DownloadHandlerAudioClip : public DownloadHandlerBuffer {
 public:
  DownloadHandlerAudioClip(std::string url, AudioType type) : url_(std::move(url)), type_(type) {}
  bool streamAudio = false;
  bool compressed = false;
  // Null until complete or on failure. Named after the last path segment of the URL.
  const std::shared_ptr<AudioClip>& audioClip() const { return clip_; }
  static std::shared_ptr<AudioClip> GetContent(const WebRequest& request);

  void CompleteContent() override;
  void Dispose() override;

 private:
  std::string url_;
  AudioType type_;
  std::shared_ptr<AudioClip> clip_;
};

struct WebRequestTexture {
  static std::shared_ptr<WebRequest> GetTexture(std::string url, bool nonReadable = false);
};

struct WebRequestMultimedia {
  static std::shared_ptr<WebRequest> GetAudioClip(std::string url,
                                                  AudioType type = AudioType::UNKNOWN);
};

}  // namespace sprout::engine

SPROUT_API_END
