// SendMessage with an argument: text, nothing, an object or an array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/physics2d.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class SendMessageTest : public testing::EngineTest {};

struct Receiver : Component {
  std::vector<std::string>* log = nullptr;
  std::string tag;
  void Note(const std::string& s) { log->push_back(tag + ":" + s); }
};

TEST_F(SendMessageTest, EveryComponentGetsTheValueItsHandlerTakes) {
  std::vector<std::string> log;
  GameObject* basket = GameObject::Create("Basket");
  GameObject* apple = GameObject::Create("Apple");
  auto* byObject = basket->AddComponent<Receiver>();
  byObject->log = &log, byObject->tag = "object";
  byObject->OnMessageOf<GameObject*>("OnDrop",
                                     [byObject](GameObject* const& g) { byObject->Note(g->name); });
  auto* byNothing = basket->AddComponent<Receiver>();
  byNothing->log = &log, byNothing->tag = "plain";
  byNothing->OnMessage("OnDrop", [byNothing] { byNothing->Note("called"); });
  auto* byArray = basket->AddComponent<Receiver>();
  byArray->log = &log, byArray->tag = "array";
  byArray->OnMessageOf<std::vector<Collider2D*>>(
      "OnDrop",
      [byArray](const std::vector<Collider2D*>& v) { byArray->Note(std::to_string(v.size())); });
  basket->AddComponent<Receiver>();  // answers nothing: no error

  basket->SendMessage("OnDrop", apple);
  EXPECT_EQ(log, (std::vector<std::string>{"object:Apple", "plain:called"}));
  EXPECT_LOGGED("SendMessage OnDrop: a handler on 'Basket' takes another argument type; skipped");

  log.clear();
  basket->SendMessage("OnDrop", std::vector<Collider2D*>{});
  EXPECT_EQ(log, (std::vector<std::string>{"plain:called", "array:0"}));

  log.clear();
  basket->SendMessage("Unknown", apple);
  EXPECT_TRUE(log.empty());
}

TEST_F(SendMessageTest, TextHandlersGetEmptyTextWhenNothingIsSent) {
  std::vector<std::string> got;
  GameObject* go = GameObject::Create("Go");
  auto* r = go->AddComponent<Receiver>();
  r->OnMessage("OnText", [&got](const std::string& s) { got.push_back("[" + s + "]"); });
  go->SendMessage("OnText");
  go->SendMessage("OnText", "hello");
  go->SendMessage("OnText", std::string("again"));
  EXPECT_EQ(got, (std::vector<std::string>{"[]", "[hello]", "[again]"}));
  go->SendMessage("OnText", 5);  // not text: skipped
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(SendMessageTest, AHandlerThatDestroysTheReceiverEndsTheSend) {
  int later = 0;
  GameObject* go = GameObject::Create("Go");
  go->AddComponent<Receiver>()->OnMessage("Boom", [go] { DestroyImmediate(go); });
  go->AddComponent<Receiver>()->OnMessage("Boom", [&later] { ++later; });
  Ref<GameObject> ref(go);
  go->SendMessage("Boom", 1);
  EXPECT_FALSE(ref);
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace sprout::engine
