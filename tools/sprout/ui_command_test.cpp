/*
 * Checks script parsing and whole headless runs in process, through ParseScript and Run. The
 * parsing test feeds documents straight in and compares the steps, the frame count or the reason
 * for a refusal. The others take a scene from a file or from text, run it with its own steps or
 * with a script given here, and then question the transcript, by searching its text or by parsing
 * its lines as JSON. Expected frames and positions follow from the steps in the scene files, so a
 * change to a scene calls for new numbers here.
 */
#include "tools/sprout/ui_command.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/scene_file.h"

namespace sprout::tools::ui {
namespace {

class UiCommandTest : public engine::testing::EngineTest {};

SceneFile Load(const std::string& path) {
  SceneFile scene;
  std::string error;
  // EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that returns a value;
  // after a failed load the test goes on with whatever the scene holds.
  EXPECT_TRUE(LoadSceneFile(std::string(SPROUT_SOURCE_DIR) + "/" + path, &scene, &error)) << error;
  return scene;
}
SceneFile Sample(const char* name) { return Load(std::string("examples/ui/") + name + ".json"); }

// The transcript's lines as JSON, for questions about them.
std::vector<nlohmann::json> Lines(const std::string& transcript) {
  std::vector<nlohmann::json> out;
  std::istringstream in(transcript);
  // parse throws on a line that is not JSON, so the tests that use this also check that the
  // transcript is well formed.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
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
  // With no "frames" in the script the run goes on 120 frames past the last step, here to 129. A
  // number given outright is taken as it is, like the 5 below.
  EXPECT_EQ(s.frames, 9 + 120);
  ASSERT_TRUE(ParseScript(R"({"steps": [], "frames": 5})", &s, &error)) << error;
  EXPECT_EQ(s.frames, 5);

  // `reason` is a piece of the expected message, in which steps are counted from 1. Several cases
  // sit just past a limit: frames 0 and 100001, a run of 8 frames with a step at 9, and one byte
  // over kMaxScriptBytes.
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
    // Cleared so that a reason left by the case before cannot satisfy the search.
    error.clear();
    EXPECT_FALSE(ParseScript(c.json, &s, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string many = R"({"steps": [)";
  // `<=` makes 10001 steps, one over kMaxSteps. At 36 characters each plus commas they come to
  // about 370 KB, so the size limit does not refuse the script first. Repeating frame 1 is
  // allowed, as frames just must not go backwards.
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
  // A pixel becomes world units by taking away the centre (400, 300) and dividing by 100: the
  // press at (200, 200) is (-2, -1), the key's home, and (600, 400) is (2, 1), on the lock.
  std::string t = ui::Run(Sample("rotated"), s);
  // Searches the raw text, so the pieces below also fix the order of the keys and the three
  // decimals.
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
  // Frame 112 is 30 frames after the release at 82; by then the scale has grown from 0 to 1.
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
  // frameCount is read inside the callback, so a line handed over late would be paired with a
  // later frame than the one written in it.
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
  // Equal text means no line was left out, repeated or moved, and that nothing was recorded before
  // onLine was set.
  EXPECT_EQ(joined, t);
  // A view that refuses to start hears nothing.
  heard.clear();
  // onLine is still set in the view, but Run does not take it over unless `start` returns true.
  view.start = [] { return false; };
  ui::Run(basket, s, &view);
  EXPECT_TRUE(heard.empty());
}

TEST_F(UiCommandTest, EveryReturnEffectLeavesItsTileWhereItShould) {
  SceneFile scene = Load("tools/sprout/ui_scenes/returns.json");
  auto lines = Lines(ui::Run(scene, scene.script));
  // Pressed again at home (from frame 360): the tiles that came back answer; the ones destroyed
  // or kept where they were dropped do not.
  std::set<std::string> answered;
  std::map<std::string, long> lastWatched, tweenOver;
  std::map<std::string, double> lastY, lastAlpha;
  for (const auto& l : lines) {
    std::string target = l["target"], name = l["name"];
    long frame = l["frame"];
    if (frame >= 360 && name == "OnBeginDragAction") answered.insert(target);
    if (l["kind"] == "watch") {
      lastWatched[target] = frame;
      lastY[target] = l["position"][1];
      // `l` is const, and operator[] on a const json needs the key to exist, so "arg" is asked for
      // first. On a watch line it is the alpha of an object with a CanvasGroup.
      if (l.contains("arg")) lastAlpha[target] = l["arg"];
    }
    // Tiles dragged again from frame 360 on may finish another tween; leaving those out keeps the
    // first finish.
    if (name == "OnTweenOverAction" && frame < 360) tweenOver[target] = frame;
  }
  EXPECT_EQ(answered,
            (std::set<std::string>{"None", "Immediately", "TweenPosition", "TweenScale"}));
  // Every tile was let go 20 frames after it was picked up, 40 frames apart, at y 0 (home is
  // -1.5); backDuring is 15 frames.
  EXPECT_EQ(tweenOver["TweenPosition"], 110 + 15);
  EXPECT_EQ(tweenOver["TweenScale"], 150 + 15);
  EXPECT_EQ(tweenOver["ScaleDestroy"], 190 + 15);
  EXPECT_EQ(tweenOver["FadeOutDestroy"], 230 + 15);
  EXPECT_EQ(tweenOver.count("Destroy"), 0u);  // gone at once, no animation to finish
  EXPECT_EQ(tweenOver.count("Keep"), 0u);
  // The two tweens end at frames 205 and 245, so the watch lines at 200 and 240 are the last to
  // find these tiles.
  EXPECT_EQ(lastWatched["ScaleDestroy"], 200);
  EXPECT_EQ(lastWatched["FadeOutDestroy"], 240);
  EXPECT_NEAR(lastAlpha["FadeOutDestroy"], 0.4, 0.01);
  EXPECT_EQ(lastWatched["Destroy"], 270);
  EXPECT_EQ(lastWatched["Keep"], 420);
  EXPECT_NEAR(lastY["Keep"], 0, 1e-3);
  for (const char* back : {"None", "Immediately", "TweenPosition", "TweenScale"})
    EXPECT_NEAR(lastY[back], -1.5, 1e-3) << back;
}

TEST_F(UiCommandTest, TheDragSettingsShowInTheOrderOfEvents) {
  // Runs the scene afresh on each call and gives the target's events in frames `from` to `to`,
  // both included, as "frame name" in transcript order. The two move actions are left out because
  // they repeat through a drag and would bury the rest.
  auto names = [](const std::string& file, const std::string& target, long from, long to) {
    SceneFile scene = Load("tools/sprout/ui_scenes/" + file);
    std::vector<std::string> out;
    for (const auto& l : Lines(ui::Run(scene, scene.script))) {
      long frame = l["frame"];
      if (l["target"] == target && frame >= from && frame <= to && l["kind"] == "event" &&
          l["name"] != "OnDragTargetMoveAction" && l["name"] != "OnDragAction")
        out.push_back(std::to_string(frame) + " " + std::string(l["name"]));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The end of the drag is told before the way back starts, or after it has started.
  EXPECT_EQ(names("end_drag.json", "Before", 20, 20),
            (V{"20 OnPrevEndDragAction", "20 OnEndDragAction", "20 OnTweenStartAction"}));
  // Both drags raise the same three events within one frame, so just the order in the list tells
  // the two settings apart.
  EXPECT_EQ(names("end_drag.json", "After", 60, 60),
            (V{"60 OnPrevEndDragAction", "60 OnTweenStartAction", "60 OnEndDragAction"}));
  // Pointer-down start off: a press alone starts nothing; the first move does.
  EXPECT_EQ(names("pointer_down.json", "Eager", 10, 10),
            (V{"10 OnPrevBeginDragAction", "10 OnBeginDragAction"}));
  // The range stops one frame before the move at 50 that starts the drag, so an event raised by
  // the press alone would be caught.
  EXPECT_EQ(names("pointer_down.json", "Lazy", 40, 49), V{});
  EXPECT_EQ(names("pointer_down.json", "Lazy", 50, 50),
            (V{"50 OnPrevBeginDragAction", "50 OnBeginDragAction"}));
  EXPECT_EQ(names("pointer_down.json", "Lazy", 70, 90), V{});
  // The check is asked at the press and again when the drag would begin; the first attempt is
  // refused both times, the second asks the third answer and goes ahead.
  EXPECT_EQ(names("valid_check.json", "Gate", 10, 29),
            (V{"10 DragValidCheck", "12 DragValidCheck"}));
  auto second = names("valid_check.json", "Gate", 30, 30);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[2], "30 OnPrevBeginDragAction");
}

TEST_F(UiCommandTest, ACircleTriggerReachesWhatAPointMisses) {
  SceneFile scene = Load("tools/sprout/ui_scenes/triggers.json");
  // Ring and Pad get an OnDrop of their own, with the dragged object's name as arg; they are
  // filtered out so that the list holds what the dragged objects heard.
  std::vector<std::string> drops;
  for (const auto& l : Lines(ui::Run(scene, scene.script)))
    if (l["kind"] == "message" && l["name"] == "OnDrop" && l["target"] != "Ring" &&
        l["target"] != "Pad")
      drops.push_back(std::string(l["target"]) + " " + l.value("arg", nlohmann::json()).dump());
  // A drop on nothing is still told to the dragged element, with an empty array, which gives "Dot
  // []".
  EXPECT_EQ(drops, (std::vector<std::string>{R"(Ball ["Ring"])", R"(Ball ["Pad"])", "Dot []"}));
}

TEST_F(UiCommandTest, AnUnevenButtonSwingsAboutItsOwnShape) {
  SceneFile scene = Load("tools/sprout/ui_scenes/uneven_button.json");
  std::vector<std::pair<long, std::pair<double, double>>> watched;
  int clicks = 0;
  for (const auto& l : Lines(ui::Run(scene, scene.script))) {
    if (l["kind"] == "watch") watched.push_back({l["frame"], {l["scale"][0], l["scale"][1]}});
    if (l["name"] == "onClick") ++clicks;
  }
  EXPECT_EQ(clicks, 2);  // both clicks are heard; the second, mid-swing, does not restart it
  ASSERT_FALSE(watched.empty());
  double minX = 9, maxX = 0, minY = 9, maxY = 0;
  for (const auto& [frame, s] : watched) {
    minX = std::min(minX, s.first), maxX = std::max(maxX, s.first);
    minY = std::min(minY, s.second), maxY = std::max(maxY, s.second);
  }
  // Wider and flatter by 0.2, then narrower and taller, about (1.5, 0.75); then back exactly.
  EXPECT_NEAR(maxX, 1.7, 1e-3);
  // Height goes the opposite way to width: 0.75 - 0.2 = 0.55 goes with 1.5 + 0.2 = 1.7, and the
  // other half of the swing gives 1.3 and 0.95.
  EXPECT_NEAR(minY, 0.55, 1e-3);
  EXPECT_NEAR(minX, 1.3, 1e-3);
  EXPECT_NEAR(maxY, 0.95, 1e-3);
  // The transcript has three decimals, so a scale off by even its last digit differs by 0.001 and
  // fails at 1e-6.
  EXPECT_NEAR(watched.back().second.first, 1.5, 1e-6);
  EXPECT_NEAR(watched.back().second.second, 0.75, 1e-6);
}

TEST_F(UiCommandTest, MessagesAreHeardUnderTheNamesADragSends) {
  // Pad sits 200 right of the centre, which is pixel 600, and Chip at pixel 200, so the script
  // picks Chip up, carries it onto Pad and lets go there.
  SceneFile scene;
  std::string error;
  // The target comes first in the file: it learns the names of a drag built after it.
  ASSERT_TRUE(ParseSceneFile(R"({"layers": {"Pads": 8}, "objects": [
      {"name": "Pad", "position": [200, 0], "layer": "Pads",
       "components": [{"type": "boxCollider"}]},
      {"name": "Chip", "parent": "Table", "position": [-200, 0],
       "components": [{"type": "image"}, {"type": "drag", "rayCastMask": ["Pads"],
                       "onDropMethodName": "Landed", "onHoverMethodName": "Nears",
                       "onHoverOutMethodName": "Leaves", "sendHoverEvent": true,
                       "backEffect": "Keep",
                       "releaseAutoBack": true}]}],
    "steps": [{"frame": 5, "action": "press", "x": 200, "y": 300},
              {"frame": 7, "action": "move", "x": 600, "y": 300},
              {"frame": 85, "action": "move", "x": 601, "y": 300},
              {"frame": 90, "action": "release", "x": 601, "y": 300}]})",
                             root, &scene, &error))
      << error;
  std::vector<std::string> heard;
  for (const auto& l : Lines(ui::Run(scene, scene.script)))
    if (l["kind"] == "message")
      heard.push_back(std::string(l["name"]) + " " + std::string(l["target"]) + " " +
                      l.value("arg", nlohmann::json()).dump());
  // For one hover or drop, Pad gets the dragged object and Chip an array of colliders, and Pad
  // hears first. Hover-out carries no argument, so its missing "arg" reads as null.
  EXPECT_EQ(heard, (std::vector<std::string>{"Leaves Chip null", "Leaves Chip null",
                                             R"(Nears Pad "Chip")", R"(Nears Chip ["Pad"])",
                                             R"(Landed Pad "Chip")", R"(Landed Chip ["Pad"])"}));
}

}  // namespace
}  // namespace sprout::tools::ui
