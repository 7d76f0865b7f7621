/*
 * Runs the recorder over a canvas filled by one red panel and checks which files appear, what they
 * show and which settings are refused. The tests change the panel's colour between requests, so
 * the colour read back from a PNG tells at which moment it was drawn.
 */
#include "sprout/engine/render/snapshot_recorder.h"

#include <gtest/gtest.h>

#include "sprout/engine/render/png.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine::render {
namespace {

class SnapshotRecorderTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Screen::SetResolution(64, 48);
    GameObject* canvas = GameObject::Create("Canvas");
    RectTransform::Of(canvas);
    canvas->AddComponent<Canvas>();
    GameObject* panel = GameObject::Create("panel");
    panel->SetParent(canvas);
    RectTransform* rt = RectTransform::Of(panel);
    // Anchors in opposite corners and no extra size stretch the panel over the whole canvas, so
    // the sampled pixel shows its colour.
    rt->anchorMin = {0, 0}, rt->anchorMax = {1, 1}, rt->sizeDelta = {0, 0};
    image = panel->AddComponent<Image>();
    image->color = Color::red;
  }
  SnapshotRecorder* Make(float every) {
    SnapshotRecorder::Settings s;
    s.dir = root / "shots";
    s.every = every;
    s.width = 64, s.height = 48;
    SnapshotRecorder* r = nullptr;
    EXPECT_TRUE(SnapshotRecorder::Create(s, &r).ok());
    return r;
  }
  static std::vector<std::string> Names(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.filename().string());
    return out;
  }
  Image* image = nullptr;
};

TEST_F(SnapshotRecorderTest, PicturesComeAtTheStartOnTheClockAndWhenAskedForAtTheEndOfTheFrame) {
  SnapshotRecorder* r = Make(0.5f);
  // Long enough for the timed pictures at 0.5 and 1 second, too short for the one at 1.5.
  RunFor(1.2);
  // Asked for mid-frame: the picture shows the frame's end state (blue), not the moment (red).
  r->Capture("step one");
  image->color = Color::blue;
  RunFrames(1);
  image->color = Color::green;
  // No frame runs between the change to green and this call, so a green picture proves that it did
  // not wait for one.
  r->CaptureNow("end");
  // The files are written by workers, so they can be read back only after this wait.
  auto files = r->Finish();
  EXPECT_EQ(Names(files),
            (std::vector<std::string>{"0001-start.png", "0002-0.5s.png", "0003-1s.png",
                                      "0004-step-one.png", "0005-end.png"}));
  auto colourOf = [](const std::filesystem::path& p) {
    Surface s;
    EXPECT_TRUE(DecodePng(ReadFile(p), &s));
    return s.At(32, 24);
  };
  EXPECT_EQ(colourOf(files[0]), Color32(255, 0, 0, 255));
  EXPECT_EQ(colourOf(files[3]), Color32(0, 0, 255, 255));
  EXPECT_EQ(colourOf(files[4]), Color32(0, 255, 0, 255));
}

TEST_F(SnapshotRecorderTest, EveryZeroTakesOnlyTheStartAndWhatIsAskedFor) {
  SnapshotRecorder* r = Make(0);
  RunFor(2.0);
  EXPECT_EQ(Names(r->Finish()), std::vector<std::string>{"0001-start.png"});
}

TEST_F(SnapshotRecorderTest, BadSettingsAreRefused) {
  SnapshotRecorder::Settings s;
  s.dir = root / "shots";
  s.width = 0;
  SnapshotRecorder* r = nullptr;
  EXPECT_FALSE(SnapshotRecorder::Create(s, &r).ok());
  // The width is valid again, so only the folder can make the second call fail.
  s.width = 64;
  WriteFile(root, "file", "x");
  s.dir = root / "file";  // a file where the folder should be
  EXPECT_FALSE(SnapshotRecorder::Create(s, &r).ok());
  EXPECT_EQ(r, nullptr);
}

}  // namespace
}  // namespace sprout::engine::render
