#include "sprout/platform/exception_manager.h"

#include "sprout/common/app_const.h"
#include "sprout/common/world_singleton.h"
#include "sprout/platform/event_tip_manager.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

ExceptionManager& ExceptionManager::Shared() { return WorldSingleton<ExceptionManager>(); }

ExceptionManager::~ExceptionManager() {
  if (subscription_) engine::Log::messageReceived.Unsubscribe(*subscription_);
}

void ExceptionManager::Init() {
  if (!IsOnDevice() || !AppConst::DebugMode() || subscription_) return;
  subscription_ = engine::Log::messageReceived.Subscribe(
      [this](const std::string& condition, const std::string& stackTrace, engine::LogType type) {
        LogCallback(condition, stackTrace, type);
      });
}

void ExceptionManager::LogCallback(const std::string& condition, const std::string& stackTrace,
                                   engine::LogType type) {
  if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
  if (!IsOnDevice() || !AppConst::DebugMode()) return;
  // Building the overlay may log an error of its own; that one must not ask for another tip.
  if (inCallback_) return;
  struct Reentry {
    bool& flag;
    explicit Reentry(bool& f) : flag(f) { flag = true; }
    ~Reentry() { flag = false; }
  } reentry(inCallback_);
  if (EventTipManager* tips = EventTipManager::Instance())
    tips->CreateTip(condition + "\n" + stackTrace);
}

}  // namespace sprout
