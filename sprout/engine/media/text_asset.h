// TextAsset: a named piece of text or raw bytes from the built-in resources or an asset bundle.
// A shared record, held by std::shared_ptr; immutable once made except `name`.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class TextAsset {
 public:
  TextAsset() = default;
  TextAsset(std::string name_, std::string content)
      : name(std::move(name_)), bytes_(std::move(content)) {}

  std::string name;
  // The content as UTF-8 text, unchanged (no decoding or byte-order-mark handling).
  const std::string& text() const { return bytes_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace sprout::engine

SPROUT_API_END
