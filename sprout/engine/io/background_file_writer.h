// BackgroundFileWriter: streams a file into place from chunks that arrive on one thread (the
// frame thread, from a download handler) while a worker does the writing, so no frame waits on
// the disk.
//
//   BackgroundFileWriter w(/*digest=*/true);
//   if (Status st = w.Open(target); !st) ...;  // the temporary file, created at once
//   w.Write(chunk);                            // copies the bytes and queues them
//   if (w.Busy()) ...                          // hold further chunks back until it is not
//   w.Close(/*commit=*/true);                  // once every chunk is written: rename into place
//   co_await w.WaitClosed();                   // or poll closed()
//   w.status(); w.digest(); w.bytesWritten();
//
// The file goes through an AtomicFileWriter (a temporary name next to the target, renamed on
// commit, no fsync), so the target never holds part of a body. Chunks are written in order by at
// most one job at a time on the pool; with `digest`, another job computes their MD5 alongside,
// so a downloaded file need not be read again to be checked. A failed write makes the writer drop
// the rest (Write then returns the failure) and Close end with that failure, the temporary file
// gone.
//
// Abort() (and the destructor of a writer not closed) drops the file. Up to kRemoveLaterBytes
// written, it waits for the chunk being written, at most one, then removes the temporary file,
// so nothing is left once it returns. A larger file is dropped without waiting (a write can
// block while the disk is behind, and freeing its blocks takes long): by the job once the chunk
// in hand is written, or by a worker, soon after. The target path is never touched.
//
// Memory: Busy() turns true past kBusyBytes queued (or the mark SetBusyBytes gave); a caller
// that holds back then (see DownloadHandler::ReadyForData) keeps the queue within that plus one
// delivery. The worker wakes
// the frame loop (Engine::Wake) when the queue drops below the mark and when the close is done.
//
// Frame-synchronous pools (tests on the manual clock, see ThreadPool): closed() and WaitClosed()
// wait for the closing job, so a test counting frames sees the file in a fixed frame.
//
// REQUIRES: every member except the destructor's work is called from one thread, the owner's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class ThreadPool;

class BackgroundFileWriter {
 public:
  static constexpr std::size_t kBusyBytes = std::size_t(8) << 20;
  // A dropped file larger than this is removed by a worker (Abort).
  static constexpr std::uint64_t kRemoveLaterBytes = std::uint64_t(16) << 20;

  explicit BackgroundFileWriter(bool digest = false);
  BackgroundFileWriter(bool digest, ThreadPool& pool);
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Creates the temporary file next to `target` (and, when asked, its parent folders). Once only.
  Status Open(const std::filesystem::path& target, bool createParents = true);
  // Resumes the partial copy `partial` instead: its first `keep` bytes stay and count as written,
  // later chunks follow them, and with `digest` a worker hashes the kept bytes first, so the
  // digest covers the whole file. Commit renames `partial` to `target`.
  Status OpenAt(const std::filesystem::path& target, const std::filesystem::path& partial,
                std::uint64_t keep);
  bool isOpen() const;
  // Queues a copy of `bytes`. Returns the failure of an earlier write once one failed (the bytes
  // are then dropped); an error when the writer is not open or already closing.
  Status Write(std::string_view bytes);
  // More than the busy mark (kBusyBytes unless set) are waiting to be written.
  bool Busy() const;
  // The backlog past which Busy() is true; a small one bounds memory, a large one rides out a
  // slow disk better. Zero restores kBusyBytes.
  void SetBusyBytes(std::size_t bytes);
  // Ends the writer once everything queued is written: commit renames the file into place,
  // otherwise it is dropped. Returns at once; later calls do nothing.
  void Close(bool commit);
  // Drops the file now (see above). Nothing happens once it is closed.
  void Abort();
  // Stops like Abort but leaves the file as written so far (chunks still queued are dropped, so
  // it holds a prefix of what was given): a partial copy to resume. Waits for the chunk in hand.
  void Keep();

  // Close's work is done (also after Abort). The results below are meaningful then.
  bool closed() const;
  detail::WaitAwaiter WaitClosed();
  Status status() const;
  // 32 lower-case hex digits of everything written; empty without `digest` or after a failure.
  std::string digest() const;
  std::uint64_t bytesWritten() const;

 private:
  struct State;
  void Schedule(int lane);
  // A lane's job: writes (or digests) the queued chunks in order; the last lane to finish after
  // Close commits or drops the file. One job per lane at a time runs it.
  static void Drain(const std::shared_ptr<State>& s, int lane);
  std::shared_ptr<State> s_;
};

}  // namespace sprout::engine

SPROUT_API_END
