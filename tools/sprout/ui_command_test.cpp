#include "tools/sprout/ui_command.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/scene_file.h"

namespace sprout::tools::ui {
namespace {

class UiCommandTest : public engine::testing::EngineTest {};

SceneFile Sample(const char* name) {
  SceneFile scene;
  std::string error;
  EXPECT_TRUE(LoadSceneFile(std::string(SPROUT_SOURCE_DIR) + "/examples/ui/" + name + ".json",
                            &scene, &error))
      << error;
  return scene;
}

TEST_F(UiCommandTest, ScriptsAreReadStrictlyWithAReasonForEveryRefusal) {
  Script s;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [{"frame": 3, "action": "press", "x": 1.5, "y": 2},
                                        {"frame": 3, "action": "move", "x": 4, "y": 5, "pointer": 2},
                                        {"frame": 9, "action": "focus_lost"}]})",
                          &s, &error))
      << error;
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0].frame, 3);
  EXPECT_EQ(s.steps[0].action, engine::EventSystem::Action::Press);
  EXPECT_EQ(s.steps[0].position, engine::Vector2(1.5f, 2));
  EXPECT_EQ(s.steps[1].pointerId, 2);
  EXPECT_EQ(s.steps[2].action, engine::EventSystem::Action::FocusLost);
  EXPECT_EQ(s.frames, 9 + 120);
  ASSERT_TRUE(ParseScript(R"({"steps": [], "frames": 5})", &s, &error)) << error;
  EXPECT_EQ(s.frames, 5);

  struct Case {
    std::string json;
    std::string reason;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {"[]", "an object with a \"steps\" array"},
      {R"({"steps": 3})", "an object with a \"steps\" array"},
      {R"({"steps": [7]})", "step 1: must be an object"},
      {R"({"steps": [{"frame": 0, "action": "press", "x": 1, "y": 1}]})",
       "step 1: \"frame\" must be"},
      {R"({"steps": [{"frame": 100001, "action": "press", "x": 1, "y": 1}]})",
       "step 1: \"frame\" must be"},
      {R"({"steps": [{"frame": 1.5, "action": "press", "x": 1, "y": 1}]})",
       "step 1: \"frame\" must be"},
      {R"({"steps": [{"frame": 5, "action": "focus_lost"}, {"frame": 4, "action": "focus_gained"}]})",
       "step 2: frames must not go backwards"},
      {R"({"steps": [{"frame": 1, "action": "tap", "x": 1, "y": 1}]})",
       "step 1: \"action\" must be"},
      {R"({"steps": [{"frame": 1, "action": "press", "x": 1}]})",
       "step 1: \"x\" and \"y\" must be"},
      {R"({"steps": [{"frame": 1, "action": "press", "x": "1", "y": 1}]})",
       "step 1: \"x\" and \"y\" must be"},
      {R"({"steps": [{"frame": 1, "action": "press", "x": 1e9, "y": 1}]})",
       "step 1: \"x\" and \"y\" must be"},
      {R"({"steps": [{"frame": 1, "action": "press", "x": 1, "y": 1, "pointer": 10}]})",
       "step 1: \"pointer\""},
      {R"({"steps": [{"frame": 9, "action": "focus_lost"}], "frames": 8})", "\"frames\" must be"},
      {R"({"steps": [], "frames": 100001})", "\"frames\" must be"},
      {std::string(kMaxScriptBytes + 1, ' '), "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 80));
    error.clear();
    EXPECT_FALSE(ParseScript(c.json, &s, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string many = R"({"steps": [)";
  for (std::size_t i = 0; i <= kMaxSteps; ++i)
    many += std::string(i ? "," : "") + R"({"frame": 1, "action": "focus_lost"})";
  EXPECT_FALSE(ParseScript(many + "]}", &s, &error));
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
}

TEST_F(UiCommandTest, TheTurnedKeyFindsTheTurnedLockAndComesBack) {
  Script s;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"frame": 5, "action": "press", "x": 200, "y": 200},
      {"frame": 7, "action": "move", "x": 450, "y": 400},
      {"frame": 40, "action": "move", "x": 451, "y": 400},
      {"frame": 42, "action": "move", "x": 600, "y": 400},
      {"frame": 80, "action": "move", "x": 601, "y": 400},
      {"frame": 82, "action": "release", "x": 601, "y": 400}], "frames": 130})",
                          &s, &error))
      << error;
  std::string t = ui::Run(Sample("rotated"), s);
  auto has = [&t](const std::string& piece) { return t.find(piece) != std::string::npos; };
  // At (0.5, 1) the key's bar, turned 45 degrees, stays clear of the lock's diamond at (2, 1).
  EXPECT_TRUE(has(
      R"({"frame":40,"kind":"message","name":"OnHoverOut","target":"Key","position":[0.500,1.000,0.000])"))
      << t;
  // Over the lock both hear of each other, and the drop too.
  EXPECT_TRUE(has(
      R"({"frame":80,"kind":"message","name":"OnHover","target":"Lock","position":[2.000,1.000,0.000],"scale":[1.000,1.000,1.000],"arg":"Key"})"))
      << t;
  EXPECT_TRUE(has(R"("name":"OnDrop","target":"Key")") && has(R"("arg":["Lock"])")) << t;
  // TweenScale: home at once, growing back from nothing.
  EXPECT_TRUE(has(
      R"({"frame":82,"kind":"event","name":"OnEndDragAction","target":"Key","position":[-2.000,-1.000,0.000],"scale":[0.000,0.000,0.000]})"))
      << t;
  EXPECT_TRUE(has(
      R"({"frame":112,"kind":"event","name":"OnTweenOverAction","target":"Key","position":[-2.000,-1.000,0.000],"scale":[1.000,1.000,1.000]})"))
      << t;
}

TEST_F(UiCommandTest, ARunHandsOutEachTranscriptLineAsItIsRecorded) {
  Script s;
  std::string error;
  ASSERT_TRUE(ParseScript(R"({"steps": [
      {"frame": 5, "action": "press", "x": 200, "y": 300},
      {"frame": 7, "action": "move", "x": 600, "y": 300},
      {"frame": 40, "action": "move", "x": 602, "y": 302},
      {"frame": 42, "action": "release", "x": 602, "y": 302}], "frames": 60})",
                          &s, &error))
      << error;
  std::vector<std::pair<long, std::string>> heard;
  RunView view;
  view.start = [] { return true; };
  view.onLine = [&heard](const std::string& line) {
    heard.emplace_back(engine::Time::frameCount(), line);
  };
  SceneFile basket = Sample("basket");
  std::string t = ui::Run(basket, s, &view);
  ASSERT_FALSE(heard.empty());
  std::string joined;
  for (const auto& [frame, line] : heard) {
    joined += line;
    // Heard in the frame it names, not gathered at the end.
    EXPECT_NE(line.find("{\"frame\":" + std::to_string(frame) + ","), std::string::npos) << line;
  }
  EXPECT_EQ(joined, t);
  // A view that refuses to start hears nothing.
  heard.clear();
  view.start = [] { return false; };
  ui::Run(basket, s, &view);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace sprout::tools::ui
