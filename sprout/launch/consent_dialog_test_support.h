// Test support for the consent dialogs: a device whose host stand-in records every call, and a
// long built-in "Button" clip so each button sound is still playing when it is counted.
#pragma once

#include <memory>

#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"

namespace sprout::testing {

class ConsentDialogTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    activity = std::make_shared<host::DesktopActivity>();
    host::AndroidActivity::SetCurrent(activity);
    engine::Resources::Register<engine::AudioClip>(
        "Button", engine::AudioClip::Create("Button", 44100 * 60, 1, 44100));
  }
  // The "Button" sounds playing now.
  static int ButtonSounds() {
    int n = 0;
    for (engine::GameObject* c : AudioManager::Instance()->gameObject()->children())
      n += c->name == "Button";
    return n;
  }

  std::shared_ptr<host::DesktopActivity> activity;
  int closed = 0;
};

}  // namespace sprout::testing
