// Unpacking packages: whatever the archive holds, extraction into a fresh folder writes nothing
// outside it, makes no link and leaves no temporary file; an archive that unpacks named only
// entries that stay inside the folder, and each of its files holds what the archive says.
//
// The folder sits three levels down a sandbox of its own, so an entry that climbs out with ".."
// lands where the walk afterwards finds it. The input goes through a file on disk, as a package
// does, and the unpack is not flushed (a syncfs per input would only slow the run).
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {

// `name` joined to `dir`, relative to it, when it stays inside (lexically: the archive made no
// links); "." is the folder itself.
std::optional<fs::path> Inside(const fs::path& dir, const std::string& name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  const fs::path rel = (dir / name).lexically_normal().lexically_relative(dir);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const fs::path sandbox = fs::path(sprout::fuzz::DataDir()) / "zip";
  const fs::path out = sandbox / "a" / "b" / "out";
  std::error_code ec;
  fs::remove_all(sandbox, ec);
  fs::create_directories(out.parent_path(), ec);
  FUZZ_CHECK(!ec);
  const fs::path archive = sandbox / "package.zip";
  FUZZ_CHECK(sprout::engine::WriteFileAtomic(archive, sprout::fuzz::Text(data, size)));

  const sprout::engine::Status st =
      sprout::engine::Zip::Extract(archive, out, {}, sprout::engine::Zip::Flush::Later);
  std::string error;
  const auto reader =
      sprout::engine::ZipReader::Open(std::string(sprout::fuzz::Text(data, size)), &error);
  // A file is written under a temporary name and renamed: none of those names may stay behind,
  // success or not (unless the archive names such a file itself).
  bool namesTemporaries = false;
  if (reader)
    for (const std::string& name : reader->names())
      namesTemporaries = namesTemporaries || name.find(".tmp.") != std::string::npos;

  // Nothing but the archive and the folder's own parents outside `out`, and no link anywhere.
  const std::set<fs::path> allowed = {archive, sandbox / "a", sandbox / "a" / "b", out};
  for (auto it = fs::recursive_directory_iterator(sandbox, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    FUZZ_CHECK(!it->is_symlink());
    const fs::path rel = p.lexically_relative(out);
    const bool below = !rel.empty() && *rel.begin() != "..";
    FUZZ_CHECK(below || allowed.count(p));
    FUZZ_CHECK(namesTemporaries || p.filename().string().find(".tmp.") == std::string::npos);
  }
  FUZZ_CHECK(!ec);

  if (st) {
    // Success: every entry's name was safe, and each file unpacked holds the entry's bytes.
    FUZZ_CHECK(reader);
    // Entries that name the same file race for it: only a file named once is compared.
    std::map<fs::path, int> named;
    for (const std::string& name : reader->names()) {
      const std::optional<fs::path> rel = Inside(out, name);
      FUZZ_CHECK(rel);
      ++named[*rel];
    }
    for (const std::string& name : reader->names()) {
      const fs::path target = out / *Inside(out, name);
      if (named[*Inside(out, name)] > 1 || fs::is_directory(target, ec)) continue;
      auto want = reader->Read(name);
      FUZZ_CHECK(want);
      FUZZ_CHECK(sprout::engine::ReadFile(target) == *want);
    }
  }
  fs::remove_all(sandbox, ec);
  return 0;
}
