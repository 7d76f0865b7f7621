#include "sprout/launch/load_dll.h"

#include <gtest/gtest.h>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/module_abi.h"
#include "sprout/host/module_loader.h"

namespace sprout {
namespace {

class LoadDllTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    keys = *engine::signature::GenerateEd25519();
    LoadDll::SetPublicKey(keys.publicPem);
    auto module = engine::ReadFile(SPROUT_TEST_MODULE);
    ASSERT_TRUE(module) << SPROUT_TEST_MODULE;
    moduleBytes = *module;
    for (const char* n : {"corelib.module", "syslib.module", "syscore.module"})
      Put(std::string(n) + ".bytes", std::string("SPROUTMETA ") + n + "\n");
    Put("GameLogic.module.bytes", moduleBytes);
  }
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(dataDir / "bytes", name, bytes);
    WriteFile(dataDir / "bytes", name + ".sig", *engine::signature::Sign(keys.privatePem, bytes));
  }
  void Activate() {
    auto* go = engine::GameObject::Create("loadDll");
    go->SetActive(false);
    go->AddComponent<LoadDll>();
    go->SetActive(true);
    RunFrames(1);
  }
  std::vector<std::string> MetadataNames() {
    std::vector<std::string> v;
    for (auto& r : host::ModuleLoader::metadata()) v.push_back(r.name);
    return v;
  }
  engine::signature::KeyPair keys;
  std::string moduleBytes;
};

TEST_F(LoadDllTest, RegistersTheImagesInOrderThenLoadsTheModuleInOneStep) {
  Activate();
  EXPECT_EQ(MetadataNames(),
            (std::vector<std::string>{"SPROUTMETA corelib.module", "SPROUTMETA syslib.module",
                                      "SPROUTMETA syscore.module"}));
  EXPECT_EQ(host::ModuleLoader::modules(), std::vector<std::string>{"GameLogic.module"});
  EXPECT_LOGGED("test module: started as GameLogic.module");
}

// A module built for another launcher, or one that cannot start, is a failed load: one clear
// error line, no module recorded, and the process goes on.
TEST_F(LoadDllTest, AModuleOfAnotherVersionOrOneThatCannotStartIsRefused) {
  struct Case {
    const char* file;
    std::string line;
  };
  const std::string v = std::to_string(kSproutModuleAbiVersion);
  const Case cases[] = {
      {SPROUT_TEST_MODULE_OTHER_ABI, "LoadDll: GameLogic.module: module ABI version " +
                                         std::to_string(kSproutModuleAbiVersion + 1) +
                                         ", this launcher speaks " + v},
      {SPROUT_TEST_MODULE_NO_ABI,
       "LoadDll: GameLogic.module exports no module ABI version (sprout_module_abi_version); "
       "this launcher speaks " +
           v},
      {SPROUT_TEST_MODULE_START_THROWS,
       "LoadDll: GameLogic.module: module entry point threw: test module: no level to start"},
      {SPROUT_TEST_MODULE_THROWS,
       "LoadDll: GameLogic.module: module entry point threw: test module: refusing to start"},
  };
  for (const Case& c : cases) {
    SetUp();
    auto bytes = engine::ReadFile(c.file);
    ASSERT_TRUE(bytes) << c.file;
    Put("GameLogic.module.bytes", *bytes);
    ClearLogs();
    Activate();
    EXPECT_TRUE(host::ModuleLoader::modules().empty()) << c.file;
    EXPECT_FALSE(HasLog("test module: started as GameLogic.module")) << c.file;
    int errors = 0;
    for (auto& l : logs()) errors += l.type == engine::LogType::Error;
    EXPECT_EQ(errors, 1) << c.file;
    EXPECT_TRUE(HasLog(c.line)) << c.file << "\nexpected: " << c.line;
    TearDown();
  }
}

TEST_F(LoadDllTest, AMissingImageStopsTheLoaderWithAnException) {
  std::filesystem::remove(dataDir / "bytes/syslib.module.bytes");
  Activate();
  EXPECT_EQ(MetadataNames(), std::vector<std::string>{"SPROUTMETA corelib.module"});
  EXPECT_TRUE(host::ModuleLoader::modules().empty());
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().back().type, engine::LogType::Exception);
}

TEST_F(LoadDllTest, UnsignedOrTamperedCodeIsNotLoaded) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"missing signature",
       [&] { std::filesystem::remove(dataDir / "bytes/GameLogic.module.bytes.sig"); }},
      {"tampered module",
       [&] {
         std::string bad = moduleBytes;
         bad[bad.size() / 2] ^= 1;
         WriteFile(dataDir / "bytes", "GameLogic.module.bytes", bad);
       }},
      {"other key",
       [&] { LoadDll::SetPublicKey(engine::signature::GenerateEd25519()->publicPem); }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil();
    Activate();
    EXPECT_TRUE(host::ModuleLoader::modules().empty()) << c.name;
    EXPECT_FALSE(HasLog("test module: started as GameLogic.module")) << c.name;
    bool error = false;
    for (auto& l : logs())
      error |= l.type == engine::LogType::Error && l.text.find("not loading") != std::string::npos;
    EXPECT_TRUE(error) << c.name;
    TearDown();
  }
}

}  // namespace
}  // namespace sprout
