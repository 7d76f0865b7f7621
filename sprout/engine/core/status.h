// The outcome of a fallible file or archive operation: ok, or a kind and a readable message.
//
//   if (auto st = engine::WriteFileAtomic(path, bytes); !st) Log::Error(st.message());
//
// Cheap to return (an ok status holds an empty string). [[nodiscard]]: a result that is dropped
// is a failure that nobody sees, which is how an unpack that failed got marked as done.
#pragma once

#include <string>
#include <utility>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class [[nodiscard]] Status {
 public:
  enum class Kind {
    Ok,
    NotFound,  // the file or archive is not there
    Refused,   // the input is unsafe or not allowed (an escaping zip entry, a bad name)
    Corrupt,   // the input is there but damaged (not an archive, a CRC mismatch)
    TooLarge,  // a limit was passed
    IoError,   // the disk said no (permissions, full, rename failed)
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(Kind kind, std::string message) { return Status(kind, std::move(message)); }

  bool ok() const { return kind_ == Kind::Ok; }
  explicit operator bool() const { return ok(); }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "ok", or the message.
  std::string ToString() const { return ok() ? std::string("ok") : message_; }
  // The same kind with `prefix` in front of the message (adding context on the way up).
  Status Prefixed(const std::string& prefix) const {
    return ok() ? *this : Status(kind_, prefix + message_);
  }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::Ok;
  std::string message_;
};

}  // namespace sprout::engine

SPROUT_API_END
