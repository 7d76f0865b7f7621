// The launch page controller: drives start-up from the launch scene to the hand-over to the
// game-logic module (configuration, consent dialogs, extraction, the time budget with its
// one-shot timer, the update or offline path, the finish event, the module loader).
//
// The launch hands over whenever a whole version of the main app is on disk. When the built-in
// package cannot be unpacked and none is, it stops after the step "extraction failed" (logged
// with the cause, finish event sent) and never hands over: the game would start on a partial tree.
//
// Everything runs on the main thread; the launch timer notifies on its own thread and only
// raises a flag that a task of this component waits on (the frame loop is woken for it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/one_shot_timer.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

class LaunchPageManager : public engine::Component {
 public:
  // References supplied by the launch scene.
  engine::Ref<engine::GameObject> loadDll;
  std::string policygate = "PolicyGate";  // template names
  std::string identification = "Identification";
  engine::Ref<engine::RectTransform> loadingBarGroup;
  engine::Ref<engine::Image> progress;
  engine::Ref<engine::RectTransform> loading;
  engine::Ref<engine::RectTransform> loadingText;
  engine::Ref<engine::RectTransform> anim;

  // Run-time state.
  std::unique_ptr<engine::OneShotTimer> timer_v417;
  std::int64_t currentTicks_v417 = 0;
  bool isTimeUp_v417 = false;
  bool isNetAvailable_v417 = true;
  std::int64_t unzipTime_v417 = 20;
  std::string update_status_v417 = "success";
  std::string need_update_v417 = "none";

  void Start() override;      // starts the start routine
  void OnDestroy() override;  // releases the update service's slots it filled

  engine::Task<> StartRoutine();
  engine::Task<> StartLoading_v417();
  void InitSubApp_v417();
  void StartTimeOut_v417();
  // The timer notification; safe on any thread.
  void TimerUp();
  void ReleaseUpdateSlots();
  void InitLoad_v417();
  engine::Task<> StartLaunch_v417();
  void SetProgress_v417(float pst, float time, std::function<void()> OnComplete);

  // The tracking-permission status; the platform facade's answer unless a test replaces it.
  std::function<std::int32_t()> trackingStatus;

  // Observations for the launcher's summary and tests.
  bool handedOver() const { return handOver_; }
  // The launch stopped before the hand-over (step "extraction failed" or "stopped"): the main
  // app could not be given to the game whole (HotUpdateAndDownload::mainAppExtraction() says why).
  bool stopped() const { return stopped_; }
  std::int64_t timerIntervalMs() const { return timerIntervalMs_; }
  // The parameters of the last finish event, in order.
  const std::vector<std::pair<std::string, std::string>>& finishParams() const {
    return finishParams_;
  }
  // Raised on the main thread at the end of each launch step, for progress displays.
  std::function<void(const std::string& step)> onStep;

 private:
  engine::Task<> WaitForTimer();
  void OnTimerUpMainThread();
  void Step(const std::string& name);
  void SendFinishEvent();

  std::atomic<bool> timerFired_{false};
  bool handOver_ = false;
  bool stopped_ = false;
  bool updateEnded_ = false;  // OnNoUpdate or OnFail came: the timer has nothing left to stop
  std::int64_t timerIntervalMs_ = -1;
  std::vector<std::pair<std::string, std::string>> finishParams_;
};

// Builds the launch scene's objects (canvas, progress bar, texts, module loader object) and the
// controller, as the launch scene of the application does. Returns the controller.
LaunchPageManager* BuildLaunchScene();

}  // namespace sprout

SPROUT_API_END
