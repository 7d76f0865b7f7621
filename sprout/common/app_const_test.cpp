#include "sprout/common/app_const.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using Config = AppConst::Config;

bool Same(const Config& a, const Config& b) {
  return a.DebugMode == b.DebugMode && a.UpdateMode == b.UpdateMode &&
         a.wrapVersion == b.wrapVersion && a.resVersion == b.resVersion && a.timeOut == b.timeOut &&
         a.eventLevel == b.eventLevel && a.testLocalUrl == b.testLocalUrl &&
         a.iosLocalPro == b.iosLocalPro && a.androidLocalPro == b.androidLocalPro &&
         a.subappName == b.subappName && a.subappVersion == b.subappVersion;
}

class AppConstTest : public engine::testing::EngineTest {
 protected:
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& l : logs())
      if (l.type == engine::LogType::Error) out.push_back(l.text);
    return out;
  }
};

TEST_F(AppConstTest, WithoutConfigEveryAccessorYieldsItsDefault) {
  EXPECT_TRUE(Same(AppConst::config(), Config{}));
  EXPECT_FALSE(AppConst::DebugMode());
  EXPECT_FALSE(AppConst::UpdateMode());
  EXPECT_EQ(AppConst::wrapVersion(), 0);
  EXPECT_EQ(AppConst::resVersion(), 0);
  EXPECT_EQ(AppConst::timeOut(), 0);
  EXPECT_EQ(AppConst::eventLevel(), 0);
  EXPECT_FALSE(AppConst::config().testLocalUrl);
  EXPECT_EQ(AppConst::getIosLocalPro(), "");
  EXPECT_EQ(AppConst::getAndroidLocalPro(), "");
  EXPECT_TRUE(AppConst::getSubAppName().empty());
  EXPECT_TRUE(AppConst::getSubAppVersion().empty());
}

TEST_F(AppConstTest, SetConfigReadsMembersByExactNameAndKeepsDefaultsOfTheRest) {
  Config full;
  full.DebugMode = true;
  full.UpdateMode = true;
  full.wrapVersion = 12;
  full.resVersion = 3;
  full.timeOut = 30;
  full.eventLevel = 2;
  full.testLocalUrl = true;
  full.iosLocalPro = "a,b";
  full.androidLocalPro = "c";
  full.subappName = {"a", "b"};
  full.subappVersion = {3, 5};
  Config updateOnly;
  updateOnly.UpdateMode = true;
  Config negative;
  negative.wrapVersion = -4;
  negative.eventLevel = 1;

  struct Case {
    const char* json;
    Config want;
  } cases[] = {
      {"{}", Config{}},
      {R"({"UpdateMode": true})", updateOnly},
      {R"({"DebugMode": true, "UpdateMode": true, "wrapVersion": 12, "resVersion": 3,
           "timeOut": 30, "eventLevel": 2, "testLocalUrl": true, "iosLocalPro": "a,b",
           "androidLocalPro": "c", "subappName": ["a", "b"], "subappVersion": [3, 5]})",
       full},
      {R"({"wrapVersion": -4, "eventLevel": 1, "extra": {"x": [1, 2]}})", negative},
      // Names are case-sensitive: these are unknown members.
      {R"({"updatemode": true, "WrapVersion": 9, "Subappname": ["z"]})", Config{}},
      // A member of the wrong type keeps its default.
      {R"({"wrapVersion": "12", "subappName": "a", "iosLocalPro": 5})", Config{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AppConst::SetConfig(c.json);
    EXPECT_TRUE(Same(AppConst::config(), c.want));
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(AppConstTest, SetConfigReplacesTheWholeRecord) {
  AppConst::SetConfig(R"({"UpdateMode": true, "wrapVersion": 8})");
  ASSERT_TRUE(AppConst::UpdateMode());
  AppConst::SetConfig("{}");
  EXPECT_FALSE(AppConst::UpdateMode());
  EXPECT_EQ(AppConst::wrapVersion(), 0);
}

TEST_F(AppConstTest, SubAppVersionSharesTheIndexOfItsName) {
  AppConst::SetConfig(R"({"subappName": ["a", "b"], "subappVersion": [3, 5]})");
  auto names = AppConst::getSubAppName();
  auto versions = AppConst::getSubAppVersion();
  ASSERT_EQ(names.size(), versions.size());
  auto b = std::find(names.begin(), names.end(), "b");
  ASSERT_NE(b, names.end());
  EXPECT_EQ(versions[b - names.begin()], 5);
}

TEST_F(AppConstTest, TextThatIsNotAJsonObjectKeepsTheLastRecordAndLogsAnError) {
  AppConst::SetConfig(R"({"UpdateMode": true, "wrapVersion": 7})");
  const char* bad[] = {"",       "{",  "not json", R"({"UpdateMode": true,})",
                       "[1, 2]", "42", "null",     R"("text")"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ClearLogs();
    EXPECT_NO_THROW(AppConst::SetConfig(text));
    EXPECT_TRUE(AppConst::UpdateMode());
    EXPECT_EQ(AppConst::wrapVersion(), 7);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("config.json is not valid JSON: ", 0), 0u) << errors[0];
    EXPECT_EQ(logs().size(), 1u);  // nothing printed: the record did not change
  }
}

TEST_F(AppConstTest, AConfigOverTheSizeLimitIsRefusedUnreadAndTheRecordStays) {
  AppConst::SetConfig(R"({"UpdateMode": true, "wrapVersion": 7})");
  // Valid JSON all the same: padded with white space up to the limit, and one byte past it.
  const std::string doc = R"({"UpdateMode": false, "wrapVersion": 9})";
  std::string atLimit = doc + std::string(AppConst::kMaxConfigBytes - doc.size(), ' ');
  std::string over = atLimit + " ";
  ClearLogs();
  AppConst::SetConfig(over);
  EXPECT_TRUE(AppConst::UpdateMode());
  EXPECT_EQ(AppConst::wrapVersion(), 7);
  EXPECT_EQ(Errors(), std::vector<std::string>{"config.json is too large: 262145 bytes, the limit "
                                               "is 262144; the configuration stays as it was"});
  ClearLogs();
  AppConst::SetConfig(atLimit);
  EXPECT_FALSE(AppConst::UpdateMode());
  EXPECT_EQ(AppConst::wrapVersion(), 9);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(AppConstTest, PrintWritesTheExactLine) {
  Config c;
  c.wrapVersion = 12;
  c.resVersion = 3;
  c.timeOut = 30;
  c.eventLevel = 1;
  c.testLocalUrl = false;
  c.iosLocalPro = "a";
  c.androidLocalPro = "a,b";
  c.DebugMode = true;  // neither the modes nor the arrays are printed
  c.subappName = {"x"};
  c.Print();
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0].type, engine::LogType::Log);
  EXPECT_EQ(logs()[0].text,
            "wrapVersion:12     resVersion:3     timeOut:30     eventLevel:1   "
            "testLocalUrl:False  iosLocalPro:a  androidLocalPro:a,b");
}

TEST_F(AppConstTest, SetConfigPrintsTheNewRecord) {
  AppConst::SetConfig(R"({"wrapVersion": -2, "testLocalUrl": true})");
  EXPECT_LOGGED(
      "wrapVersion:-2     resVersion:0     timeOut:0     eventLevel:0   testLocalUrl:True  "
      "iosLocalPro:  androidLocalPro:");
}

TEST_F(AppConstTest, SettersWriteTheCurrentRecord) {
  AppConst::SetConfig(R"({"wrapVersion": 4})");
  AppConst::setUpdateMode(true);
  AppConst::setEventLevel(2);
  EXPECT_TRUE(AppConst::config().UpdateMode);
  EXPECT_EQ(AppConst::config().eventLevel, 2);
  EXPECT_EQ(AppConst::wrapVersion(), 4);
}

// Opt-in and read leniently: 1 unless a usable number asks for more, and never above the ten
// transfers the download manager keeps in flight.
TEST_F(AppConstTest, DownloadStartsPerFrameIsOneUnlessAUsableNumberAsksForMore) {
  const std::pair<const char*, int> cases[] = {
      {"{}", 1},
      {R"({"downloadStartsPerFrame": 4})", 4},
      {R"({"downloadStartsPerFrame": 10.0})", 10},
      {R"({"downloadStartsPerFrame": 11})", 10},
      {R"({"downloadStartsPerFrame": 0})", 1},
      {R"({"downloadStartsPerFrame": -3})", 1},
      {R"({"downloadStartsPerFrame": 2.5})", 1},
      {R"({"downloadStartsPerFrame": "10"})", 1},
      {R"({"downloadStartsPerFrame": null})", 1},
  };
  for (const auto& [text, expected] : cases) {
    AppConst::SetConfig(text);
    EXPECT_EQ(AppConst::downloadStartsPerFrame(), expected) << text;
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(AppConstTest, WorldResetRestoresTheDefaults) {
  AppConst::SetConfig(R"({"UpdateMode": true, "subappName": ["a"]})");
  engine::World::Reset();
  EXPECT_TRUE(Same(AppConst::config(), Config{}));
}

}  // namespace
}  // namespace sprout
