// A host game may run with any locale. Everything Sprout reads and writes as text (config.json,
// the ads document and scripts, remote configuration values, player prefs, sprite atlases, file
// lists and zip descriptions, `sprout publish` output) must come out the same under a comma-decimal
// locale as under "C". The test sets the locale itself, for its own duration: the library never
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "sprout/ads/ad_script.h"
#include "sprout/ads/sdk_config.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/sprite_atlas.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/mobile_ads.h"
#include "sprout/platform/remote_config_manager.h"
#include "sprout/update/file_list.h"
#include "sprout/update/update_support.h"
#include "tools/sprout/publish.h"

namespace fs = std::filesystem;

namespace sprout {
namespace {

// ./dev setup generates it (see setup_locale in ./dev).
constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Sets the C and C++ global locales and puts both back when it goes.
class ScopedGlobalLocale {
 public:
  // Both current locales are saved in the initialisers, before the body changes anything. The C
  // name is copied into a string because a later setlocale call may overwrite the buffer it
  // returned.
  explicit ScopedGlobalLocale(const char* name)
      : c_(std::setlocale(LC_ALL, nullptr)), cpp_(std::locale()) {
    // An unknown name makes std::locale throw std::runtime_error, so the test checks
    // LocaleAvailable first.
    std::locale::global(std::locale(name));  // sets the C locale too
  }
  ~ScopedGlobalLocale() {
    // The order matters: installing a named C++ locale also sets the C one, so the saved C name
    // has to be put back last.
    std::locale::global(cpp_);
    std::setlocale(LC_ALL, c_.c_str());
  }
  ScopedGlobalLocale(const ScopedGlobalLocale&) = delete;
  ScopedGlobalLocale& operator=(const ScopedGlobalLocale&) = delete;

 private:
  std::string c_;
  std::locale cpp_;
};

// Only constructs the locale and lets it go; the global one stays as it was. The constructor
// throws std::runtime_error when the system has no locale of that name.
bool LocaleAvailable(const char* name) {
  try {
    std::locale l(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The readers below feed fixed input through the library and append what came back to one
// transcript, so two runs under different locales can be compared as text. An ASSERT in a reader
// leaves only that reader; Transcript goes on with the next one.
class LocaleTest : public engine::testing::EngineTest {
 protected:
  // Integers arrive here too, converted to double. to_chars writes the shortest text that reads
  // back as the same value, so a float shows its widened digits: a third is 0.3333333432674408.
  void Line(const std::string& what, double v) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v);  // the test's own text is locale-free too
    transcript_ += what + " = " + std::string(b, r.ptr) + "\n";
  }
  void Line(const std::string& what, const std::string& v) {
    transcript_ += what + " = " + v + "\n";
  }

  void ReadConfig() {
    AppConst::SetConfig(R"({"wrapVersion": 7, "resVersion": 3, "timeOut": 12, "eventLevel": 2,
        "downloadStartsPerFrame": 4, "subappName": ["puzzle"], "subappVersion": [5]})");
    const auto& c = AppConst::config();
    // Packs four fields into separate digit ranges, so a wrong one shows in the number: 7, 3, 12
    // and 2 give 7031202.
    Line("config", c.wrapVersion * 1e6 + c.resVersion * 1e4 + c.timeOut * 100 + c.eventLevel);
    Line("config starts", AppConst::downloadStartsPerFrame());
    Line("config sub-app version", c.subappVersion.empty() ? -1 : c.subappVersion[0]);
  }

  void ReadAds() {
    std::string error;
    auto remotes = Remotes::FromJson(
        R"({"remote_config": {"BANNER_TIMER": 15, "INTERSTITIAL_REWARDED_TIMER": 7}})", &error);
    ASSERT_TRUE(remotes) << error;
    Line("banner timer", remotes->remote_config.BANNER_TIMER);
    Line("rewarded timer", remotes->remote_config.INTERSTITIAL_REWARDED_TIMER);
    auto vitials = Vitials::FromJson(
        R"({"vitial_phone": {"apps": [{"rank": 2, "frequency": 3, "app_name": "x"}]}})", &error);
    ASSERT_TRUE(vitials) << error;
    ASSERT_EQ(vitials->vitial_phone.apps.size(), 1u);
    // Rank 2 and frequency 3 make 23.
    Line("vitial",
         vitials->vitial_phone.apps[0].rank * 10 + vitials->vitial_phone.apps[0].frequency);

    auto script = AdScript::Parse(R"({"answerWithin": 2.5, "steps": [
        {"at": 1.25, "call": "ShowMoreGameBtn"}, {"after": 0.5, "tap": "moregame"},
        {"after": 0.75, "wait": "moregame_icons", "count": 2, "within": 12.5}]})",
                                  &error);
    ASSERT_TRUE(script) << error;
    Line("script answer within", script->answerWithin);
    // Seconds are scaled by 1000 so that a lost fraction moves the sum: an `at` of 1.25 adds 1250,
    // but 1000 if parsing stopped at the dot.
    for (const auto& s : script->steps) Line("script step", s.at * 1000 + s.within);

    host::MobileAds::Settings settings;
    ASSERT_TRUE(host::MobileAds::ParseSettings(
        R"({"initLatency": 1.5, "defaults": {"loads": "rate:0.25", "loadLatency": 0.125,
            "onScreen": 2.5}})",
        &settings, &error))
        << error;
    Line("ads init latency", settings.initLatency);
    Line("ads load latency", settings.defaults.loadLatency);
    Line("ads on screen", settings.defaults.onScreen);
    Line("ads loads", settings.defaults.loads.empty() ? "" : settings.defaults.loads[0]);
    // "0,25" is a valid number to a parser that follows the comma locale, so the refusal has to
    // hold in both runs. This comes after the lines above because it parses into the same
    // settings.
    Line("ads bad rate refused", host::MobileAds::ParseSettings(
                                     R"({"defaults": {"loads": "rate:0,25"}})", &settings, &error)
                                     ? "no"
                                     : "yes");
  }

  void ReadRemoteConfig() {
    std::string error;
    auto common = CommonKey::FromJson(
        R"({"CloseBtns": [{"closeBtnColor": "#fff", "closeBtnScale": 1.25},
                          {"closeBtnColor": "#000", "closeBtnScale": 0.8}]})",
        &error);
    ASSERT_TRUE(common) << error;
    for (const auto& b : common->CloseBtns) Line("close " + b.closeBtnColor, b.closeBtnScale);
    Line("fetch time", RemoteConfigManager::FormatFetchTime(1714745707000));
  }

  void ReadPrefs() {
    // The second run must not start from the values the first one saved.
    engine::PlayerPrefs::DeleteAll();
    engine::PlayerPrefs::SetFloat("third", 1.0f / 3.0f);
    engine::PlayerPrefs::SetFloat("big", 1234567.5f);
    engine::PlayerPrefs::SetInt("count", 1234567);
    ASSERT_TRUE(engine::PlayerPrefs::Save());
    // The file's raw text is recorded as well as the values read back: a writer and a reader that
    // both used commas would agree with each other and hide the mistake.
    Line("prefs file", ReadFile(engine::PlayerPrefs::FilePath()));
    // Copied before the reset, to configure the application with the same settings afterwards.
    engine::Application::Settings s = engine::Application::settings();
    engine::World::Reset();  // a new process reads the file again
    engine::Application::Configure(s);
    Line("prefs third", engine::PlayerPrefs::GetFloat("third"));
    Line("prefs big", engine::PlayerPrefs::GetFloat("big"));
    Line("prefs count", engine::PlayerPrefs::GetInt("count"));
  }

  void ReadAtlas() {
    std::string error;
    auto atlas = engine::SpriteAtlas::Parse(R"(<TextureAtlas imagePath="a.png">
        <SubTexture name="s" x="1.5" y="2" width="3.25" height="4"/></TextureAtlas>)",
                                            &error);
    ASSERT_TRUE(atlas) << error;
    ASSERT_EQ(atlas->frames.size(), 1u);
    const engine::Rect& r = atlas->frames[0].rect;
    // 1.5, 2, 3.25 and 4 give 1500000 + 20000 + 325 + 4 = 1520329, the number the test looks for.
    // Cut at the dots, the same frame would give 1020304.
    Line("atlas frame", r.x * 1e6 + r.y * 1e4 + r.width * 100 + r.height);
  }

  void ReadLists() {
    using namespace update_support;
    const std::string md5 = engine::Md5::OfBytes("x");
    auto zip = ParseZipDescription(md5 + "|1234567");
    Line("zip size", zip ? zip->size : -1);
    // 1.234.567 is how a German locale groups 1234567; a size written that way must be refused.
    Line("zip grouped refused", ParseZipDescription(md5 + "|1.234.567") ? "no" : "yes");
    ListNames old = ListNames::FromText("a/b.txt|" + md5 + "\n");
    FileList list(dataDir.string());
    auto refused = list.Add("a/b.txt|" + md5, old);
    // A refusal is recorded as its reason; the first entry is read only when Add accepted the
    // line.
    Line("list", refused ? *refused : list.name(0) + " " + list.digest(0));
  }

  void Publish(const fs::path& out) {
    const fs::path content = root / "content";
    WriteFile(content, "mainapp/mainapp/ui/a.assetpk", "AAA");
    WriteFile(content, "mainapp/bytes/GameLogic.module.bytes", "module");
    WriteFile(content, "puzzle/puzzle/p.assetpk", "ppp");
    tools::PublishOptions o;
    o.content = content;
    o.out = out;
    // Four digits, so that a locale's thousands separator would show in the output as 1.234.
    o.version = 1234;
    o.builtIn = {"puzzle"};
    o.updateMode = true;
    o.timeOut = 12;
    o.quiet = true;
    tools::PublishReport report;
    std::string error;
    ASSERT_TRUE(tools::Publish(o, &report, &error)) << error;
    std::vector<fs::path> files;  // sorted: the two runs write to different folders
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      const std::string bytes = ReadFile(f);
      // Relative to `out`, which differs between the runs; a full path would make the transcripts
      // differ.
      const std::string rel = fs::relative(f, out).string();
      // Texts whole, so a difference shows; zips by digest.
      Line("published " + rel, rel.ends_with(".zip") ? engine::Md5::OfBytes(bytes) : bytes);
    }
  }

  // Everything above, in one text.
  std::string Transcript(const std::string& run) {
    // The result is returned as a copy, so clearing here for the second run leaves the first run's
    // text intact.
    transcript_.clear();
    ReadConfig();
    ReadAds();
    ReadRemoteConfig();
    ReadPrefs();
    ReadAtlas();
    ReadLists();
    Publish(root / ("out-" + run));
    return transcript_;
  }

  std::string transcript_;
};

// Takes a reference transcript under the starting "C" locale, repeats the same work under the
// comma locale and expects equal text. The final checks look for known values in the reference,
// since two transcripts lacking them would be equal too.
TEST_F(LocaleTest, ParsingAndPublishingIgnoreACommaDecimalLocale) {
  // Missing only when ./dev setup did not run: fail, never pass without having tried.
  ASSERT_TRUE(LocaleAvailable(kCommaLocale))
      << "the locale " << kCommaLocale << " is missing: run ./dev setup (as root)";
  const std::string classic = Transcript("C");
  // Stops if a reader failed in the reference run: two transcripts cut short at the same place
  // would compare equal.
  ASSERT_FALSE(HasFailure());
  std::string comma;
  {
    // The inner scope ends before the checks below, so they run with the locale restored; a failed
    // ASSERT inside it restores the locale as well.
    ScopedGlobalLocale scoped(kCommaLocale);
    // The trap is set: the C library and streams now write "0,5".
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    comma = Transcript("de");
  }
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C") << "the test restores the locale";
  EXPECT_EQ(comma, classic);
  // The transcript really holds fractions, so a comma would have shown.
  EXPECT_NE(classic.find("prefs third = 0.3333333"), std::string::npos) << classic;
  EXPECT_NE(classic.find("close #fff = 1.25"), std::string::npos) << classic;
  EXPECT_NE(classic.find("ads bad rate refused = yes"), std::string::npos) << classic;
  EXPECT_NE(classic.find("atlas frame = 1520329"), std::string::npos) << classic;
}

}  // namespace
}  // namespace sprout
