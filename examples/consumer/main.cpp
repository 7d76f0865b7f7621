// A program that embeds Sprout: it builds a small world, runs it for a few frames on the manual
// clock and checks that components, tasks and the system library all did their part. Exits 0
// when they did.
#include <cstdio>
#include <memory>

#include "common/app_const.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/task.h"

namespace {

class Ticker : public engine::Component {
 public:
  int updates = 0;
  bool waited = false;

  void Start() override { StartCoroutine(WaitAMoment()); }
  void Update() override { ++updates; }

 private:
  engine::Task<> WaitAMoment() {
    co_await engine::Seconds(0.05f);
    waited = true;
  }
};

}  // namespace

int main() {
  engine::Engine::UseClock(std::make_unique<engine::ManualClock>());
  engine::GameObject* go = engine::GameObject::Create("Consumer");
  auto* ticker = go->AddComponent<Ticker>();
  for (int i = 0; i < 10; ++i) engine::Engine::Step();

  // Defaults until a package's config.json is read: the system library answers without one.
  const int wrapVersion = sprout::AppConst::wrapVersion();
  const bool ok = ticker->updates == 10 && ticker->waited && engine::Time::frameCount() == 10 &&
                  wrapVersion == 0;
  std::printf("consumer: %d updates, task %s, frame %ld, wrapVersion %d\n", ticker->updates,
              ticker->waited ? "done" : "waiting", engine::Time::frameCount(), wrapVersion);
  engine::World::Reset();
  engine::Engine::UseClock(nullptr);
  return ok ? 0 : 1;
}
