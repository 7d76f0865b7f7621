#include "sprout/launch/consent_dialog.h"

#include <exception>
#include <string>

#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/platform/interface_manager.h"

namespace sprout::consent_dialog {

void Open(const char* who, engine::Component* dialog,
          const engine::Ref<engine::RectTransform>& container,
          const engine::Ref<engine::GameObject>& block) {
  engine::DontDestroyOnLoad(dialog->gameObject());
  if (!container) {
    engine::Log::Error(std::string(who) + ">>> no container to open");
    return;
  }
  engine::Ref<engine::GameObject> blocker = block;
  std::string name = who;
  engine::tween::Scale(container.get(), 1.0f, kAnimationSeconds).OnComplete([blocker, name] {
    if (blocker) blocker->SetActive(false);
    // From here taps reach the dialog (a driver of the window waits for this line).
    engine::Log::Info(name + ">>> open");
  });
}

void Close(engine::Component* dialog, const engine::Ref<engine::RectTransform>& container,
           const engine::Ref<engine::GameObject>& block, std::function<void()>* onClose) {
  if (block) block->SetActive(true);
  engine::Ref<engine::Component> self(dialog);
  auto finish = [self, onClose] {
    if (!self) return;
    engine::Log::Info(self->gameObject()->name + ">>> closed");
    self->gameObject()->SetActive(false);
    engine::Invoke(*onClose);
  };
  if (!container) {
    finish();
    return;
  }
  // A close during the opening replaces it: the opening's end would switch `block` off and the
  // two tweens would pull the panel both ways.
  engine::tween::Kill(container.get(), false);
  engine::tween::Scale(container.get(), 0.0f, kAnimationSeconds).OnComplete(finish);
}

void QuitOnRefusal(const char* who) {
  try {
    InterfaceManager::QuitGame();
  } catch (const std::exception& e) {
    // The host could not quit for us; refusing must still end the application.
    engine::Log::Error(std::string(who) + ">>> quitGame failed: " + e.what());
    engine::Application::Quit(0);
  }
}

void PlayButton() { AudioManager::Instance()->PlayMusic_v417("Button", 1, 1, 0); }

}  // namespace sprout::consent_dialog
