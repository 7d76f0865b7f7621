/*
 * Checks the engine's object model by driving it as a game would: creating objects, stepping
 * frames, loading scenes and reading back what happened. Lifecycle tests attach a component that
 * logs its callbacks to one global list, then compare that list with the exact expected order.
 * Destruction and scene loads take effect only as frames run, so those tests assert both before
 * and after RunFrames. The last two tests exercise callback slots and events alone, without the
 * engine fixture.
 */
#include "sprout/engine/core/object.h"

#include <gtest/gtest.h>

#include "sprout/engine/core/event.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class ObjectTest : public testing::EngineTest {};

// Outlives each test, so a test that reads it clears it first.
std::vector<std::string> g_store;
std::vector<std::string>* g_calls = &g_store;

// Overrides Update without calling the base version, which would switch further updates off.
class Recorder : public Component {
 public:
  std::string tag;
  void Awake() override { g_calls->push_back(tag + ".Awake"); }
  void OnEnable() override { g_calls->push_back(tag + ".OnEnable"); }
  void Start() override { g_calls->push_back(tag + ".Start"); }
  void Update() override { g_calls->push_back(tag + ".Update"); }
  void OnDisable() override { g_calls->push_back(tag + ".OnDisable"); }
  void OnDestroy() override { g_calls->push_back(tag + ".OnDestroy"); }
};

TEST_F(ObjectTest, LifecycleOrderAndRefTurnsFalseOnDestroy) {
  auto& calls = g_store;
  calls.clear();
  auto* go = GameObject::Create("a");
  auto* r = go->AddComponent<Recorder>();
  r->tag = "a";
  calls.clear();  // Awake/OnEnable ran before tag was set
  // Two frames log Start once and Update twice. The frame after Destroy still logs a third Update
  // before OnDisable and OnDestroy.
  RunFrames(2);
  Ref<Recorder> ref(r);
  Destroy(go);
  EXPECT_TRUE(ref);  // still there until the end of the frame
  RunFrames(1);
  EXPECT_FALSE(ref);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.Start", "a.Update", "a.Update", "a.Update",
                                             "a.OnDisable", "a.OnDestroy"}));
}

TEST_F(ObjectTest, InactiveParentHidesChildrenFromFindAndActivationAwakesThem) {
  auto& calls = g_store;
  calls.clear();
  auto* parent = GameObject::Create("parent");
  parent->SetActive(false);
  auto* child = GameObject::Create("child");
  // Parenting comes before AddComponent: on a still active root, Awake would run at once and the
  // list would not be empty.
  child->SetParent(parent);
  // The tag is set while Awake is still held back, so the later entries carry the "c" prefix.
  child->AddComponent<Recorder>()->tag = "c";
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(GameObject::Find("child"), nullptr);
  EXPECT_EQ(parent->FindChild("child"), child);
  parent->SetActive(true);
  EXPECT_EQ(GameObject::Find("child"), child);
  EXPECT_EQ(GameObject::Find("parent/child"), child);
  EXPECT_EQ(calls, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
}

TEST_F(ObjectTest, SiblingIndex) {
  auto* p = GameObject::Create("p");
  std::vector<GameObject*> kids;
  for (auto n : {"x", "y", "z"}) {
    kids.push_back(GameObject::Create(n));
    kids.back()->SetParent(p);
  }
  // Order goes from x, y, z to z, x, y; SetAsLastSibling then restores it, putting z back at index
  // 2.
  kids[2]->SetSiblingIndex(0);
  EXPECT_EQ(p->children()[0]->name, "z");
  kids[2]->SetAsLastSibling();
  EXPECT_EQ(kids[2]->GetSiblingIndex(), 2);
}

TEST_F(ObjectTest, SendMessageReachesRegisteredHandlersAndNoReceiverIsNoError) {
  auto* go = GameObject::Create("SDKManager");
  std::string got;
  go->AddComponent<Component>()->OnMessage("OnNeedUpgradeVersion",
                                           [&](const std::string& a) { got = a; });
  // A literal converts to std::string, so the text overload is chosen, not the template for other
  // values.
  go->SendMessage("OnNeedUpgradeVersion", "1");
  go->SendMessage("Unknown", "x");
  EXPECT_EQ(got, "1");
  EXPECT_TRUE(logs().empty());
}

TEST_F(ObjectTest, SingleLoadKeepsDontDestroyOnLoadAdditiveKeepsAll) {
  SceneManager::Register("next", [] { GameObject::Create("from-next"); });
  SceneManager::Register("extra", [] { GameObject::Create("from-extra"); });
  std::vector<std::pair<std::string, LoadSceneMode>> loaded;
  SceneManager::sceneLoaded.Subscribe(
      [&](Scene s, LoadSceneMode m) { loaded.emplace_back(s.name, m); });
  // Held through Ref because the load may delete the object, and a raw pointer could not tell.
  Ref<GameObject> kept(GameObject::Create("kept"));
  DontDestroyOnLoad(kept.get());
  Ref<GameObject> dropped(GameObject::Create("dropped"));
  SceneManager::LoadScene("next");
  EXPECT_TRUE(dropped);  // loads happen at the next frame
  RunFrames(1);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(dropped);
  EXPECT_NE(GameObject::Find("from-next"), nullptr);
  EXPECT_EQ(SceneManager::GetActiveScene().name, "next");
  SceneManager::LoadScene("extra", LoadSceneMode::Additive);
  RunFrames(1);
  EXPECT_NE(GameObject::Find("from-next"), nullptr);
  EXPECT_NE(GameObject::Find("from-extra"), nullptr);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1], std::make_pair(std::string("extra"), LoadSceneMode::Additive));
}

TEST_F(ObjectTest, TemplatesInstantiate) {
  Templates::Register("tip", [] {
    auto* o = GameObject::Create("tip");
    auto* info = GameObject::Create("info");
    info->SetParent(o);
    return o;
  });
  auto* a = GameObject::Instantiate("tip");
  ASSERT_NE(a, nullptr);
  // Copying works because `a` was itself built from a template; the copy is a fresh build with its
  // own "info" child.
  auto* b = GameObject::Instantiate(a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b->FindChild("info"), nullptr);
  EXPECT_EQ(GameObject::Instantiate("missing"), nullptr);
}

TEST(InvokeTest, ASlotThatClearsItselfWhileInvokedIsSafe) {
  std::function<void(int)> slot;
  int seen = 0;
  slot = [&](int v) {
    slot = nullptr;  // destroys the stored callable while it runs, were it not copied
    seen = v;
  };
  Invoke(slot, 7);
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(slot);
  Invoke(slot, 8);  // empty slot: nothing happens
  EXPECT_EQ(seen, 7);
}

TEST(EventTest, SubscribersRunInOrderAndMayUnsubscribe) {
  Event<int> e;
  std::vector<int> seen;
  // Declared before the first handler, which captures it by reference, and filled in once the
  // second subscription exists.
  Event<int>::Id second = 0;
  e.Subscribe([&](int v) {
    seen.push_back(v);
    e.Unsubscribe(second);
  });
  second = e.Subscribe([&](int v) { seen.push_back(v * 10); });
  e.Subscribe([&](int v) { seen.push_back(v * 100); });
  e.Invoke(1);
  // The second handler, removed during the dispatch, adds no 10, while the third still runs and
  // adds 100.
  EXPECT_EQ(seen, (std::vector<int>{1, 100}));
}

}  // namespace
}  // namespace sprout::engine
