#include "sprout/engine/scene/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// What every component sees of the A key in one frame, whatever its update order.
struct Seen {
  bool held, down, up;
  bool operator==(const Seen&) const = default;
};

class KeyWatcher : public Component {
 public:
  void Update() override {
    frames.push_back(
        {Input::GetKey(KeyCode::A), Input::GetKeyDown(KeyCode::A), Input::GetKeyUp(KeyCode::A)});
    typed.push_back(Input::inputString());
  }
  std::vector<Seen> frames;
  std::vector<std::string> typed;
};

using InputTest = testing::EngineTest;

TEST_F(InputTest, AKeyReportedBetweenFramesIsSeenForTheWholeOfTheNextFrame) {
  auto* first = GameObject::Create("first")->AddComponent<KeyWatcher>();
  RunFrames(1);
  // Reported during a frame, the change belongs to the next one; a component that updates later
  // in the same frame does not see it early.
  class Reporter : public Component {
   public:
    void Update() override {
      if (Time::frameCount() == 2) Input::PressKey(KeyCode::A);
      if (Time::frameCount() == 4) Input::PressKey(KeyCode::A);  // a repeat: already held
      if (Time::frameCount() == 5) Input::ReleaseKey(KeyCode::A);
      if (Time::frameCount() == 7) Input::PressKey(KeyCode::A), Input::ReleaseKey(KeyCode::A);
    }
  };
  GameObject::Create("reporter")->AddComponent<Reporter>();
  auto* last = GameObject::Create("last")->AddComponent<KeyWatcher>();
  RunFrames(7);
  const std::vector<Seen> expected = {
      {false, false, false},  // 2: pressed during it
      {true, true, false},    // 3
      {true, false, false},   // 4: the repeat changes nothing
      {true, false, false},   // 5: released during it
      {false, false, true},   // 6
      {false, false, false},  // 7: a tap within one frame
      {false, true, true},    // 8: down and up, never held across a frame
  };
  ASSERT_EQ(first->frames.size(), 8u);
  EXPECT_EQ(std::vector<Seen>(first->frames.begin() + 1, first->frames.end()), expected);
  EXPECT_EQ(last->frames, expected);
}

TEST_F(InputTest, TypedTextIsTheNextFramesAndAFloodIsCutAtACharacter) {
  auto* w = GameObject::Create("w")->AddComponent<KeyWatcher>();
  Input::AddText("ab");
  Input::AddText("c");
  RunFrames(2);
  EXPECT_EQ(w->typed, (std::vector<std::string>{"abc", ""}));

  // Two-byte characters past the cap: the cut never splits one.
  std::string flood;
  for (std::size_t i = 0; i < Input::kMaxTextPerFrame; ++i) flood += "é";
  Input::AddText("x");
  Input::AddText(flood);
  RunFrames(1);
  const std::string& got = w->typed.back();
  EXPECT_LE(got.size(), Input::kMaxTextPerFrame);
  EXPECT_GE(got.size(), Input::kMaxTextPerFrame - 1);
  EXPECT_EQ(got.size() % 2, 1u) << "x, then whole two-byte characters";
}

TEST_F(InputTest, AWorldResetForgetsHeldKeys) {
  Input::PressKey(KeyCode::Escape);
  RunFrames(1);
  EXPECT_TRUE(Input::GetKey(KeyCode::Escape));
  EXPECT_TRUE(Input::anyKey());
  World::Reset();
  EXPECT_FALSE(Input::GetKey(KeyCode::Escape));
  EXPECT_FALSE(Input::anyKey());
}

}  // namespace
}  // namespace sprout::engine
