#include "sprout/trust/release_trust.h"

#include <fstream>
#include <functional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/singleton.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/trust/trust_store.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace sprout::trust {

using engine::Status;

namespace {

ReleaseTrust* g_instance = nullptr;

std::optional<std::string>& GivenRoot() {
  static std::optional<std::string> root;
  static const bool hooked = [] {
    engine::World::OnReset([] { root.reset(); });
    return true;
  }();
  (void)hooked;
  return root;
}

std::filesystem::path ShippedRootPath() {
  return std::filesystem::path(engine::Application::streamingAssetsPath()) / "trusted_root.json";
}

// The root to start from: the program's, else the package's; nullopt when neither is there.
std::optional<std::string> RootToTrust() {
  if (GivenRoot()) return GivenRoot();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ShippedRootPath(), ec)) return std::nullopt;
  return engine::ReadFile(ShippedRootPath());
}

// Parsing and checking the signatures of a role (a targets file of thousands of entries takes
// tens of milliseconds) runs on a worker, never in a frame. The job shares the set, so a refresh
// stopped mid-way never leaves it writing to freed state; the task awaits each step, so the set
// is never touched by two threads at once.
enum class Role { Root, Timestamp, Snapshot, Targets };
engine::Task<Status> Verify(std::shared_ptr<TrustedMetadataSet> set, Role role, std::string body) {
  std::function<Status()> step = [set, role, body = std::move(body)] {
    switch (role) {
      case Role::Root:
        return set->UpdateRoot(body);
      case Role::Timestamp:
        return set->UpdateTimestamp(body);
      case Role::Snapshot:
        return set->UpdateSnapshot(body);
      case Role::Targets:
        break;
    }
    return set->UpdateTargets(body);
  };
  co_return co_await engine::InBackground(std::move(step));
}

}  // namespace

struct ReleaseTrust::Pending {
  bool done = false;
  Status status;
};

ReleaseTrust* ReleaseTrust::Instance() {
  return engine::GetOrCreateSingleton(g_instance, "[ReleaseTrust]");
}

bool ReleaseTrust::IsInited() { return g_instance != nullptr; }

void ReleaseTrust::SetTrustedRoot(std::optional<std::string> rootJson) {
  GivenRoot() = std::move(rootJson);
}

bool ReleaseTrust::Configured() {
  if (GivenRoot()) return true;
  std::error_code ec;
  return std::filesystem::exists(ShippedRootPath(), ec);
}

std::optional<Status> ReleaseTrust::outcome() const {
  if (!pending_ || !pending_->done) return std::nullopt;
  return pending_->status;
}

void ReleaseTrust::Awake() { engine::ClaimSingleton(g_instance, this, "[ReleaseTrust]"); }

void ReleaseTrust::OnDestroy() {
  // A caller awaiting the refresh must not wait for a task that will never end.
  if (pending_ && !pending_->done)
    *pending_ = {true, Status::Error(Status::Kind::NotFound, "the release check was stopped")};
  if (g_instance == this) g_instance = nullptr;
}

engine::Task<Status> ReleaseTrust::Refresh(std::vector<std::string> bases, bool again) {
  if (!pending_ || (again && pending_->done)) {
    pending_ = std::make_shared<Pending>();
    StartCoroutine(RunRefresh(std::move(bases), pending_));
  }
  std::shared_ptr<Pending> pending = pending_;
  std::function<bool()> finished = [pending] { return pending->done; };
  // Set in a frame by the refresh task: looked at between frames, so the loop may sleep meanwhile.
  if (!pending->done) co_await engine::UntilExternal(std::move(finished));
  co_return pending->status;
}

engine::Task<> ReleaseTrust::RunRefresh(std::vector<std::string> bases,
                                        std::shared_ptr<Pending> pending) {
  const auto finish = [&pending](Status st) {
    if (!st) engine::Log::Error("release check failed: " + st.message());
    *pending = {true, std::move(st)};
  };
  std::optional<std::string> root = RootToTrust();
  if (!root) {
    finish(Status::Error(Status::Kind::NotFound,
                         "cannot read the trusted root " + ShippedRootPath().string()));
    co_return;
  }
  const TrustStore store(std::filesystem::path(engine::Application::persistentDataPath()) /
                         "trust");
  if (bases.empty()) {
    finish(Status::Error(Status::Kind::NotFound, "no CDN to fetch release metadata from"));
    co_return;
  }
  std::string causes;
  for (const std::string& base : bases) {
    // Each base starts from what is stored, so nothing a bad mirror served carries over.
    auto set = std::make_shared<std::unique_ptr<TrustedMetadataSet>>();
    std::function<Status()> open = [store, root, set] { return store.Open(*root, set.get()); };
    if (Status opened = co_await engine::InBackground(std::move(open)); !opened) {
      finish(Status::Error(Status::Kind::Refused, "trusted root: " + opened.message()));
      co_return;
    }
    std::shared_ptr<TrustedMetadataSet> held(std::move(*set));
    const Status st = co_await RefreshFrom(base, held);
    // What verified is kept even when a later step failed: a newer signed version (an expired
    // timestamp among them) stays the reference that versions may not go back from.
    std::function<Status()> save = [store, held] { return store.Save(*held); };
    if (Status saved = co_await engine::InBackground(std::move(save)); !saved)
      engine::Log::Warning("release metadata not stored: " + saved.message());
    if (!st) {
      engine::Log::Warning("release metadata from " + base + " refused: " + st.message());
      causes += (causes.empty() ? "" : "; ") + base + ": " + st.message();
      continue;
    }
    set_ = std::move(held);
    verifiedBase_ = base;
    engine::Log::Info("release metadata verified from " + base);
    finish(Status::Ok());
    co_return;
  }
  finish(Status::Error(Status::Kind::Refused, "release metadata: " + causes));
}

engine::Task<Status> ReleaseTrust::RefreshFrom(std::string base,
                                               std::shared_ptr<TrustedMetadataSet> set) {
  const std::string dir = base + "trust/";
  for (int step = 0;; ++step) {
    if (step == kMaxRootSteps) break;  // a longer chain waits for the next refresh
    const std::string name = set->FileName("root");
    Fetched f = co_await Fetch(dir + name, set->MaxBytes("root"));
    if (f.missing) break;
    if (!f.status) co_return f.status;
    if (Status st = co_await Verify(set, Role::Root, std::move(f.body)); !st) co_return st;
  }
  for (const char* name : {"timestamp", "snapshot", "targets"}) {
    const std::string r = name;
    Fetched f = co_await Fetch(dir + set->FileName(r), set->MaxBytes(r));
    if (!f.status) co_return f.status;
    const Role role = r == "timestamp"  ? Role::Timestamp
                      : r == "snapshot" ? Role::Snapshot
                                        : Role::Targets;
    if (Status st = co_await Verify(set, role, std::move(f.body)); !st) co_return st;
    // An up-to-date launch stops at the timestamp: the stored snapshot and targets are the ones
    // it names, so nothing else is fetched.
    if (r != "targets" && set->CheckComplete()) co_return Status::Ok();
  }
  co_return set->CheckComplete();
}

engine::Task<ReleaseTrust::Fetched> ReleaseTrust::Fetch(std::string url, std::int64_t maxBytes) {
  auto req = engine::WebRequest::Get(url);
  req->maxBodyBytes = std::uint64_t(maxBytes);
  co_await req->SendWebRequest();
  ++requests_;
  bytes_ += std::int64_t(req->downloadedBytes());
  Fetched out;
  if (req->result() == engine::WebRequest::Result::Success && req->responseCode() == 200) {
    if (auto* buffer = dynamic_cast<engine::DownloadHandlerBuffer*>(req->downloadHandler().get()))
      out.body = std::move(buffer->bytes());
  } else if (req->responseCode() == 404) {
    out.missing = true;
    out.status = Status::Error(Status::Kind::NotFound, url + ": HTTP 404");
  } else {
    const std::string why =
        req->error().empty() ? "HTTP " + std::to_string(req->responseCode()) : req->error();
    out.status = Status::Error(why.find("too large") != std::string::npos ? Status::Kind::TooLarge
                                                                          : Status::Kind::NotFound,
                               url + ": " + why);
  }
  req->Dispose();
  co_return out;
}

Status NotSigned(const std::string& what, const std::string& path, const std::string& why) {
  return Status::Error(Status::Kind::Refused, what + " " + path + ": not the signed one: " + why);
}

Status CompareTarget(const std::string& what, const TargetFile& signedOne, std::int64_t length,
                     const std::string& sha256) {
  if (length != signedOne.length)
    return NotSigned(
        what, signedOne.path,
        std::to_string(length) + " bytes, expected " + std::to_string(signedOne.length));
  if (sha256 != signedOne.sha256)
    return NotSigned(what, signedOne.path, "sha256 " + sha256 + " expected " + signedOne.sha256);
  return Status::Ok();
}

Status ReleaseTrust::Target(const std::string& what, const std::string& path,
                            TargetFile* out) const {
  if (!set_)
    return Status::Error(Status::Kind::NotFound,
                         what + " " + path + ": no verified release metadata");
  if (Status st = set_->Target(path, out); !st) return NotSigned(what, path, st.message());
  return Status::Ok();
}

Status ReleaseTrust::VerifyBytes(const std::string& what, const std::string& path,
                                 std::string_view bytes) const {
  TargetFile t;
  if (Status st = Target(what, path, &t); !st) return st;
  return CompareTarget(what, t, std::int64_t(bytes.size()), engine::Sha256::OfBytes(bytes));
}

engine::Task<Status> ReleaseTrust::VerifyFile(std::string what, std::string path,
                                              std::string file) {
  TargetFile t;
  if (Status st = Target(what, path, &t); !st) co_return st;
  // A package may be large: hashed on a worker, read in pieces, never past the signed length
  // plus one byte (enough to tell it is longer).
  std::function<Status()> check = [what, t, file] {
    std::ifstream in(file, std::ios::binary);
    if (!in)
      return Status::Error(Status::Kind::NotFound, what + " " + t.path + ": cannot read " + file);
    engine::Sha256 hash;
    std::int64_t length = 0;
    std::vector<char> buf(1 << 16);
    while (in && length <= t.length) {
      in.read(buf.data(), std::streamsize(buf.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      hash.Update(buf.data(), std::size_t(got));
      length += got;
    }
    return CompareTarget(what, t, length, hash.Final());
  };
  co_return co_await engine::InBackground(std::move(check));
}

}  // namespace sprout::trust
