// What the archive reader (engine/zip.cpp) and the archive writer (authoring/zip_writer.cpp)
// share on top of libzip. Not installed: it needs libzip's header.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine::zip_internal {

using Kind = Status::Kind;

inline bool Fail(Status* error, std::string text, Kind kind = Kind::IoError) {
  if (error) *error = Status::Error(kind, std::move(text));
  return false;
}

// The in-memory calls answer with a text: the failure's message is copied out on return.
struct TextReport {
  Status st;
  std::string* text;
  ~TextReport() {
    if (text && !st.ok()) *text = st.message();
  }
};

// Passes on a failed status; true when it is ok.
inline bool Keep(Status* error, Status st) {
  if (st) return true;
  if (error) *error = std::move(st);
  return false;
}

inline std::string ErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

inline std::string ErrorText(zip_error_t* e) { return zip_error_strerror(e); }

struct ArchiveCloser {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

}  // namespace sprout::engine::zip_internal

SPROUT_API_END
