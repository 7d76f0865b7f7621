/*
 * Checks the audio manager by advancing game time in fixed frames, so that playback positions and
 * object lifetimes can be compared with known clip lengths. Two registered clips cover the
 * immediate path through Resources. Other tests build bundles from generated WAV data in the data
 * directory and run a frame or two for the load to finish. Sounds are observed as children of the
 * manager's object, music through its source, and failed lookups through the log.
 */
#include "sprout/assets/audio_manager.h"

#include <gtest/gtest.h>

#include "sprout/assets/asset_bundle_manager.h"
#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using sprout::engine::AudioClip;

// A mono 16-bit WAV of `seconds` at 100 Hz.
std::string Wav(float seconds) {
  // Two bytes per sample: 0.5 s makes 50 samples and 100 bytes.
  std::string d(std::size_t(seconds * 100) * 2, '\0');
  std::string b = "RIFF";
  // Appends the low n bytes of v, lowest first, as WAV headers require: put(200, 4) gives C8 00 00
  // 00.
  auto put = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
  };
  // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes less 8 is 36, plus the
  // samples.
  put(36 + std::uint32_t(d.size()), 4);
  b += "WAVEfmt ";
  // Chunk size 16, PCM, one channel, 100 samples and 200 bytes a second, 2 bytes a frame, 16 bits
  // a sample.
  put(16, 4), put(1, 2), put(1, 2), put(100, 4), put(200, 4), put(2, 2), put(16, 2);
  b += "data";
  put(std::uint32_t(d.size()), 4);
  return b + d;
}

class AudioManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    loading = AudioClip::Create("loading", 1000, 1, 100);  // 10 s
    button = AudioClip::Create("Button", 200, 1, 100);     // 2 s
    // Requests for these two names are met by Resources at once, so tests can check the result
    // without running a frame.
    engine::Resources::Register<AudioClip>("loading", loading);
    engine::Resources::Register<AudioClip>("Button", button);
  }
  // A bundle at `url` in the data directory holding the given clips (name, seconds).
  void AudioBundle(const std::string& url, std::vector<std::pair<std::string, float>> clips) {
    std::vector<authoring::AssetBundleBuilder::Source> src;
    for (auto& [name, s] : clips)
      src.push_back({name, WriteFile(root / "src" / url, name + ".wav", Wav(s))});
    auto bytes = authoring::AssetBundleBuilder::BuildBundle(fs::path(url).filename().string(), src);
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(engine::WriteFileAtomic(dataDir / url, *bytes));
  }
  AudioManager* A() { return AudioManager::Instance(); }
  std::shared_ptr<AudioClip> loading, button;
};

TEST_F(AudioManagerTest, CreationMakesALoopingSilentBackgroundChannel) {
  AudioManager* a = A();
  EXPECT_EQ(a->gameObject()->name, "[AudioManager]");
  ASSERT_TRUE(a->BgmAudioSource());
  EXPECT_TRUE(a->BgmAudioSource()->loop);
  EXPECT_FALSE(a->BgmAudioSource()->playOnAwake);
  EXPECT_FALSE(a->BgmAudioSource()->isPlaying());
  a->set_volume(0.25f);
  EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 0.25f);
  a->set_bgMusicVolume(0.5f);
  EXPECT_FLOAT_EQ(a->BgmAudioSource()->volume, 0.5f);
  EXPECT_EQ(AudioManager::BgmBundleUrl(0), "mainapp/mainapp_bgm.assetpk");
  EXPECT_EQ(AudioManager::BgmBundleUrl(3), "room3/room3_bgm.assetpk");
}

TEST_F(AudioManagerTest, MusicContinuesOrRestarts) {
  A()->PlayBgMusic("loading");
  auto* bg = A()->BgmAudioSource();
  EXPECT_TRUE(bg->isPlaying());
  EXPECT_EQ(bg->clip(), loading);
  RunFor(1.0);
  A()->PlayBgMusic("loading", 0, true);
  EXPECT_NEAR(bg->time(), 1.0f, 1e-3);  // unchanged
  A()->PlayBgMusic("loading", 0, false);
  EXPECT_NEAR(bg->time(), 0.0f, 1e-3);  // from the beginning
  EXPECT_TRUE(bg->isPlaying());
  A()->StopBgMusic();
  EXPECT_FALSE(bg->isPlaying());
  A()->PlayBgMusic("loading", 0, true);  // not playing: starts
  EXPECT_TRUE(bg->isPlaying());
}

TEST_F(AudioManagerTest, MusicFromTheLevelsBundle) {
  AudioBundle("room3/room3_bgm.assetpk", {{"theme", 3.0f}});
  A()->PlayBgMusic("theme", 3);
  RunFrames(2);
  auto* bg = A()->BgmAudioSource();
  ASSERT_TRUE(bg->clip());
  EXPECT_EQ(bg->clip()->name, "theme");
  EXPECT_TRUE(bg->isPlaying());
  A()->PlayBgMusic("theme", 3, true);  // the bundle is open: same clip, keeps playing
  RunFrames(1);
  EXPECT_TRUE(bg->isPlaying());

  A()->PlayBgMusic("nothing", 3);  // in the bundle? no
  A()->PlayBgMusic("theme", 7);    // no such bundle
  RunFrames(2);
  EXPECT_TRUE(HasLog("Sound not found: nothing"));
  EXPECT_TRUE(HasLog("Sound not found: theme"));
  // Both failures return before the source is touched, so the old clip stays.
  EXPECT_EQ(bg->clip()->name, "theme");
}

TEST_F(AudioManagerTest, SingleSoundsLiveForTheirClipsLength) {
  A()->PlayMusic_v417("Button");
  EXPECT_TRUE(A()->IsMusicPlaying("Button"));
  engine::GameObject* obj = A()->gameObject()->children().at(0);
  EXPECT_EQ(obj->name, "Button");
  EXPECT_TRUE(obj->GetComponent<engine::AudioSource>()->isPlaying());
  // 117 frames, just short of the clip's 2 s; the 3 frames run next reach 120 and DestroyAfter
  // removes the object.
  RunFor(1.95);  // frames of 1/60 s
  EXPECT_TRUE(A()->IsMusicPlaying("Button"));
  RunFor(0.05);  // 2 s in
  EXPECT_FALSE(A()->IsMusicPlaying("Button"));
  EXPECT_TRUE(A()->gameObject()->children().empty());
}

TEST_F(AudioManagerTest, CountedRepetitionsStartAfterTheDelayAndEndAfterTimesLengths) {
  // The lifetime is 0.5 + 3 * 2 = 6.5 s. The object exists from the call on, though its source is
  // silent for the first 30 frames.
  A()->PlayMusic_v417("Button", 3, 0.8f, 0.5f);
  engine::AudioSource* src =
      A()->gameObject()->children().at(0)->GetComponent<engine::AudioSource>();
  EXPECT_FLOAT_EQ(src->volume, 0.8f);
  EXPECT_TRUE(src->loop);
  RunFor(0.45);  // frames of 1/60 s
  EXPECT_FALSE(src->isPlaying());
  RunFor(0.05);  // 0.5 s in
  EXPECT_TRUE(src->isPlaying());
  RunFor(5.95);  // 6.45 s in
  EXPECT_TRUE(A()->IsMusicPlaying("Button"));
  EXPECT_TRUE(src->isPlaying());
  RunFor(0.05);  // 6.5 s
  EXPECT_FALSE(A()->IsMusicPlaying("Button"));
}

TEST_F(AudioManagerTest, EndlessSoundsAreNotStartedTwice) {
  A()->PlayMusic_v417("Button", -1);
  RunFor(5.0);
  A()->PlayMusic_v417("Button", -1);
  EXPECT_EQ(A()->gameObject()->children().size(), 1u);
  // The guard covers only negative times, so a single play of the same name gets a second object.
  A()->PlayMusic_v417("Button", 1);
  EXPECT_EQ(A()->gameObject()->children().size(), 2u);
  // Long past the single play's 2 s, so its child is gone and the play with times 0 brings the
  // count back to 2.
  RunFor(30.0);
  EXPECT_TRUE(A()->IsMusicPlaying("Button"));  // the endless one stays
  A()->PlayMusic_v417("Button", 0);            // times 0: endless too, but no guard
  EXPECT_EQ(A()->gameObject()->children().size(), 2u);
}

TEST_F(AudioManagerTest, StopMusicMatchesBySubstring) {
  auto big = AudioClip::Create("BigButtonSound", 1000, 1, 100);
  // Given as a clip, the sound skips the name lookup and its guard; the object takes the clip's
  // own name.
  A()->PlayMusic(big, -1);
  EXPECT_TRUE(A()->IsMusicPlaying("Button"));
  A()->StopMusic("Button");
  RunFrames(1);
  EXPECT_FALSE(A()->IsMusicPlaying("BigButtonSound"));
  A()->PlayMusic_v417("Button", -1);
  A()->PlayMusic(big, -1);
  // The Button object was created first and so comes first in the walk, which leaves
  // BigButtonSound.
  A()->StopMusic("Button");  // the first match only
  RunFrames(1);
  EXPECT_EQ(A()->gameObject()->children().size(), 1u);
  A()->StopMusic("nothing");  // no match: nothing happens
  RunFrames(1);
  EXPECT_EQ(A()->gameObject()->children().size(), 1u);
}

TEST_F(AudioManagerTest, StopAllKeepsTheMusicUnlessAsked) {
  A()->PlayBgMusic("loading");
  A()->PlayMusic_v417("Button", -1);
  A()->PlayMusic_v417("Button", 1);
  A()->gameObject()->children().at(0)->SetActive(false);  // inactive ones go too
  A()->StopAll(false);
  RunFrames(1);
  EXPECT_TRUE(A()->gameObject()->children().empty());
  EXPECT_TRUE(A()->BgmAudioSource()->isPlaying());
  // No children are left, so this call only stops the music, and that shows without running a
  // frame.
  A()->StopAll(true);
  EXPECT_FALSE(A()->BgmAudioSource()->isPlaying());
}

TEST_F(AudioManagerTest, PauseAndResumeEverySource) {
  A()->PlayBgMusic("loading");
  A()->PlayMusic_v417("Button", -1);
  auto* sound = A()->gameObject()->children().at(0)->GetComponent<engine::AudioSource>();
  RunFor(0.5);
  A()->PauseAll();
  EXPECT_FALSE(A()->BgmAudioSource()->isPlaying());
  EXPECT_FALSE(sound->isPlaying());
  // Game time passes while the sources are paused; the music position checked below is still the
  // 0.5 s reached before.
  RunFor(1.0);
  A()->ResumeAll();
  EXPECT_TRUE(A()->BgmAudioSource()->isPlaying());
  EXPECT_TRUE(sound->isPlaying());
  EXPECT_NEAR(A()->BgmAudioSource()->time(), 0.5f, 1e-3);
}

TEST_F(AudioManagerTest, SoundsComeFromTheMusicBundleUnderTheirRequestedName) {
  AudioBundle("mainapp/mainapp_music.assetpk", {{"sfx/Click", 0.5f}});
  // The request differs from the stored sfx/Click in folder and case, and the bundle still finds
  // it.
  A()->PlayMusic_v417("click");
  RunFrames(1);
  ASSERT_EQ(A()->gameObject()->children().size(), 1u);
  engine::GameObject* obj = A()->gameObject()->children().at(0);
  EXPECT_EQ(obj->name, "click");
  EXPECT_EQ(obj->GetComponent<engine::AudioSource>()->clip()->name, "click");  // renamed
  RunFor(0.5);
  EXPECT_FALSE(A()->IsMusicPlaying("click"));

  A()->PlayMusic_v417("missing");
  RunFrames(1);
  EXPECT_TRUE(HasLog("Sound not found: missing"));
  // The field is read on each request that goes to a bundle, so the next one uses the new value.
  // Here the load itself fails and GetSoundClip logs, whereas for the missing asset above
  // PlayMusic_v417 did.
  A()->musicBundle = "mainapp/none.assetpk";
  A()->PlayMusic_v417("other");
  RunFrames(1);
  EXPECT_TRUE(HasLog("Sound not found: other"));
  EXPECT_TRUE(A()->gameObject()->children().empty());
}

}  // namespace
}  // namespace sprout
