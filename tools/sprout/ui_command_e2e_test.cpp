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

std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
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

class UiEndToEnd : public engine::testing::EngineTest {};

TEST_F(UiEndToEnd, ExampleScriptsGiveTheCheckedInTranscripts) {
  const fs::path examples = fs::path(SPROUT_SOURCE_DIR) / "examples/ui";
  for (const char* name : {"basket", "button", "pictures"}) {
    SCOPED_TRACE(name);
    fs::path out = root / (std::string(name) + ".jsonl");
    int rc = -1;
    std::string said = RunCommand(std::string(SPROUT_BIN) + " ui --scene " + name + " --input " +
                                      (examples / (std::string(name) + ".json")).string() +
                                      " --transcript " + out.string(),
                                  &rc);
    ASSERT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("transcript lines written to"), std::string::npos) << said;
    auto got = engine::ReadFile(out);
    auto want = engine::ReadFile(examples / (std::string(name) + ".expected.jsonl"));
    ASSERT_TRUE(got && want);
    auto g = Lines(*got), w = Lines(*want);
    for (std::size_t i = 0; i < std::min(g.size(), w.size()); ++i)
      ASSERT_EQ(g[i], w[i]) << "line " << i + 1;
    EXPECT_EQ(g.size(), w.size());
  }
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

  std::string missing = RunCommand(std::string(SPROUT_BIN) + " ui --scene basket", &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(missing.find("give --scene and --transcript"), std::string::npos) << missing;
}

}  // namespace
}  // namespace sprout::tools
