// `sprout publish` as a person runs it, twice into the same output: a change to a published
// package is refused with its exit code and reason and leaves the tree as it was; --replace
// changes it and names what to purge; the same bytes again change nothing.
#include <gtest/gtest.h>

#include <map>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_support.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using e2e::RunCommand;

class PublishEndToEnd : public engine::testing::EngineTest {
 protected:
  // Reads every regular file under out into a map from relative path to bytes, so comparing two
  // results shows a file added, removed or changed. Empty folders and file times do not count. The
  // folder has to exist, so the first call comes after a publish.
  std::map<std::string, std::string> Tree() {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root / "out"))
      if (e.is_regular_file())
        files[fs::relative(e.path(), root / "out").generic_string()] = *engine::ReadFile(e.path());
    return files;
  }
  // extra goes straight onto the end of the command line, so an option in it needs its own leading
  // space. The fixed version 4 is the folder 4 in the zip's path below.
  std::string Publish(const std::string& extra, int* rc) {
    return RunCommand(std::string(SPROUT_BIN) + " publish --content " +
                          (root / "content").string() + " --out " + (root / "out").string() +
                          " --version 4 --quiet" + extra,
                      rc);
  }
};

TEST_F(PublishEndToEnd, RefusesToChangeAPublishedPackageUnlessToldToReplaceIt) {
  WriteFile(root / "content", "mainapp/mainapp/a.txt", "a");
  WriteFile(root / "content", "racer/racer/r.assetpk", "version one");
  int rc = -1;
  std::string output = Publish("", &rc);
  ASSERT_EQ(rc, 0) << output;
  const fs::path zip = root / "out/cdn/android/production/4/racer.zip";
  const std::string published = ReadFile(zip);

  // Both texts are 11 bytes long, so the content's size alone cannot give the change away.
  WriteFile(root / "content", "racer/racer/r.assetpk", "version two");
  // Taken after the content changes and before the refused run, so the comparison below covers the
  // whole output, not only the zip.
  const auto before = Tree();
  output = Publish("", &rc);
  EXPECT_EQ(rc, 65) << output;
  EXPECT_NE(output.find("sprout publish: refusing to change " + zip.string() +
                        ": it is already published with other bytes"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("a CDN cache that holds the old bytes keeps serving them"),
            std::string::npos)
      << output;
  EXPECT_EQ(Tree(), before);

  output = Publish(" --replace", &rc);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("replaced (purge it from CDN caches): " + zip.string() + "\n"),
            std::string::npos)
      << output;
  // The description holds the zip's digest and size, so it is replaced along with the zip and
  // needs purging too.
  EXPECT_NE(output.find("replaced (purge it from CDN caches): " + zip.string() + ".txt\n"),
            std::string::npos)
      << output;
  EXPECT_NE(ReadFile(zip), published);
  EXPECT_EQ(ReadFile(zip.parent_path() / "racer/r.assetpk"), "version two");

  // The replaced tree is now the published one: the same content passes without --replace, and
  // --quiet leaves nothing to print.
  const auto replaced = Tree();
  output = Publish("", &rc);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(Tree(), replaced);

  output = RunCommand(std::string(SPROUT_BIN) + " publish --help", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(output.find("  --replace "), std::string::npos) << output;
  EXPECT_NE(output.find("  65  refused"), std::string::npos) << output;
}

}  // namespace
}  // namespace sprout::tools
