// UpdateSession: runs one operation of the update service to its report without a launch page,
// driving the frame loop itself. For the `sprout` commands, end-to-end tests and benchmarks.
//
//   engine::Engine::UseClock(std::make_unique<engine::RealClock>());
//   HotUpdateAndDownload::SetBuiltInUrls("http://127.0.0.1:8765/", "http://127.0.0.1:8765/");
//   AppConst::SetConfig(R"({"UpdateMode":true,"wrapVersion":3,"testLocalUrl":true})");
//   auto init = UpdateSession::InitGame();
//   auto up = UpdateSession::UpdateGame("mainapp", -1);
//   if (up.kind == UpdateSession::Kind::Complete) ...
//
// Each call sets the service's callback slots, starts the operation, runs Engine::Step (through
// Engine::Run, so the loop sleeps while transfers and workers are busy) until the operation has
// reported or `limitSeconds` of real time passed, then clears the slots. The service's tasks are
// left as they are on a time-out (call HotUpdateAndDownload::CancelDownload to stop them).
// REQUIRES: main thread; the engine and Application configured by the caller; no other code
// using the service's slots meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/update/remote_config_urls.h"

SPROUT_API_BEGIN

namespace sprout {

class UpdateSession {
 public:
  enum class Kind { Complete, NoUpdate, Fail, TimedOut };

  struct Outcome {
    Kind kind = Kind::TimedOut;
    std::string app;                   // the app named by the deciding report
    std::vector<float> progress;       // every progress report, in order
    std::vector<std::string> reports;  // "progress 0.5", "complete mainapp", "noupdate", "fail x",
                                       // "backcomplete x", "backfail x", in order
    double seconds = 0;                // real time the operation took
  };

  // Built-in extraction: Complete("mainapp"), or TimedOut when the package's list is unreadable.
  static Outcome InitGame(double limitSeconds = 600);
  // Complete("AllSubApp").
  static Outcome InitSubApp(double limitSeconds = 600);
  // Complete (files replaced or updates off), NoUpdate, or Fail (reported with its OnComplete).
  static Outcome UpdateGame(const std::string& app, std::int32_t version,
                            double limitSeconds = 600);
  static Outcome DownloadSonApp(const std::string& app, std::int32_t version,
                                double limitSeconds = 600);
  // Complete once the queue is done (app: the last one fetched, empty when none was needed),
  // Fail on the first OnBackFail.
  static Outcome BackDownloadSonApp(const std::vector<SubAppConfig>& subAppList,
                                    std::int32_t downloadFileType, const std::string& fileExPathAB,
                                    const std::string& fileExPathRaw, double limitSeconds = 600);

  static const char* KindName(Kind k);
};

}  // namespace sprout

SPROUT_API_END
