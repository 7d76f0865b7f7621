// Building zip archives (libzip), for the tools that make packages and for tests. The runtime
// only reads archives (engine/zip.h); this is the writing side, kept out of the engine library.
//
// Creating is deterministic: fixed times (1980-01-01 00:00 local, the zip epoch), fixed
// permissions, deflate; CreateFromDirectory adds files in sorted order. Names that
// engine::Zip::Extract would refuse are refused here too, so a tool never publishes a package
// the client rejects. Every function is safe to call from any thread; each call works on its own
// archive. Failures come back as a Status (CreateInMemory gives its reason as text); nothing here
// throws for bad input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/io/zip.h"

SPROUT_API_BEGIN

namespace sprout::authoring {

class ZipWriter {
 public:
  using Entries = engine::Zip::Entries;

  // Writes an archive of `entries` in the given order (names ending in '/' are directories).
  // Refuses names Extract would refuse and duplicate names. The file is replaced atomically.
  static engine::Status Create(const std::filesystem::path& zip, const Entries& entries);
  static std::optional<std::string> CreateInMemory(const Entries& entries,
                                                   std::string* error = nullptr);
  // Archives every regular file below `dir` (names relative to it, '/' separated, sorted), plus
  // an entry for each empty directory. Links to files are followed, links to directories are not.
  static engine::Status CreateFromDirectory(const std::filesystem::path& zip,
                                            const std::filesystem::path& dir);
};

}  // namespace sprout::authoring

SPROUT_API_END
