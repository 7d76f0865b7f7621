/*
 * Runs SDKManager's media queue against scripted web answers and real files in a data directory. A
 * test fills moregameList and vitialList, then calls AddMoregameIconAndVitial, which turns the
 * missing files into DownloadList entries. Where transfers matter it next starts the DownloadMedia
 * coroutine and runs frames until a log line appears or a set time has passed. Results are read
 * back from the list entries' flags, the files, the analytics events, the logs and the recorded
 * requests. The lists must be set before the queue is built, and the queue built before the
 * coroutine starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sprout/ads/media_file_handler.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/platform/analytics_manager.h"

namespace fs = std::filesystem;

namespace sprout {
namespace {

using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

// The pattern depends only on the size, so two calls with the same size can be compared byte for
// byte after a download. The value wraps at 256: element 37 gets 259, stored as 3.
std::string Png(int w, int h) {
  engine::Texture2D t(w, h, engine::TextureFormat::RGBA32, false);
  for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = std::uint8_t(i * 7);
  return engine::EncodeToPNG(t);
}

// Pass a one-character n: Queue() reads back only the character before the dot.
MoregameStruct Icon(const std::string& n) {
  MoregameStruct m;
  m.store_id = "com.game" + n;
  m.icon_name = "moregame_" + n + ".png";
  m.icon = "https://media.test/icons/moregame_" + n + ".png";
  return m;
}

// video_name and image_name are left unset on purpose; AddMoregameIconAndVitial derives them from
// the two addresses. The rank ends up in the analytics name, as in "promo1-rank4".
VitialStruct Promo(const std::string& n, int rank = 1) {
  VitialStruct v;
  v.store_id = "com.promo" + n;
  v.rank = rank;
  v.frequency = 3;
  v.video_download_url = "https://media.test/vitial/promo" + n + ".mp4";
  v.image_download_url = "https://media.test/vitial/promo" + n + ".png";
  return v;
}

// Holds the simulated device and the manager under test. The tests reach the queue's state
// directly through m, so they depend on its public fields as well as its methods.
class MediaQueueTest : public engine::testing::EngineTest {
 public:
  // Must leave a complete fresh start, because the table test calls it again for each row on top
  // of the call gtest makes.
  void SetUp() override {
    EngineTest::SetUp();
    ClearLogs();  // a table of cases starts over within one test
    FakeWeb::Install();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    engine::Application::settings().version = "1.3.0";
    // Kept as a member so a test can still change the device's settings after it has become the
    // current activity.
    activity = std::make_shared<host::DesktopActivity>();
    // Plenty of room, so the low disk stop stays out of the way; the test for that stop lowers
    // this to 50.
    activity->settings.freeDiskSpaceMB = 1000;
    host::AndroidActivity::SetCurrent(activity);
    SDKManager::adNetworkFactory() = nullptr;
    m = SDKManager::Instance();
    // The directories Init makes, without its configuration download.
    for (const char* d : {"sdk/moregame", "sdk/vitial"}) fs::create_directories(dataDir / d);
  }

  // The queue as short names: "video 1", "image 1", "icon 1".
  std::vector<std::string> Queue() const {
    std::vector<std::string> out;
    for (const DownloadStruct& d : m->DownloadList) {
      std::string file = fs::path(d.path).filename().string();
      // Takes the one character before the first dot: "promo2.mp4" and "moregame_2.png" both give
      // "2". The name needs a dot with a character in front of it, and "promo12.mp4" would also
      // read as "2".
      std::string n(1, file[file.find('.') - 1]);
      // The type decides first, since icons and promotion images both end in ".png"; the ending
      // only separates a promotion's video from its image.
      out.push_back(d.type == DownloadType::Moregame ? "icon " + n
                    : file.ends_with(".mp4")         ? "video " + n
                                                     : "image " + n);
      // Checked in here so that every test that reads the queue also proves each file is bound for
      // the folder of its type.
      EXPECT_EQ(fs::path(d.path).parent_path(),
                dataDir / "sdk" / (d.type == DownloadType::Moregame ? "moregame" : "vitial"));
    }
    return out;
  }
  // Events in the order they were sent, as "event name". The result of Find is dereferenced at
  // once, so this suits only events that carry a "name" parameter.
  std::vector<std::string> SentNames() const {
    std::vector<std::string> out;
    for (const auto& e : AnalyticsManager::eventList())
      out.push_back(e.eventName + " " + *e.param.Find("name"));
    return out;
  }
  // The one-byte default is enough for a promotion file to count as present. An icon needs real
  // PNG bytes, because it is expected to have a sprite once its file is found.
  void Present(const std::string& folder, const std::string& name, const std::string& bytes = "x") {
    WriteFile(dataDir / "sdk" / folder, name, bytes);
  }
  // Icons are 4x4 and promotion images 8x6, so a picture stored under the wrong entry would show
  // in its size or bytes.
  void ServeAll() {
    for (std::string n : {"1", "2", "3", "4"}) {
      FakeWeb::Respond("https://media.test/icons/moregame_" + n + ".png",
                       FakeResponse::Ok(Png(4, 4)));
      FakeWeb::Respond("https://media.test/vitial/promo" + n + ".mp4",
                       FakeResponse::Ok("mp4 " + n));
      FakeWeb::Respond("https://media.test/vitial/promo" + n + ".png", FakeResponse::Ok(Png(8, 6)));
    }
  }

  std::shared_ptr<host::DesktopActivity> activity;
  SDKManager* m = nullptr;
};

// Each row gives the files on disk, the promotions and the expected order, always with icons 1 to
// 3 in the list. A promotion's missing files come first, video before image, then one icon takes
// its turn; icons still left follow after the last promotion.
TEST_F(MediaQueueTest, MissingFilesAreQueuedInPriorityOrder) {
  struct Case {
    std::string title;
    std::function<void(MediaQueueTest&)> disk;  // files already present
    std::vector<VitialStruct> promos;
    std::vector<std::string> queue;
  };
  const std::vector<Case> cases = {
      {"two promotions and three icons missing",
       nullptr,
       {Promo("1"), Promo("2")},
       {"video 1", "image 1", "icon 1", "video 2", "image 2", "icon 2", "icon 3"}},
      // The second promotion passes with the counter still 1: one more icon. The last icon still
      // comes, after every promotion file, instead of never.
      {"one promotion missing, one present",
       [](MediaQueueTest& t) {
         t.Present("vitial", "promo2.mp4"), t.Present("vitial", "promo2.png");
       },
       {Promo("1"), Promo("2")},
       {"video 1", "image 1", "icon 1", "icon 2", "icon 3"}},
      {"no promotion missing: only icons",
       [](MediaQueueTest& t) {
         t.Present("vitial", "promo1.mp4"), t.Present("vitial", "promo1.png");
       },
       {Promo("1")},
       {"icon 1", "icon 2", "icon 3"}},
      {"a present promotion between two missing ones",
       [](MediaQueueTest& t) {
         // Promotion 2 adds no file of its own, yet its turn still brings icon 2, which is why
         // that icon stands before video 3.
         t.Present("vitial", "promo2.mp4"), t.Present("vitial", "promo2.png");
       },
       {Promo("1"), Promo("2"), Promo("3")},
       {"video 1", "image 1", "icon 1", "icon 2", "video 3", "image 3", "icon 3"}},
      {"only the image missing",
       [](MediaQueueTest& t) { t.Present("vitial", "promo1.mp4"); },
       {Promo("1"), Promo("2")},
       {"image 1", "icon 1", "video 2", "image 2", "icon 2", "icon 3"}},
      {"an icon already on disk",
       [](MediaQueueTest& t) { t.Present("moregame", "moregame_2.png", Png(4, 4)); },
       {Promo("1"), Promo("2")},
       {"video 1", "image 1", "icon 1", "video 2", "image 2", "icon 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Files and logs of the previous row must be gone: the row before the fourth puts promo1.mp4
    // on disk, and the fourth expects it to be missing.
    SetUp();
    // The first row has no disk step, and calling an empty std::function throws.
    if (c.disk) c.disk(*this);
    m->moregameList = std::vector<MoregameStruct>{Icon("1"), Icon("2"), Icon("3")};
    m->vitialList = c.promos;
    m->AddMoregameIconAndVitial();
    EXPECT_EQ(Queue(), c.queue);
    for (std::size_t i = 0; i < c.promos.size(); ++i) {
      // Read from the manager's list, not from c.promos: the row keeps its own copy, which the
      // queue never fills in.
      const VitialStruct& v = (*m->vitialList)[i];
      EXPECT_EQ(v.video_name, "promo" + std::to_string(i + 1) + ".mp4");
      EXPECT_EQ(v.image_name, "promo" + std::to_string(i + 1) + ".png");
      // Compared with the disk itself, so rows need no extra column for the expected flags.
      EXPECT_EQ(v.video_exist, fs::exists(dataDir / "sdk/vitial" / v.video_name));
      EXPECT_EQ(v.image_exist, fs::exists(dataDir / "sdk/vitial" / v.image_name));
    }
    // A present icon is loaded while the queue is being built, before any download runs; a missing
    // one must still have no sprite.
    for (const MoregameStruct& icon : *m->moregameList)
      EXPECT_EQ(icon.sprite != nullptr, fs::exists(dataDir / "sdk/moregame" / icon.icon_name))
          << icon.icon_name;
  }
}

// Covers two reasons to leave a file out: its app is installed, or an earlier entry already queued
// the same video.
TEST_F(MediaQueueTest, InstalledAppsAndSharedVideosAreNotQueuedTwice) {
  activity->settings.installedPackages = {"com.promo1", "com.game2"};
  m->appInstallList = {"com.promo1", "com.game2"};
  VitialStruct shared = Promo("3");
  // Promotion 3 keeps its own image but points at promotion 2's video, so both entries lead to the
  // one file promo2.mp4.
  shared.video_download_url = Promo("2").video_download_url;
  m->moregameList = std::vector<MoregameStruct>{Icon("1"), Icon("2")};
  m->vitialList = std::vector<VitialStruct>{Promo("1"), Promo("2"), shared};
  m->AddMoregameIconAndVitial();
  // Promotion 1 and icon 2 are installed and drop out. Promotion 2 gives video 2, image 2 and then
  // icon 1. Promotion 3 finds its video already queued and adds only image 3.
  EXPECT_EQ(Queue(), (std::vector<std::string>{"video 2", "image 2", "icon 1", "image 3"}));
  EXPECT_TRUE((*m->vitialList)[0].isInstall);
  EXPECT_TRUE((*m->moregameList)[1].isInstall);
  EXPECT_FALSE((*m->vitialList)[1].isInstall);
  EXPECT_LOGGED("IsAppInstall com.promo1");
  EXPECT_LOGGED("IsAppInstall com.game2");

  // When the shared video arrives only the first entry with it is marked.
  ServeAll();
  m->StartCoroutine(m->DownloadMedia(3));
  ASSERT_TRUE(RunUntil([this] { return HasLog("SDKManage Download finish"); }));
  EXPECT_TRUE((*m->vitialList)[1].video_exist);
  EXPECT_FALSE((*m->vitialList)[2].video_exist);
  EXPECT_TRUE((*m->vitialList)[2].image_exist);
}

// List entries come from outside the program, so a name has to be a plain file name and an address
// has to be http or https in any letter case. The test feeds refused forms of both, lets the queue
// run, and then searches the whole tree for stray files.
TEST_F(MediaQueueTest, NamesAndAddressesFromTheDocumentCannotReachOutsideTheMediaFolders) {
  // Targets a hostile name would reach if it got through: they must stay absent.
  const fs::path escapedIcon = dataDir / "sdk/evil.png", escapedData = dataDir / "evil.mp4";
  std::vector<MoregameStruct> icons;
  // Steps to a parent, an empty name, the two dot names, a subfolder, and a parent step written
  // with a backslash.
  for (const char* name : {"../evil.png", "", ".", "..", "sub/evil.png", "..\\evil.png"}) {
    MoregameStruct i = Icon("1");
    i.icon_name = name;
    icons.push_back(i);
  }
  MoregameStruct nul = Icon("2");
  // The explicit length 7 keeps the zero byte in the middle; built from the literal alone the
  // string would end after "a".
  nul.icon_name = std::string("a\0b.png", 7);
  icons.push_back(nul);
  MoregameStruct local = Icon("3");
  // The name is fine here; only the file address should cause the refusal.
  local.icon = "file://" + (root / "secret.png").string();
  icons.push_back(local);

  VitialStruct p1 = Promo("1");
  // The file name is the last part of the address: ".." for the video here, and nothing at all for
  // the image, whose address ends in a slash.
  p1.video_download_url = "https://media.test/vitial/..";
  p1.image_download_url = "https://media.test/vitial/";
  VitialStruct p2 = Promo("2");
  // One address with a file scheme and, below, a bare path with no scheme; neither may be read
  // from the local disk.
  p2.video_download_url = "file:///etc/passwd";
  p2.image_download_url = (root / "plain/path.png").string();
  VitialStruct p3 = Promo("3");
  p3.video_download_url = "HTTPS://media.test/vitial/promo3.mp4";  // any case is still the network
  m->moregameList = icons;
  m->vitialList = std::vector<VitialStruct>{p1, p2, p3};
  m->AddMoregameIconAndVitial();

  EXPECT_EQ(Queue(), (std::vector<std::string>{"video 3", "image 3"}));
  // A refused address leaves the name empty, so later code has no file name to act on.
  EXPECT_EQ((*m->vitialList)[0].video_name, "");
  EXPECT_EQ((*m->vitialList)[1].video_name, "");
  int warnings = 0;
  for (const auto& l : logs())
    warnings += l.type == engine::LogType::Warning && l.text.starts_with("SDKManage refused");
  // One warning per refusal: six bad names, the zero byte name and the file address make 8 icons;
  // promotions 1 and 2 add two addresses each.
  EXPECT_EQ(warnings, 8 + 4);
  // Any address now answers with success, so an entry that slipped through would show up as an
  // extra request or file instead of failing quietly.
  FakeWeb::SetDefault(FakeResponse::Ok("payload"));
  m->StartCoroutine(m->DownloadMedia(1));
  ASSERT_TRUE(RunUntil([this] { return HasLog("SDKManage Download finish"); }));
  EXPECT_EQ(FakeWeb::requests().size(), 2u);
  EXPECT_FALSE(fs::exists(escapedIcon));
  EXPECT_FALSE(fs::exists(escapedData));
  // Searches from root, above the data directory, so a file that escaped upwards is found too.
  // Apart from the vitial folder only the preferences file may exist.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    EXPECT_TRUE(engine::IsInside(dataDir / "sdk/vitial", e.path()) ||
                e.path().filename() == "prefs.json")
        << e.path();
  }
}

// Follows one promotion and one icon through to the end. The exact event list also shows that a
// start is reported before its success, and that the icon sends no event.
TEST_F(MediaQueueTest, FilesArriveOneAtATimeWithTheirReports) {
  ServeAll();
  m->moregameList = std::vector<MoregameStruct>{Icon("1")};
  m->vitialList = std::vector<VitialStruct>{Promo("1", 4)};
  m->AddMoregameIconAndVitial();
  m->StartCoroutine(m->DownloadMedia(3));
  ASSERT_TRUE(RunUntil([this] { return HasLog("SDKManage Download finish"); }));
  EXPECT_EQ(SentNames(), (std::vector<std::string>{
                             "tavo_vitial_video_download_start promo1-rank4",
                             "tavo_vitial_video_download_success promo1-rank4",
                             "tavo_vitial_image_download_start promo1-rank4",
                             "tavo_vitial_image_download_success promo1-rank4",
                         }));
  for (const auto& e : AnalyticsManager::eventList())
    EXPECT_EQ(*e.param.Find("ads_id"), m->tavo_ads_id);
  EXPECT_EQ(ReadFile(dataDir / "sdk/vitial/promo1.mp4"), "mp4 1");
  EXPECT_EQ(ReadFile(dataDir / "sdk/vitial/promo1.png"), Png(8, 6));
  EXPECT_TRUE((*m->vitialList)[0].video_exist);
  EXPECT_TRUE((*m->vitialList)[0].image_exist);
  EXPECT_EQ(m->downloadNum, 1);  // only images count
  // The sprite is set by the download itself, with no second call. The assertion stops the test
  // here because the next line dereferences the pointer.
  ASSERT_NE((*m->moregameList)[0].sprite, nullptr);
  EXPECT_EQ((*m->moregameList)[0].sprite->rect.width, 4);
  EXPECT_TRUE(m->DownloadList.empty());
  EXPECT_LOGGED("SDKManage Download success:" + (dataDir / "sdk/vitial/promo1.mp4").string());
  // Nothing but the finished files: no temporary file is left beside them.
  int files = 0;
  // Three files are expected: promo1.mp4, promo1.png and moregame_1.png.
  for (const auto& e : fs::recursive_directory_iterator(dataDir / "sdk"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 3);
}

// Checks the retry timetable by counting requests. Counted from the end of the first pass,
// attempts fall at about 0.1 s, 60.1 s and 120.1 s.
TEST_F(MediaQueueTest, AlwaysFailingServerIsRetriedAfterATenthOfASecondThenEveryMinute) {
  FakeWeb::SetDefault(FakeResponse::Status(503));
  m->moregameList = std::vector<MoregameStruct>{};
  m->vitialList = std::vector<VitialStruct>{Promo("1")};
  m->AddMoregameIconAndVitial();
  // The argument is the number of attempts a file gets in the first pass; the passes after it make
  // one attempt per file.
  m->StartCoroutine(m->DownloadMedia(3));
  const std::string video = Promo("1").video_download_url, image = Promo("1").image_download_url;
  // Goes frame by frame to stop right at the image's third failure, before the 0.1 s retry can add
  // a fourth request. The image comes after the video, so the video's attempts are over by then.
  // The cap of 100 frames keeps a broken queue from hanging the test.
  for (int i = 0; i < 100 && CountLog("SDKManage Download fail:" + image) < 3; ++i) RunFrames(1);
  // First pass: three attempts each, in order.
  EXPECT_EQ(FakeWeb::CountRequests(video), 3);
  EXPECT_EQ(FakeWeb::CountRequests(image), 3);
  EXPECT_EQ(CountLog("SDKManage Download fail:" + video), 3);
  // A failed entry is marked and stays in the list, which is how later passes find it.
  EXPECT_TRUE(m->DownloadList.front().failFlag);
  RunFor(0.2);
  // After 0.1 s: one attempt each.
  EXPECT_EQ(FakeWeb::CountRequests(video), 4);
  EXPECT_EQ(FakeWeb::CountRequests(image), 4);
  EXPECT_FLOAT_EQ(m->failDelay, 60.0f);
  // About 59.7 s have passed after this, just short of the next pass; the further second below
  // crosses it.
  RunFor(59.5);
  EXPECT_EQ(FakeWeb::CountRequests(video), 4);
  RunFor(1);
  EXPECT_EQ(FakeWeb::CountRequests(video), 5);
  EXPECT_EQ(FakeWeb::CountRequests(image), 5);
  RunFor(60);
  EXPECT_EQ(FakeWeb::CountRequests(video), 6);
  // Failed bodies never become files.
  EXPECT_FALSE(fs::exists(dataDir / "sdk/vitial/promo1.mp4"));
  // Both entries are still waiting, so failures never use up the queue.
  EXPECT_EQ(m->DownloadList.size(), 2u);
}

// With canDownloadTavo off the queue may finish three images and must then wait until the switch
// is turned on.
TEST_F(MediaQueueTest, ThePauseSwitchHoldsTheQueueAfterThreeImages) {
  ServeAll();
  m->canDownloadTavo = false;
  m->moregameList = std::vector<MoregameStruct>{};
  m->vitialList = std::vector<VitialStruct>{Promo("1"), Promo("2"), Promo("3"), Promo("4")};
  // The videos are already there, so the queue holds just the four images, the files that
  // downloadNum counts.
  for (std::string n : {"1", "2", "3", "4"}) Present("vitial", "promo" + n + ".mp4");
  m->AddMoregameIconAndVitial();
  ASSERT_EQ(m->DownloadList.size(), 4u);
  m->StartCoroutine(m->DownloadMedia(3));
  // Far longer than four local downloads need, so a missing fourth file means a held queue and not
  // a slow one.
  RunFor(10);
  EXPECT_EQ(m->downloadNum, 3);
  EXPECT_FALSE(fs::exists(dataDir / "sdk/vitial/promo4.png"));
  // The fourth start is reported before the pause; the file waits.
  EXPECT_EQ(SentNames().back(), "tavo_vitial_image_download_start promo4-rank1");
  EXPECT_EQ(FakeWeb::CountRequests(Promo("4").image_download_url), 0);
  m->canDownloadTavo = true;
  // The same coroutine has to notice the switch by itself within this time; nothing restarts it.
  RunFor(1.1);
  EXPECT_TRUE(fs::exists(dataDir / "sdk/vitial/promo4.png"));
  EXPECT_EQ(m->downloadNum, 4);
}

// With 50 MB free the file in hand is still completed, then the queue stops without reporting a
// finish.
TEST_F(MediaQueueTest, LowDiskSpaceStopsTheQueueAfterTheCurrentFile) {
  ServeAll();
  activity->settings.freeDiskSpaceMB = 50;
  m->moregameList = std::vector<MoregameStruct>{Icon("1")};
  m->vitialList = std::vector<VitialStruct>{Promo("1")};
  m->AddMoregameIconAndVitial();
  m->StartCoroutine(m->DownloadMedia(3));
  // Runs for a fixed time because the finish line that other tests wait for must not appear here.
  RunFor(5);
  EXPECT_TRUE(fs::exists(dataDir / "sdk/vitial/promo1.mp4"));
  EXPECT_FALSE(fs::exists(dataDir / "sdk/vitial/promo1.png"));
  // Three files were queued and the video is done, so the image and the icon are left.
  EXPECT_EQ(m->DownloadList.size(), 2u);
  EXPECT_FALSE(HasLog("SDKManage Download finish"));
  EXPECT_EQ(FakeWeb::requests().size(), 1u);
}

// The second argument of LoadSprite decides whether the pixels are given up after loading: true
// yields a texture that is not readable, false keeps it readable.
TEST_F(MediaQueueTest, LoadSpriteDecodesPicturesAndDropsMediaFilesThatAreNotPictures) {
  EXPECT_EQ(m->LoadSprite((dataDir / "sdk/moregame/none.png").string(), true), nullptr);

  const fs::path good = WriteFile(dataDir / "sdk/moregame", "good.png", Png(6, 4));
  auto sprite = m->LoadSprite(good.string(), true);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->rect.width, 6);
  EXPECT_EQ(sprite->rect.height, 4);
  EXPECT_FLOAT_EQ(sprite->normalizedPivot().x, 0.5f);
  EXPECT_FLOAT_EQ(sprite->normalizedPivot().y, 0.5f);
  EXPECT_FALSE(sprite->texture->isReadable);
  EXPECT_FALSE(sprite->texture->mipmaps);
  EXPECT_TRUE(m->LoadSprite(good.string(), false)->texture->isReadable);

  // A broken media file goes, so the next run fetches it again; anyone else's file stays.
  const fs::path broken = WriteFile(dataDir / "sdk/vitial", "promo1.png", "<html>not found</html>");
  // Lies outside the media folders, so a failed load must not delete it even though it is no
  // picture either.
  const fs::path other = WriteFile(dataDir, "notes.txt", "keep me");
  EXPECT_EQ(m->LoadSprite(broken.string(), true), nullptr);
  EXPECT_FALSE(fs::exists(broken));
  EXPECT_EQ(m->LoadSprite(other.string(), true), nullptr);
  EXPECT_TRUE(fs::exists(other));
  // The text of this path begins with the vitial folder, but the two parent steps lead back to
  // notes.txt in the data directory. Deleting has to be decided on the resolved path, not on the
  // prefix.
  EXPECT_EQ(m->LoadSprite((dataDir / "sdk/vitial/../../notes.txt").string(), true), nullptr);
  EXPECT_TRUE(fs::exists(other));
}

// Uses the file handler directly for the size limit, then the whole queue for a dropped
// connection. In both cases only a complete body may appear under the target name.
TEST_F(MediaQueueTest, ABodyOverTheLimitOrCutShortNeverSitsUnderTheRealName) {
  // Over the limit (a small one here; the queue's is 64 MiB): refused, the old file kept.
  const fs::path target = WriteFile(dataDir / "sdk/vitial", "big.mp4", "old");
  // The 4096 byte limit falls inside the fifth chunk of 1000, so the body is too long without any
  // single chunk being so.
  FakeResponse big = FakeResponse::Ok(std::string(5000, 'b'));
  big.chunkSize = 1000;
  FakeWeb::Respond("https://media.test/big.mp4", big);
  auto handler = std::make_shared<MediaFileHandler>(target, 4096);
  ASSERT_TRUE(handler->Open());
  auto req = engine::WebRequest::Get("https://media.test/big.mp4");
  req->SetDownloadHandler(handler);
  req->SendWebRequest();
  ASSERT_TRUE(RunUntil([&] { return req->isDone(); }));
  EXPECT_EQ(req->result(), engine::WebRequest::Result::DataProcessingError);
  // Committing after a failed transfer must report failure and leave the earlier file's content as
  // it was.
  EXPECT_FALSE(handler->Commit());
  EXPECT_EQ(ReadFile(target), "old");

  // A connection that drops mid-body through the queue: no file, no temporary left.
  FakeWeb::Uninstall();
  engine::testing::LoopbackServer server;
  server.Get("/vitial/cut.mp4",
             [](const engine::testing::LoopbackRequest&, engine::testing::LoopbackResponse& res) {
               // Announces 1 MiB but delivers 300000 bytes: chunks at offsets 0, 100000 and
               // 200000, then an empty string that ends the stream early.
               res.streamLength = 1 << 20;
               res.stream = [](std::uint64_t offset) {
                 return offset < 300000 ? std::string(100000, 'c') : std::string();
               };
             });
  VitialStruct v = Promo("1");
  v.video_download_url = server.url("/vitial/cut.mp4");
  v.image_download_url = server.url("/vitial/missing.png");
  m->moregameList = std::vector<MoregameStruct>{};
  m->vitialList = std::vector<VitialStruct>{v};
  m->AddMoregameIconAndVitial();
  m->StartCoroutine(m->DownloadMedia(1));
  const std::string failed = "SDKManage Download fail:" + server.url("/vitial/cut.mp4");
  ASSERT_TRUE(RunUntil([&] { return CountLog(failed) == 1; }, 30));
  // Compares only the beginning of the name, so a temporary file that adds an ending to "cut.mp4"
  // is caught as well.
  for (const auto& e : fs::directory_iterator(dataDir / "sdk/vitial"))
    EXPECT_FALSE(e.path().filename().string().starts_with("cut.mp4"))
        << "left behind: " << e.path();
}

TEST_F(MediaQueueTest, TheQueueRefusesAPromotionVideoAnnouncedOver64MiB) {
  // The queue's own ceiling, not a test's: a video announced one byte over 64 MiB is refused
  // before its body is read, and nothing is written.
  FakeWeb::Uninstall();
  engine::testing::LoopbackServer server;
  // Remembers the last offset the server was asked for, which shows how far the body got. Atomic,
  // so the handler and the test may use it from different threads.
  std::atomic<std::uint64_t> served{0};
  server.Get("/vitial/huge.mp4", [&served](const engine::testing::LoopbackRequest&,
                                           engine::testing::LoopbackResponse& res) {
    // 64 x 1048576 + 1 = 67108865, the smallest length over the limit.
    res.streamLength = (std::uint64_t(64) << 20) + 1;
    res.stream = [&served](std::uint64_t offset) {
      served = offset;
      return std::string(65536, 'h');
    };
  });
  VitialStruct v = Promo("1");
  v.video_download_url = server.url("/vitial/huge.mp4");
  v.image_download_url = server.url("/vitial/missing.png");
  m->moregameList = std::vector<MoregameStruct>{};
  m->vitialList = std::vector<VitialStruct>{v};
  m->AddMoregameIconAndVitial();
  m->StartCoroutine(m->DownloadMedia(1));
  const std::string failed = "SDKManage Download fail:" + server.url("/vitial/huge.mp4");
  ASSERT_TRUE(RunUntil([&] { return CountLog(failed) == 1; }, 30));
  // A failure alone could have another cause, so the log must also name the announced size and the
  // limit.
  bool namedTheLimit = false;
  for (const std::string& line : LogTexts())
    namedTheLimit |=
        line.find("67108865 bytes announced, the limit is 67108864") != std::string::npos;
  EXPECT_TRUE(namedTheLimit);
  // Not compared with zero, because some chunks can leave the server before the client closes the
  // connection; a quarter of the full size leaves room for that.
  EXPECT_LT(served.load(), std::uint64_t(16) << 20);  // refused long before the body was read
  for (const auto& e : fs::directory_iterator(dataDir / "sdk/vitial"))
    EXPECT_FALSE(e.path().filename().string().starts_with("huge.mp4")) << e.path();
}

}  // namespace
}  // namespace sprout
