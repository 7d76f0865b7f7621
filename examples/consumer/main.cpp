// A program that embeds Sprout: it builds a small world, runs it for a few frames on the manual
// clock and checks that components, tasks and the system library all did their part. Exits 0
// when they did. It has a namespace `engine` and folders common/ and ui/ of its own, as a game
// usually has, and includes Sprout only as <sprout/...>.
#include <sprout/common/app_const.h>
#include <sprout/engine/core/engine.h>
#include <sprout/engine/core/object.h>
#include <sprout/engine/core/task.h>

#include <cstdio>
#include <memory>

#include "common/frame_budget.h"
#include "ui/hud.h"

namespace {

namespace se = sprout::engine;

class Ticker : public se::Component {
 public:
  int updates = 0;
  bool waited = false;

  void Start() override { StartCoroutine(WaitAMoment()); }
  void Update() override { ++updates; }

 private:
  se::Task<> WaitAMoment() {
    co_await se::Seconds(0.05f);
    waited = true;
  }
};

}  // namespace

int main() {
  se::Engine::UseClock(std::make_unique<se::ManualClock>());
  se::GameObject* go = se::GameObject::Create("Consumer");
  auto* ticker = go->AddComponent<Ticker>();
  engine::FrameBudget budget;
  for (; !budget.Spent(10); ++budget.frames) se::Engine::Step();

  // Defaults until a package's config.json is read: the system library answers without one.
  const int wrapVersion = sprout::AppConst::wrapVersion();
  const bool ok =
      ticker->updates == 10 && ticker->waited && se::Time::frameCount() == 10 && wrapVersion == 0;
  std::printf("consumer: %s, task %s, frame %ld, wrapVersion %d\n",
              ui::Hud(ticker->updates).c_str(), ticker->waited ? "done" : "waiting",
              se::Time::frameCount(), wrapVersion);
  se::World::Reset();
  se::Engine::UseClock(nullptr);
  return ok ? 0 : 1;
}
