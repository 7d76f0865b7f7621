/*
 * Shows what becomes of callbacks held by a longer-lived object once the component that supplied
 * them is destroyed. Receiver::Hook fills both slots of a Service and subscribes to its event,
 * each bound to the receiver's life because the lambdas use `this`. The first test leaves the
 * slots filled at destruction and checks that the next call empties them; the second releases
 * OnDone in OnDestroy and checks that someone else's callback survives.
 */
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
    // The 100 keeps a live answer apart from the default 0 of a dead slot: with one entry seen it
    // gives 101.
    BindSlot(service->Ask, [this] { return int(seen->size()) + 100; });
    service->changed.Subscribe(Life(LifeToken()),
                               [this](int v) { seen->push_back(std::to_string(v)); });
  }
  void OnDestroy() override {
    if (clearOnDestroy) ReleaseSlot(service->OnDone);
  }
  // False leaves the bound callbacks in place at destruction, so the first test reaches their
  // self-clearing.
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
  // Raising the event is what drops the dead subscription, so 8 is not recorded and Empty() turns
  // true.
  svc.changed(8);
  EXPECT_TRUE(svc.changed.Empty());
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EventTest, ReleaseSlotClearsOnlyWhatTheReceiverPutThere) {
  // After the receiver bound the slot: nobody replaced it, a plain callback did, or another
  // receiver bound it in turn. Only the first case is the leaving receiver's to clear.
  enum class Then { Kept, ReplacedByPlain, BoundByAnother };
  for (Then then : {Then::Kept, Then::ReplacedByPlain, Then::BoundByAnother}) {
    SCOPED_TRACE(int(then));
    Service svc;
    std::vector<std::string> seen;
    auto* go = GameObject::Create("r");
    auto* r = go->AddComponent<Receiver>();
    r->name = "r";
    r->service = &svc;
    r->seen = &seen;
    r->clearOnDestroy = true;
    r->Hook();
    GameObject* otherGo = nullptr;
    if (then == Then::ReplacedByPlain)
      svc.OnDone = [&seen](const std::string& s) { seen.push_back("other:" + s); };
    if (then == Then::BoundByAnother) {
      otherGo = GameObject::Create("other");
      auto* other = otherGo->AddComponent<Receiver>();
      other->name = "other";
      other->service = &svc;
      other->seen = &seen;
      // OnDone now carries the other receiver's life, so the release by `r` finds a mismatch and
      // leaves it; the plain lambda above carries no life to match.
      other->Hook();
    }
    DestroyImmediate(go);
    EXPECT_EQ(bool(svc.OnDone), then != Then::Kept);
    Invoke(svc.OnDone, std::string("x"));
    EXPECT_EQ(seen, then == Then::Kept ? std::vector<std::string>{}
                                       : std::vector<std::string>{"other:x"});
    if (otherGo) DestroyImmediate(otherGo);
  }
}

}  // namespace
}  // namespace sprout::engine
