#include "sprout/engine/io/background_file_writer.h"

#include <deque>
#include <fstream>
#include <mutex>
#include <utility>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"

namespace sprout::engine {

namespace {
using Chunk = std::shared_ptr<const std::string>;
}  // namespace

// Writing and digesting run as two lanes, each drained by at most one job at a time, so the
// digest (the slower of the two) overlaps the writes instead of adding to them. A chunk is shared
// by both lanes. The lane that finishes last after Close commits or drops the file.
struct BackgroundFileWriter::State {
  struct Lane {
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool running = false;                      // a job is queued or running
    bool finished = false;                     // drained after the close
    std::shared_ptr<ThreadPool::Job> lastJob;  // the owner's
  };
  enum LaneId { kWrite = 0, kDigest = 1 };

  ThreadPool* pool = nullptr;
  std::size_t busyBytes = kBusyBytes;  // guarded by mu

  std::mutex mu;  // guards the lanes' queues and flags and the flags below
  Lane lanes[2];
  bool closeRequested = false;
  bool commit = false;
  bool aborting = false;
  bool jobRemoves = false;  // Abort left the removal of the file to the last job to stop
  // The kept prefix of a resumed file, hashed by the digest lane before its first chunk.
  std::filesystem::path prefixPath;
  std::uint64_t prefixBytes = 0;
  std::atomic<bool> stopping{false};  // Abort or Keep: a long prefix hash ends early

  std::atomic<bool> failed{false};
  std::atomic<bool> closed{false};

  // The owner's.
  bool open = false;

  // Each lane's own (the write lane: file, status, written; the digest lane: md5). The owner
  // reads them once `closed` (or `failed`) is set, or uses `file` when no job can run.
  AtomicFileWriter file;
  std::unique_ptr<Md5> md5;
  Status status;
  std::string digest;
  std::atomic<std::uint64_t> written{0};  // read by Abort while the write lane runs

  int lanesInUse() const { return md5 ? 2 : 1; }
  std::size_t Backlog() const {
    std::size_t most = 0;
    for (int i = 0; i < lanesInUse(); ++i) most = std::max(most, lanes[i].queued);
    return most;
  }
  void WaitForJobs() {
    for (int i = 0; i < lanesInUse(); ++i)
      if (lanes[i].lastJob) lanes[i].lastJob->Wait();
  }
  // Syncs with the closing jobs on a frame-synchronous pool, so the close ends in a fixed frame.
  void SettleForFrame() {
    if (closed.load(std::memory_order_acquire)) return;
    for (int i = 0; i < lanesInUse(); ++i)
      if (lanes[i].lastJob && lanes[i].lastJob->frameSynchronous()) lanes[i].lastJob->Wait();
  }
};

BackgroundFileWriter::BackgroundFileWriter(bool digest)
    : BackgroundFileWriter(digest, ThreadPool::Shared()) {}

BackgroundFileWriter::BackgroundFileWriter(bool digest, ThreadPool& pool)
    : s_(std::make_shared<State>()) {
  s_->pool = &pool;
  if (digest) s_->md5 = std::make_unique<Md5>();
}

BackgroundFileWriter::~BackgroundFileWriter() {
  bool closing;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    closing = s_->closeRequested;
  }
  // A writer that was closed finishes on its own (the jobs own the state); any other is dropped.
  if (!closing) Abort();
}

Status BackgroundFileWriter::Open(const std::filesystem::path& target, bool createParents) {
  if (s_->open || s_->closed) return Status::Error(Status::Kind::IoError, "writer already opened");
  s_->status = s_->file.Open(target, createParents);
  s_->open = s_->status.ok();
  return s_->status;
}

Status BackgroundFileWriter::OpenAt(const std::filesystem::path& target,
                                    const std::filesystem::path& partial, std::uint64_t keep) {
  if (s_->open || s_->closed) return Status::Error(Status::Kind::IoError, "writer already opened");
  s_->status = s_->file.OpenAt(target, partial, keep);
  s_->open = s_->status.ok();
  if (!s_->open) return s_->status;
  s_->written = keep;
  if (s_->md5 && keep > 0) {
    // The kept bytes are hashed on a worker: hundreds of MB would hold up the frame.
    s_->prefixPath = partial;
    s_->prefixBytes = keep;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      s_->lanes[State::kDigest].running = true;
    }
    Schedule(State::kDigest);
  }
  return s_->status;
}

bool BackgroundFileWriter::isOpen() const { return s_->open; }

Status BackgroundFileWriter::Write(std::string_view bytes) {
  if (s_->failed.load(std::memory_order_acquire))
    return s_->status;  // not written again once failed
  bool start[2] = {false, false};
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->open || s_->closeRequested || s_->aborting)
      return Status::Error(Status::Kind::IoError, "write to a writer that is not open");
    if (bytes.empty()) return Status::Ok();
    auto chunk = std::make_shared<const std::string>(bytes);
    for (int i = 0; i < s_->lanesInUse(); ++i) {
      State::Lane& lane = s_->lanes[i];
      lane.queue.push_back(chunk);
      lane.queued += chunk->size();
      start[i] = !lane.running;
      lane.running = true;
    }
  }
  for (int i = 0; i < 2; ++i)
    if (start[i]) Schedule(i);
  return Status::Ok();
}

bool BackgroundFileWriter::Busy() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->Backlog() > s_->busyBytes;
}

void BackgroundFileWriter::SetBusyBytes(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->busyBytes = bytes > 0 ? bytes : kBusyBytes;
}

void BackgroundFileWriter::Close(bool commit) {
  bool start[2] = {false, false};
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->closeRequested || s_->aborting || s_->closed) return;
    s_->closeRequested = true;
    s_->commit = commit;
    if (s_->open) {
      for (int i = 0; i < s_->lanesInUse(); ++i) {
        start[i] = !s_->lanes[i].running;
        s_->lanes[i].running = true;
      }
    }
  }
  if (!s_->open) {
    s_->closed.store(true,
                     std::memory_order_release);  // nothing was opened: the open's failure stands
    return;
  }
  for (int i = 0; i < 2; ++i)
    if (start[i]) Schedule(i);
}

void BackgroundFileWriter::Abort() {
  if (s_->closed.load(std::memory_order_acquire)) return;
  s_->stopping.store(true, std::memory_order_release);
  bool closing, large = false;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    closing = s_->closeRequested;
    if (!closing && !s_->aborting) {
      s_->aborting = true;
      bool anyRunning = false;
      for (int i = 0; i < s_->lanesInUse(); ++i) {
        State::Lane& lane = s_->lanes[i];
        lane.queue.clear();
        lane.queued = 0;
        anyRunning = anyRunning || lane.running;
      }
      large = s_->written.load() > kRemoveLaterBytes;
      s_->jobRemoves = large && anyRunning;
    }
  }
  if (closing) {
    s_->WaitForJobs();  // the close under way finishes the file
    return;
  }
  // A large file is the one that can hold up the frame: a write in hand can block while the disk
  // is behind (the kernel holds writers back), and freeing its blocks takes long (some 150 ms for
  // 256 MiB on ext4, and ten downloads may be cut off at once). The job that stops last drops it,
  // or a worker when none runs. A small one is dropped here, so nothing is left on return.
  if (s_->jobRemoves) {
    s_->closed.store(true, std::memory_order_release);
    return;
  }
  if (!large) s_->WaitForJobs();
  if (s_->open) {
    if (large)
      s_->pool->Submit([s = s_] { s->file.Abort(); });
    else
      s_->file.Abort();
  }
  s_->closed.store(true, std::memory_order_release);
}

void BackgroundFileWriter::Keep() {
  if (s_->closed.load(std::memory_order_acquire)) return;
  bool closing;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    closing = s_->closeRequested;
    if (!closing && !s_->aborting) {
      s_->aborting = true;
      for (int i = 0; i < s_->lanesInUse(); ++i) {
        s_->lanes[i].queue.clear();
        s_->lanes[i].queued = 0;
      }
    }
  }
  s_->stopping.store(true, std::memory_order_release);
  s_->WaitForJobs();
  if (!closing && s_->open) s_->file.Release();
  s_->closed.store(true, std::memory_order_release);
}

bool BackgroundFileWriter::closed() const {
  s_->SettleForFrame();
  return s_->closed.load(std::memory_order_acquire);
}

detail::WaitAwaiter BackgroundFileWriter::WaitClosed() {
  // The state outlives the wait: a task stopped meanwhile leaves the jobs running to their end.
  return UntilExternal([s = s_] {
    s->SettleForFrame();
    return s->closed.load(std::memory_order_acquire);
  });
}

Status BackgroundFileWriter::status() const { return s_->status; }
std::string BackgroundFileWriter::digest() const { return s_->digest; }
std::uint64_t BackgroundFileWriter::bytesWritten() const { return s_->written.load(); }

void BackgroundFileWriter::Schedule(int lane) {
  s_->lanes[lane].lastJob = s_->pool->Submit([s = s_, lane] { Drain(s, lane); });
}

// Hashes the kept prefix of a resumed file; the write lane only appends past it meanwhile.
static Status HashPrefix(const std::filesystem::path& path, std::uint64_t bytes, Md5& md5,
                         const std::atomic<bool>& stopping) {
  std::ifstream in(path, std::ios::binary);
  std::string buf(std::size_t(1) << 20, '\0');
  while (bytes > 0 && in && !stopping.load(std::memory_order_acquire)) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, buf.size()));
    in.read(buf.data(), std::streamsize(n));
    if (std::size_t(in.gcount()) != n) break;
    md5.Update(std::string_view(buf.data(), n));
    bytes -= n;
  }
  if (bytes == 0 || stopping.load(std::memory_order_acquire)) return Status::Ok();
  return Status::Error(Status::Kind::IoError, "cannot read the kept part of " + path.string());
}

void BackgroundFileWriter::Drain(const std::shared_ptr<State>& s, int id) {
  State::Lane& lane = s->lanes[id];
  bool remove = false;
  if (id == State::kDigest && s->prefixBytes > 0) {
    const std::uint64_t bytes = std::exchange(s->prefixBytes, 0);
    if (Status st = HashPrefix(s->prefixPath, bytes, *s->md5, s->stopping); !st) {
      s->status = st;
      s->failed.store(true, std::memory_order_release);
    }
  }
  for (;;) {
    Chunk chunk;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->aborting) {
        lane.running = false;
        if (!s->jobRemoves) return;  // Abort drops the file once the jobs have ended
        // The last job to stop drops it (Abort left it to the jobs).
        for (int i = 0; i < s->lanesInUse(); ++i)
          if (s->lanes[i].running) return;
        remove = s->open;
      }
      if (remove) break;
      if (lane.queue.empty()) {
        lane.running = false;
        if (!s->closeRequested) return;
        lane.finished = true;
        // The last lane to finish settles the file.
        for (int i = 0; i < s->lanesInUse(); ++i)
          if (!s->lanes[i].finished) return;
        break;
      }
      const bool wasBusy = s->Backlog() > s->busyBytes;
      chunk = std::move(lane.queue.front());
      lane.queue.pop_front();
      lane.queued -= chunk->size();
      wake = wasBusy && s->Backlog() <= s->busyBytes;
    }
    // The frame thread holds chunks back while the writer is busy: tell it there is room.
    if (wake) Engine::Wake();
    if (s->failed.load(std::memory_order_acquire)) continue;  // the rest is dropped
    if (id == State::kDigest) {
      s->md5->Update(*chunk);
      continue;
    }
    if (Status st = s->file.Write(*chunk); !st) {
      s->status = st;  // the writer has dropped its temporary file
      s->failed.store(true, std::memory_order_release);
      continue;
    }
    s->written += chunk->size();
  }
  if (remove) {
    s->file.Abort();
    return;
  }
  // Closed, and every chunk went through both lanes.
  if (s->failed.load(std::memory_order_acquire)) {
    s->file.Abort();  // a failed prefix hash leaves the file open
  } else {
    if (s->commit) {
      // No fsync: what is streamed here (packages, downloads) is checked before it is used, and
      // syncing a large file would take seconds.
      if (Status st = s->file.Commit(/*durable=*/false); !st) {
        s->status = st;
        s->failed.store(true, std::memory_order_release);
      } else if (s->md5) {
        s->digest = s->md5->Final();
      }
    } else {
      s->file.Abort();
    }
  }
  s->closed.store(true, std::memory_order_release);  // the pool wakes the frame loop after the job
}

}  // namespace sprout::engine
