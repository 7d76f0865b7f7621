/*
 * Turns requests for a picture into numbered PNG files. The timed coroutine, the coroutine behind
 * Capture, and CaptureNow all lead to Take, which draws on the calling thread and hands encoding
 * and writing to the shared pool. Finished jobs report their paths through the sink, under its
 * mutex. Finish waits for the jobs, then reads that list.
 */
#include "sprout/engine/render/snapshot_recorder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/render/png.h"

namespace sprout::engine::render {

namespace {

// File names stay plain whatever a label holds.
std::string Slug(const std::string& label) {
  std::string s;
  for (char c : label) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-';
    s += keep ? c : '-';
    // The limit also keeps Take's 80-byte name buffer large enough: 10 digits, a dash, 48
    // characters and ".png" with its terminator take 64.
    if (s.size() >= 48) break;
  }
  return s.empty() ? "frame" : s;
}

}  // namespace

Status SnapshotRecorder::Create(const Settings& settings, SnapshotRecorder** out) {
  *out = nullptr;
  if (settings.width < 1 || settings.height < 1 || settings.width > Surface::kMaxSide ||
      settings.height > Surface::kMaxSide)
    return Status::Error(Status::Kind::Refused, "a picture size must be 1 to 8192 pixels a side");
  std::error_code ec;
  std::filesystem::create_directories(settings.dir, ec);
  if (!std::filesystem::is_directory(settings.dir, ec))
    return Status::Error(Status::Kind::IoError,
                         "cannot create the snapshot folder " + settings.dir.string());
  GameObject* go = GameObject::Create("[SnapshotRecorder]");
  DontDestroyOnLoad(go);
  auto* r = go->AddComponent<SnapshotRecorder>();
  r->settings_ = settings;
  // Written as a negation so that NaN becomes 0 too, like a negative interval.
  if (!(r->settings_.every >= 0)) r->settings_.every = 0;
  *out = r;
  return Status::Ok();
}

void SnapshotRecorder::Start() {
  SetWantsUpdate(false);
  StartCoroutine(Timed());
}

void SnapshotRecorder::OnDestroy() { Finish(); }

Task<> SnapshotRecorder::Timed() {
  co_await EndOfFrame();
  Take("start", true);
  if (!(settings_.every > 0)) co_return;
  for (long n = 1;; ++n) {
    co_await SecondsRealtime(settings_.every);
    co_await EndOfFrame();
    char label[32];
    // The label is the planned time, n times the interval, not the measured one: 0.5 gives "0.5s",
    // then "1s". Two bytes stay free for the 's' and the terminator.
    auto end =
        std::to_chars(label, label + sizeof label - 2, double(settings_.every) * double(n)).ptr;
    *end++ = 's';
    *end = 0;
    Take(label, false);
  }
}

// The label is taken by value because the coroutine goes on after Capture has returned.
Task<> SnapshotRecorder::AtEndOfFrame(std::string label) {
  co_await EndOfFrame();
  Take(label, true);
}

void SnapshotRecorder::Capture(const std::string& label) { StartCoroutine(AtEndOfFrame(label)); }

void SnapshotRecorder::CaptureNow(const std::string& label) { Take(label, true); }

void SnapshotRecorder::Take(const std::string& label, bool keep) {
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->done(); }),
              jobs_.end());
  // A drop happens before the number is taken, so it leaves no gap in the file names.
  if (int(jobs_.size()) >= kMaxPending) {
    // A live run keeps its frame rate and skips a timed picture; the pictures a program asked
    // for, and every picture of a run on the manual clock (whose time does not run away), wait.
    if (!keep && !Engine::Clock().IsManual()) {
      Log::Warning("Render>>> snapshot '" + label + "' dropped: the disk is behind");
      return;
    }
    jobs_.front()->Wait();
    jobs_.erase(jobs_.begin());
  }
  auto surface = std::make_shared<Surface>(settings_.width, settings_.height);
  renderer.Render(*surface);
  char name[80];
  std::snprintf(name, sizeof name, "%04d-%s.png", ++count_, Slug(label).c_str());
  std::filesystem::path path = settings_.dir / name;
  std::shared_ptr<Sink> sink = sink_;
  jobs_.push_back(ThreadPool::Shared().Submit([surface, path, sink] {
    std::string png = EncodePng(*surface);
    Status st = png.empty() ? Status::Error(Status::Kind::IoError, "PNG encoding failed")
                            : WriteFileAtomic(path, png);
    if (!st) {
      Log::Error("Render>>> cannot write " + path.string() + ": " + st.message());
      return;
    }
    std::lock_guard<std::mutex> lock(sink->mu);
    sink->written.push_back(path);
  }));
}

std::vector<std::filesystem::path> SnapshotRecorder::Finish() {
  // Waiting comes before the lock: a worker needs the same mutex to record its path, so holding it
  // here would block both for good.
  for (auto& j : jobs_) j->Wait();
  jobs_.clear();
  std::lock_guard<std::mutex> lock(sink_->mu);
  std::vector<std::filesystem::path> out = sink_->written;
  // Jobs may end in a different order; the zero-padded numbers make name order the picture order
  // up to 9999.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sprout::engine::render
