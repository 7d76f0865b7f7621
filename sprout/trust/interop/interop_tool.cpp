// The C++ side of the interoperability check (interop.mjs drives it):
//   interop_tool write <dir>   a repository signed by our writer: <dir>/trusted/root.json (the
//                              client's root 1), <dir>/metadata/{1,2}.root.json (a rotation),
//                              timestamp.json, snapshot.json, targets.json, <dir>/targets/...
//   interop_tool verify <dir>  the same layout made by another writer, verified by our client:
//                              the root chain, the three roles, then every listed target's bytes
// Exit 0 when all is well, 1 with the cause on stderr otherwise.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/metadata_writer.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace fs = std::filesystem;
using sprout::engine::Status;
namespace trust = sprout::trust;

namespace {

// A day in milliseconds, 24 * 60 * 60 * 1000, the unit of the expiry fields that it is added to.
constexpr std::int64_t kDay = 86400000;

int Fail(const std::string& why) {
  std::cerr << why << "\n";
  return 1;
}

// The error_code overload keeps a failed folder creation from throwing. That code is not looked
// at: the returned status is the one of the write, which is what the callers act on.
Status Put(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return sprout::engine::WriteFileAtomic(path, bytes);
}

// Target files go to disk while their list is built, but the six metadata files are written only
// at the end, once all the signing steps have succeeded.
int Write(const fs::path& dir) {
  auto key = sprout::engine::signature::GenerateEd25519();
  auto nextRoot = sprout::engine::signature::GenerateEd25519();
  if (!key || !nextRoot) return Fail("no key");
  std::int64_t now = sprout::engine::Clock::Now();
  trust::RootSpec spec;
  spec.expires = now + 365 * kDay;
  // One key holds all four roles with a threshold of 1, so a single private PEM signs everything
  // in root version 1.
  spec.root = spec.timestamp = spec.snapshot = spec.targets = {{key->publicPem}, 1};
  std::string root1, root2, targets, snapshot, timestamp;
  if (auto st = trust::WriteRoot(spec, {key->privatePem}, &root1); !st) return Fail(st.message());
  // The copy changes only the version and the root role. Timestamp, snapshot and targets keep the
  // first key, so the files signed with it below still verify after a client has moved on to root
  // 2.
  trust::RootSpec next = spec;
  next.version = 2;
  next.root = {{nextRoot->publicPem}, 1};
  // A rotation needs signatures from both sides: the old key satisfies root 1 and the new key
  // satisfies root 2 itself.
  if (auto st = trust::RotateRoot(root1, next, {key->privatePem}, {nextRoot->privatePem}, &root2);
      !st)
    return Fail(st.message());

  // The second file contains zero bytes, so its size must come from the string object and not from
  // a terminator: 4 + 18 = 22 is the length listed for it.
  const std::pair<std::string, std::string> files[] = {
      {"v3/filelist.json", R"({"files": [{"name": "level1.bundle", "md5": "0"}]})"},
      {"packages/app.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')}};
  std::vector<trust::TargetFile> list;
  for (const auto& [path, bytes] : files) {
    if (auto st = Put(dir / "targets" / path, bytes); !st) return Fail(st.message());
    list.push_back({path, std::int64_t(bytes.size()), sprout::engine::Sha256::OfBytes(bytes),
                    R"({"version_folder": "v3"})"});
  }
  // The order is fixed by the content: the snapshot records the length and hash of the finished
  // targets text, and the timestamp those of the finished snapshot text. Each step runs only if
  // the one before it succeeded.
  Status st = trust::WriteTargets(1, now + 30 * kDay, list, {key->privatePem}, &targets);
  if (st)
    st = trust::WriteSnapshot(1, now + 30 * kDay, trust::MetaOf(targets, 1), {key->privatePem},
                              &snapshot);
  if (st)
    st = trust::WriteTimestamp(1, now + kDay, trust::MetaOf(snapshot, 1), {key->privatePem},
                               &timestamp);
  // The first root appears twice, as the client's starting point and as the first link of the
  // published chain.
  const std::pair<fs::path, const std::string*> out[] = {
      {dir / "trusted/root.json", &root1},         {dir / "metadata/1.root.json", &root1},
      {dir / "metadata/2.root.json", &root2},      {dir / "metadata/targets.json", &targets},
      {dir / "metadata/snapshot.json", &snapshot}, {dir / "metadata/timestamp.json", &timestamp}};
  // The first failure, from signing or from an earlier write, makes the rest of the loop do
  // nothing, and its message is the one reported.
  for (const auto& [path, bytes] : out)
    if (st) st = Put(path, *bytes);
  return st ? 0 : Fail(st.message());
}

// A target path as listed, made safe to join under the targets folder.
bool SafeRelative(const std::string& path) {
  fs::path p(path);
  if (path.empty() || p.is_absolute()) return false;
  // The test is made on whole path components: "a/../b" is refused even though it would stay
  // inside the folder, while "v1..2/x" passes.
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

int Verify(const fs::path& dir) {
  auto root = sprout::engine::ReadFile(dir / "trusted/root.json");
  if (!root) return Fail("no trusted/root.json");
  std::unique_ptr<trust::TrustedMetadataSet> set;
  if (auto st = trust::TrustedMetadataSet::Open(*root, {}, &set); !st) return Fail(st.message());
  // The next file name follows from the root now held: at version 1 it is 2.root.json. A file that
  // cannot be read is the normal end of the chain, whereas one that is there but refused fails the
  // run.
  for (;;) {
    fs::path next = dir / "metadata" / (std::to_string(set->root().version + 1) + ".root.json");
    auto bytes = sprout::engine::ReadFile(next);
    if (!bytes) break;
    if (auto st = set->UpdateRoot(*bytes); !st) return Fail(st.message());
  }
  // A missing role file gets no message of its own here; the update call receives an empty string
  // and judges that.
  auto read = [&](const char* name) {
    return sprout::engine::ReadFile(dir / "metadata" / name).value_or(std::string());
  };
  // The updates run from the timestamp down because each role names the next one, and a refusal
  // stops the later calls.
  Status st = set->UpdateTimestamp(read("timestamp.json"));
  if (st) st = set->UpdateSnapshot(read("snapshot.json"));
  if (st) st = set->UpdateTargets(read("targets.json"));
  if (!st) return Fail(st.message());
  // The targets bytes are parsed again to obtain the list to walk. The envelope is there only
  // because the parser fills one; it is not read afterwards.
  trust::Targets listed;
  trust::Envelope env;
  if (auto p = trust::ParseTargets(set->targetsBytes(), &listed, &env); !p)
    return Fail(p.message());
  // The paths come out of the metadata, so each is checked before it is joined to the targets
  // folder. The first bad, missing or differing file ends the run.
  for (const auto& [path, info] : listed.targets) {
    if (!SafeRelative(path)) return Fail(path + ": not a safe relative path");
    auto bytes = sprout::engine::ReadFile(dir / "targets" / path);
    if (!bytes) return Fail(path + ": missing");
    trust::TargetHasher hasher(info);
    Status t = hasher.Update(*bytes);
    if (t) t = hasher.Finish();
    if (!t) return Fail(t.message());
  }
  std::cout << "root " << set->root().version << ", " << listed.targets.size()
            << " targets verified\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Three arguments means the program name, the mode and the folder.
  if (argc != 3) return Fail("usage: interop_tool write|verify <dir>");
  std::string mode = argv[1];
  if (mode == "write") return Write(argv[2]);
  if (mode == "verify") return Verify(argv[2]);
  return Fail("usage: interop_tool write|verify <dir>");
}
