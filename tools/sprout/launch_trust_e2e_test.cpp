// `sprout launch --trusted-root` against nginx on 127.0.0.1 serving a signed CDN tree: the signed
// update installs; a list changed on the CDN fails the update (exit 4) and the installed version
// starts; the same root shipped as PACKAGE/trusted_root.json does the same without the flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/nginx_server.h"
#include "sprout/trust/signed_tree_fixture.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/e2e_support.h"

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

using engine::testing::NginxServer;
using trust::testing::SignedTree;

// Every file of a version folder (lists, packages, their descriptions) as the targets.
SignedTree::Files TargetsOf(const fs::path& cdn) {
  SignedTree::Files out;
  for (const auto& e : fs::recursive_directory_iterator(cdn / "android")) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), cdn);
    if (std::distance(rel.begin(), rel.end()) != 4) continue;  // android/production/<V>/<file>
    out[rel.generic_string()] = *engine::ReadFile(e.path());
  }
  return out;
}

class LaunchTrustEndToEnd : public engine::testing::EngineTest {};

TEST_F(LaunchTrustEndToEnd, ASignedUpdateInstallsAndATamperedListFailsWithFour) {
  if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
  auto module = engine::ReadFile(SPROUT_TEST_MODULE);
  ASSERT_TRUE(module);
  std::string error;
  ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
  const fs::path cdn = root / "out2/cdn";
  SignedTree tree;
  SignedTree::WriteTo(cdn, tree.Release(TargetsOf(cdn)));
  WriteFile(root, "trusted_root.json", tree.firstRoot());

  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(cdn, &error)) << error;
  const std::string cmd = e2e::LaunchCommand(root, root / "data") + " --cdn " + nginx.url() +
                          " --trusted-root " + (root / "trusted_root.json").string();
  int rc = -1;
  std::string out = e2e::RunCommand(cmd, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("update status       success"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(root / "data/mainapp/f0.txt"), "file 0 changed");
  EXPECT_TRUE(fs::exists(root / "data/trust/timestamp.json"));
  EXPECT_NE(out.find("release metadata    verified (4 requests, "), std::string::npos) << out;

  // The list changed on the CDN after signing (a file's digest, as an attacker would point it at
  // a file of their own): the update fails, nothing of it is used, the installed version starts.
  const fs::path list = cdn / "android/production/2/mainapp.txt";
  std::string text = *engine::ReadFile(list);
  const std::size_t at = text.find("f0.txt|") + 7;
  ASSERT_NE(at, std::string::npos + 7) << text;
  text[at] = text[at] == '0' ? '1' : '0';
  ASSERT_TRUE(engine::WriteFileAtomic(list, text));
  fs::permissions(list, fs::perms(0644));
  out = e2e::RunCommand(cmd, &rc);
  EXPECT_EQ(rc, 4) << out;
  EXPECT_NE(out.find("update status       failed: list android/production/2/mainapp.txt: not the "
                     "signed one: sha256 "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  // Nothing new was published: the absent next root and the timestamp only.
  EXPECT_NE(out.find("release metadata    verified (2 requests, "), std::string::npos) << out;
  EXPECT_EQ(ReadFile(root / "data/mainapp/f0.txt"), "file 0 changed");

  // The same root shipped in the package is picked up without the flag.
  fs::copy_file(root / "trusted_root.json", root / "out1/package/trusted_root.json");
  out = e2e::RunCommand(e2e::LaunchCommand(root, root / "data") + " --cdn " + nginx.url(), &rc);
  EXPECT_EQ(rc, 4) << out;
  EXPECT_NE(out.find("not the signed one"), std::string::npos) << out;
  EXPECT_NE(out.find("release metadata    verified"), std::string::npos) << out;
}

}  // namespace
}  // namespace sprout::tools
