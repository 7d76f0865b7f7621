#include "sprout/engine/core/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class EventTest : public testing::EngineTest {};

// A long-lived service with slots, and a short-lived component that fills them.
struct Service {
  std::function<void(const std::string&)> OnDone;
  std::function<int()> Ask;
  Event<int> changed;
};

class Receiver : public Component {
 public:
  Service* service = nullptr;
  std::vector<std::string>* seen = nullptr;
  void Hook() {
    BindSlot(service->OnDone, [this](const std::string& s) { seen->push_back(name + ":" + s); });
    BindSlot(service->Ask, [this] { return int(seen->size()) + 100; });
    service->changed.Subscribe(Life(LifeToken()),
                               [this](int v) { seen->push_back(std::to_string(v)); });
  }
  void OnDestroy() override {
    if (clearOnDestroy) ReleaseSlot(service->OnDone);
  }
  bool clearOnDestroy = false;
};

TEST_F(EventTest, ABoundSlotDoesNothingAndClearsItselfOnceItsReceiverIsDestroyed) {
  Service svc;
  std::vector<std::string> seen;
  auto* go = GameObject::Create("r");
  auto* r = go->AddComponent<Receiver>();
  r->name = "r";
  r->service = &svc;
  r->seen = &seen;
  r->Hook();
  Invoke(svc.OnDone, std::string("one"));
  EXPECT_EQ(svc.Ask(), 101);
  svc.changed(7);
  EXPECT_EQ(seen, (std::vector<std::string>{"r:one", "7"}));

  DestroyImmediate(go);  // ASan reports a use-after-free here if the slot still runs [this]
  Invoke(svc.OnDone, std::string("two"));
  EXPECT_FALSE(svc.OnDone) << "the slot clears itself";
  EXPECT_EQ(svc.Ask(), 0) << "a slot with a result answers the default";
  EXPECT_FALSE(svc.Ask);
  svc.changed(8);
  EXPECT_TRUE(svc.changed.Empty());
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EventTest, ReleaseSlotClearsOnlyWhatTheReceiverPutThere) {
  Service svc;
  std::vector<std::string> seen;
  for (bool replaced : {false, true}) {
    auto* go = GameObject::Create("r");
    auto* r = go->AddComponent<Receiver>();
    r->service = &svc;
    r->seen = &seen;
    r->clearOnDestroy = true;
    r->Hook();
    if (replaced) svc.OnDone = [&seen](const std::string& s) { seen.push_back("other:" + s); };
    DestroyImmediate(go);
    EXPECT_EQ(bool(svc.OnDone), replaced);
  }
  Invoke(svc.OnDone, std::string("x"));
  EXPECT_EQ(seen, (std::vector<std::string>{"other:x"}));
}

}  // namespace
}  // namespace sprout::engine
