// `sprout ui` as a person runs it: the real program on the example scripts, transcripts compared
// with the checked-in ones line by line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

// Gives back stdout and stderr together, since popen alone reads only the former. rc gets the exit
// code, or -1 when the program did not exit normally; it is left alone if the pipe could not be
// opened.
std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // Called once the output has been read to its end, so the child cannot block on a full pipe
  // while it is waited for.
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UiEndToEnd : public engine::testing::EngineTest {
 protected:
  // Runs `sprout ui ARGS --transcript OUT` and compares OUT with `expected` line by line.
  void ExpectTranscript(const std::string& args, const fs::path& expected) {
    SCOPED_TRACE(args);
    fs::path out = root / "transcript.jsonl";
    fs::remove(out);
    int rc = -1;
    std::string said =
        RunCommand(std::string(SPROUT_BIN) + " ui " + args + " --transcript " + out.string(), &rc);
    ASSERT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("transcript lines written to"), std::string::npos) << said;
    auto got = engine::ReadFile(out);
    auto want = engine::ReadFile(expected);
    ASSERT_TRUE(got && want) << expected;
    auto g = Lines(*got), w = Lines(*want);
    for (std::size_t i = 0; i < std::min(g.size(), w.size()); ++i)
      ASSERT_EQ(g[i], w[i]) << "line " << i + 1;
    EXPECT_EQ(g.size(), w.size());
  }
};

TEST_F(UiEndToEnd, ExampleScriptsGiveTheCheckedInTranscripts) {
  const fs::path examples = fs::path(SPROUT_SOURCE_DIR) / "examples/ui";
  for (std::string name : {"basket", "button", "pictures"}) {
    // The sample by name, with the steps of its own file, and with a script given apart.
    ExpectTranscript("--scene " + name, examples / (name + ".expected.jsonl"));
    ExpectTranscript("--scene " + name + " --input " + (examples / (name + ".json")).string(),
                     examples / (name + ".expected.jsonl"));
  }
}

// The test scenes (tools/sprout/ui_scenes/) try every return effect and the drag's other
// settings; after a meant change of behaviour, rewrite a transcript with
//   sprout ui --scene tools/sprout/ui_scenes/NAME.json --transcript
//   tools/sprout/ui_scenes/NAME.expected.jsonl
// and read the difference before committing it.
TEST_F(UiEndToEnd, TestScenesGiveTheirCheckedInTranscripts) {
  const fs::path scenes = fs::path(SPROUT_SOURCE_DIR) / "tools/sprout/ui_scenes";
  for (std::string name :
       {"returns", "triggers", "pointer_down", "end_drag", "valid_check", "uneven_button"})
    ExpectTranscript("--scene " + (scenes / (name + ".json")).string(),
                     scenes / (name + ".expected.jsonl"));
}

TEST_F(UiEndToEnd, BadInvocationsSayWhatIsWrong) {
  int rc = -1;
  std::string help = RunCommand(std::string(SPROUT_BIN) + " ui --help", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(help.find("\"action\": \"press\""), std::string::npos) << help;
  EXPECT_NE(help.find("basket"), std::string::npos);

  std::string listed = RunCommand(std::string(SPROUT_BIN) + " --help", &rc);
  EXPECT_NE(listed.find("  ui "), std::string::npos) << listed;

  WriteFile(root, "ok.json", R"({"steps": []})");
  std::string unknown =
      RunCommand(std::string(SPROUT_BIN) + " ui --scene nope --input " +
                     (root / "ok.json").string() + " --transcript " + (root / "t.jsonl").string(),
                 &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(unknown.find("no scene 'nope'"), std::string::npos) << unknown;

  WriteFile(root, "bad.json", R"({"steps": [{"frame": 3, "action": "tap", "x": 1, "y": 2}]})");
  WriteFile(root, "t.jsonl", "previous");
  std::string bad =
      RunCommand(std::string(SPROUT_BIN) + " ui --scene basket --input " +
                     (root / "bad.json").string() + " --transcript " + (root / "t.jsonl").string(),
                 &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(bad.find("step 1: \"action\" must be"), std::string::npos) << bad;
  EXPECT_EQ(ReadFile(root / "t.jsonl"), "previous");  // nothing written over

  // A bad scene file: the fault's JSON path, exit 2, and the old transcript stays.
  WriteFile(root, "scene/bad.json",
            R"({"objects": [{"name": "A"}, {"name": "B"}, {"name": "C", "components": [
                 {"type": "drag", "backEffect": "Fade"}]}]})");
  std::string badScene =
      RunCommand(std::string(SPROUT_BIN) + " ui --scene " + (root / "scene/bad.json").string() +
                     " --transcript " + (root / "t.jsonl").string(),
                 &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(badScene.find("objects[2].components[0].backEffect: unknown value \"Fade\""),
            std::string::npos)
      << badScene;
  EXPECT_EQ(ReadFile(root / "t.jsonl"), "previous");
  // A texture beside the scene's folder is refused, not read.
  WriteFile(root, "outside.png", "not even a picture");
  WriteFile(root, "scene/escape.json",
            R"({"objects": [{"name": "A", "components": [
                 {"type": "image", "texture": "../outside.png"}]}], "steps": []})");
  std::string escape =
      RunCommand(std::string(SPROUT_BIN) + " ui --scene " + (root / "scene/escape.json").string() +
                     " --transcript " + (root / "t.jsonl").string(),
                 &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(escape.find("objects[0].components[0].texture: must be a path inside the scene's "
                        "folder"),
            std::string::npos)
      << escape;
  EXPECT_EQ(ReadFile(root / "t.jsonl"), "previous");

  std::string missing = RunCommand(std::string(SPROUT_BIN) + " ui --scene basket", &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(missing.find("give --scene and --transcript"), std::string::npos) << missing;
}

}  // namespace
}  // namespace sprout::tools
