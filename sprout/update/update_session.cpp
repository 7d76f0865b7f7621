/*
 * Runs one operation of the update service to its end by stepping the engine from the calling
 * thread, and returns what was reported as a value. The public calls differ only in the start
 * function and the optional idle test they hand to Run. Run fills the service's callback slots,
 * starts the operation, lets Drive step frames, then empties the slots again. The callbacks and
 * the loop share one Recorder, whose done flag ends the loop. Since the slots are overwritten and
 * then cleared, runs must follow one another and not overlap.
 */
#include "sprout/update/update_session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/update/hot_update_and_download.h"

namespace sprout {

namespace {

using Clock = std::chrono::steady_clock;

std::string Fraction(float p) {
  // to_chars writes the shortest text that reads back as the same float, so 0.5f gives "0.5" and
  // 32 bytes are ample. It adds no terminator, hence the string is built up to res.ptr.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, p);
  return std::string(buf, res.ptr);
}

// Held by shared_ptr in every callback, so a copy of a callback that outlives Run still writes to
// live memory. Outcome starts as TimedOut, which therefore stands whenever nothing decides.
struct Recorder {
  UpdateSession::Outcome out;
  bool done = false;
  bool failed = false;
};

// Like Engine::Run, but returns when `until` holds or the limit passed, without the shutdown
// steps of a program's end (quit hooks), so a caller can run several operations in turn.
void Drive(const std::function<bool()>& until, double limitSeconds) {
  const auto start = Clock::now();
  // The condition is tested before the first step because the start call may already have
  // reported. A quit request also ends the loop, leaving the outcome undecided.
  while (!until() && !engine::Application::quitRequested()) {
    engine::Engine::Step();
    if (until()) break;
    const double left = limitSeconds - std::chrono::duration<double>(Clock::now() - start).count();
    if (left < 0) break;
    // The wait is cut to the time left: with 0.01 s remaining it asks for no more than that. The
    // limit is checked only between steps, so a long step can overrun it.
    engine::Engine::WaitForNextFrame(std::min(left, engine::Engine::kIdleSlice));
  }
}

UpdateSession::Outcome Run(const std::function<void(HotUpdateAndDownload*)>& begin,
                           const std::function<bool(HotUpdateAndDownload*)>& idle,
                           double limitSeconds, bool background) {
  auto* s = HotUpdateAndDownload::Instance();
  auto rec = std::make_shared<Recorder>();
  auto report = [rec](std::string line) { rec->out.reports.push_back(std::move(line)); };
  auto decide = [rec](UpdateSession::Kind kind, const std::string& app) {
    // The first decision wins. If "fail x" is followed by "complete x" in the same frame, both
    // lines are in reports but the kind stays Fail.
    if (rec->done) return;
    rec->done = true;
    rec->out.kind = kind;
    rec->out.app = app;
  };
  auto progress = [rec, report](float p) {
    rec->out.progress.push_back(p);
    report("progress " + Fraction(p));
  };
  if (background) {
    s->OnBackProgress = progress;
    // Does not decide, as more apps may be queued. After a and then b complete, app holds "b" and
    // the idle test ends the run.
    s->OnBackComplete = [rec, report](std::string app) {
      report("backcomplete " + app);
      rec->out.app = app;
    };
    s->OnBackFail = [rec, report, decide](std::string app) {
      report("backfail " + app);
      decide(UpdateSession::Kind::Fail, app);
    };
  } else {
    s->OnProgress = progress;
    s->OnComplete = [rec, report, decide](std::string app) {
      report("complete " + app);
      decide(rec->failed ? UpdateSession::Kind::Fail : UpdateSession::Kind::Complete, app);
    };
    s->OnNoUpdate = [report, decide] {
      report("noupdate");
      decide(UpdateSession::Kind::NoUpdate, "");
    };
    s->OnFail = [rec, report, decide](std::string app) {
      report("fail " + app);
      rec->failed = true;
      decide(UpdateSession::Kind::Fail, app);
    };
  }

  const auto start = Clock::now();
  // Must come after the slots are set, or a report made during the call itself would be lost.
  begin(s);
  Drive([&] { return rec->done || (idle && idle(s)); }, limitSeconds);
  // Only a background run gets here undecided with an idle test. A failure in the last frame has
  // set done already, so an emptied queue cannot turn it into Complete.
  if (!rec->done && idle && idle(s)) {
    rec->done = true;
    rec->out.kind = UpdateSession::Kind::Complete;
  }
  rec->out.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The service may be gone if a scene or world reset happened meanwhile.
  if (HotUpdateAndDownload::IsInited()) {
    // Fetched again because the instance may have been replaced during the run.
    s = HotUpdateAndDownload::Instance();
    if (background) {
      s->OnBackProgress = nullptr;
      s->OnBackComplete = nullptr;
      s->OnBackFail = nullptr;
    } else {
      s->OnProgress = nullptr;
      s->OnComplete = nullptr;
      s->OnNoUpdate = nullptr;
      s->OnFail = nullptr;
    }
  }
  return rec->out;
}

}  // namespace

// With no idle test, only a deciding report ends the run before the limit or a quit. The same
// holds for the next three calls.
UpdateSession::Outcome UpdateSession::InitGame(double limitSeconds) {
  return Run([](HotUpdateAndDownload* s) { s->InitGame(); }, nullptr, limitSeconds, false);
}

UpdateSession::Outcome UpdateSession::InitSubApp(double limitSeconds) {
  return Run([](HotUpdateAndDownload* s) { s->InitSubApp(); }, nullptr, limitSeconds, false);
}

UpdateSession::Outcome UpdateSession::UpdateGame(const std::string& app, std::int32_t version,
                                                 double limitSeconds) {
  return Run([app, version](HotUpdateAndDownload* s) { s->UpdateGame(app, version); }, nullptr,
             limitSeconds, false);
}

UpdateSession::Outcome UpdateSession::DownloadSonApp(const std::string& app, std::int32_t version,
                                                     double limitSeconds) {
  return Run([app, version](HotUpdateAndDownload* s) { s->DownloadSonApp(app, version); }, nullptr,
             limitSeconds, false);
}

UpdateSession::Outcome UpdateSession::BackDownloadSonApp(
    const std::vector<SubAppConfig>& subAppList, std::int32_t downloadFileType,
    const std::string& fileExPathAB, const std::string& fileExPathRaw, double limitSeconds) {
  return Run(
      [=](HotUpdateAndDownload* s) {
        s->BackDownloadSonApp(subAppList, downloadFileType, fileExPathAB, fileExPathRaw);
      },
      // The queue is forgotten once it is done (or failed, which decides first). A refused queue
      // was never taken: its answer comes a frame later, so no frame means no outcome yet.
      [frame = engine::Time::frameCount()](HotUpdateAndDownload* s) {
        // The frame is captured before the start call: begun at frame 10, the test cannot hold
        // until the count reads 11, even if the queue is empty at once.
        return engine::Time::frameCount() > frame && !s->_BacksubAppList.has_value();
      },
      limitSeconds, true);
}

const char* UpdateSession::KindName(Kind k) {
  switch (k) {
    case Kind::Complete:
      return "complete";
    case Kind::NoUpdate:
      return "noupdate";
    case Kind::Fail:
      return "fail";
    case Kind::TimedOut:
      return "timed out";
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
  // warn when a new Kind has no name here.
  return "?";
}

}  // namespace sprout
