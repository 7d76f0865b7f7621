/*
 * Checks how sound data is decoded, how clips made in memory hold samples, and how sources play
 * clips. The WAV tests assemble their input byte by byte, pass it to AudioClip::Decode and compare
 * the format and first sample that come back; the Ogg test reads a file from testdata instead. The
 * source tests put a created clip on a new component and step time with RunFor, so a position can
 * be compared with a value worked out by hand.
 */
#include "sprout/engine/media/audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// Low byte first, the order RIFF files use: 0x1234 is appended as 34 12.
void Put16(std::string& s, std::uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A WAV file: `format` 1 (PCM) or 3 (float), the given samples already encoded.
std::string Wav(int format, int channels, int rate, int bits, const std::string& data,
                bool extraChunk = false) {
  // The payload comes to 16 bytes. Byte rate and block align are derived from the other arguments,
  // so 16-bit stereo at 44100 Hz gives 176400 and 4, and a test that wants them inconsistent has
  // to patch the finished bytes.
  std::string fmt;
  Put16(fmt, std::uint16_t(format));
  Put16(fmt, std::uint16_t(channels));
  Put32(fmt, std::uint32_t(rate));
  Put32(fmt, std::uint32_t(rate * channels * bits / 8));
  Put16(fmt, std::uint16_t(channels * bits / 8));
  Put16(fmt, std::uint16_t(bits));
  std::string body = "WAVEfmt ";
  Put32(body, std::uint32_t(fmt.size()));
  body += fmt;
  // The declared length stays 3 although four bytes follow. A decoder that steps by the length
  // alone would land on the padding byte and miss the data chunk.
  if (extraChunk) {
    body += "LIST";
    Put32(body, 3);
    body += "abc";
    body += '\0';  // odd-sized chunks are padded
  }
  body += "data";
  Put32(body, std::uint32_t(data.size()));
  body += data;
  std::string out = "RIFF";
  // The RIFF size counts everything after itself, "WAVE" included, which is exactly the body.
  Put32(out, std::uint32_t(body.size()));
  return out + body;
}

// Going through int16 keeps the two's complement bits: -16384 becomes 0xC000, stored as 00 C0.
std::string Pcm16(std::initializer_list<int> samples) {
  std::string s;
  for (int v : samples) Put16(s, std::uint16_t(std::int16_t(v)));
  return s;
}

TEST(AudioClipTest, DecodesWavEncodings) {
  std::string f32;
  // The float's bits are copied into an integer so that Put32 can write them low byte first,
  // whatever the machine's own order.
  for (float v : {0.5f, -0.25f}) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(f32, u);
  }
  // `samples` counts per channel, so four stereo values make 2. The full scales behind `first`
  // differ: 16384 / 32768, (0xC0 - 128) / 128 for unsigned 8-bit, and 0x400000 / 0x800000 for
  // 24-bit all give 0.5.
  struct Case {
    const char* what;
    std::string bytes;
    int channels, frequency, samples;
    float first;
  } cases[] = {
      {"pcm16 mono", Wav(1, 1, 8000, 16, Pcm16({16384, -16384, 0, 0})), 1, 8000, 4, 0.5f},
      {"pcm16 stereo", Wav(1, 2, 44100, 16, Pcm16({-32768, 0, 1, 2})), 2, 44100, 2, -1.0f},
      {"pcm8", Wav(1, 1, 11025, 8, std::string("\xC0\x80\x40", 3)), 1, 11025, 3, 0.5f},
      {"pcm24", Wav(1, 1, 48000, 24, std::string("\x00\x00\x40", 3)), 1, 48000, 1, 0.5f},
      {"float32", Wav(3, 1, 22050, 32, f32), 1, 22050, 2, 0.5f},
      {"extra chunk", Wav(1, 1, 8000, 16, Pcm16({16384}), true), 1, 8000, 1, 0.5f},
  };
  for (auto& c : cases) {
    std::string error;
    auto clip = AudioClip::Decode(c.bytes, AudioType::UNKNOWN, "x", &error);
    ASSERT_TRUE(clip) << c.what << ": " << error;
    EXPECT_EQ(clip->channels(), c.channels) << c.what;
    EXPECT_EQ(clip->frequency(), c.frequency) << c.what;
    EXPECT_EQ(clip->samples(), c.samples) << c.what;
    EXPECT_FLOAT_EQ(clip->length(), float(c.samples) / float(c.frequency)) << c.what;
    // 9 lies outside the range of decoded sound, so a GetData that reports success without writing
    // is caught.
    float buf[2] = {9, 9};
    ASSERT_TRUE(clip->GetData(buf, std::size_t(c.channels), 0)) << c.what;
    EXPECT_NEAR(buf[0], c.first, 1e-4) << c.what;
  }
}

TEST(AudioClipTest, RefusesForeignAndBrokenData) {
  std::string good = Wav(1, 1, 8000, 16, Pcm16({1, 2}));
  // 36 bytes are the 12 of the RIFF header, 8 of the fmt chunk's header and its 16 of payload, so
  // the cut falls just before "data".
  std::string noData = good.substr(0, 36);
  std::string badAlign = Wav(1, 2, 8000, 16, Pcm16({1, 2}));
  badAlign[32] = 3;  // block align no longer channels * bytes
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "just some text"},
      {"riff only", "RIFF\x04\x00\x00\x00WAVE"},
      {"no data chunk", noData},
      {"mulaw", Wav(7, 1, 8000, 8, "abc")},
      {"zero channels", Wav(1, 0, 8000, 16, Pcm16({1}))},
      {"zero rate", Wav(1, 1, 0, 16, Pcm16({1}))},
      {"bad block align", badAlign},
      {"ogg magic only", "OggS\0\0\0\0garbage that is not vorbis"},
  };
  for (auto& [what, bytes] : cases) {
    std::string error;
    // A refusal needs both halves: no clip, and a message saying why.
    EXPECT_FALSE(AudioClip::Decode(bytes, AudioType::UNKNOWN, "x", &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

TEST(AudioClipTest, TruncatedWavDataKeepsWhatIsThere) {
  std::string wav = Wav(1, 1, 8000, 16, Pcm16({100, 200, 300, 400}));
  // The data chunk still declares 8 bytes but only 5 remain: two whole samples and one odd byte,
  // which must not become a third sample.
  wav.resize(wav.size() - 3);  // half a sample short of three
  auto clip = AudioClip::Decode(wav);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples(), 2);
}

TEST(AudioClipTest, DecodesOggVorbis) {
  // The path is taken from this source file's location, so the test needs the source tree at run
  // time.
  auto path = std::filesystem::path(__FILE__).parent_path() / "testdata" / "tone_1s.ogg";
  auto bytes = ReadFile(path);
  ASSERT_TRUE(bytes) << path;
  std::string error;
  auto clip = AudioClip::Decode(*bytes, AudioType::OGGVORBIS, "tone", &error);
  ASSERT_TRUE(clip) << error;
  EXPECT_EQ(clip->name, "tone");
  EXPECT_EQ(clip->channels(), 1);
  EXPECT_EQ(clip->frequency(), 22050);
  EXPECT_NEAR(clip->length(), 1.0f, 0.01f);
  std::vector<float> buf(512);
  // Offset 11025 at 22050 Hz is half a second in, well inside the tone.
  ASSERT_TRUE(clip->GetData(buf.data(), buf.size(), 11025));
  float peak = 0;
  for (float v : buf) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.1f);  // the 440 Hz tone is there
  // A cut-off file is refused or shorter, never a crash.
  auto cut = AudioClip::Decode(bytes->substr(0, bytes->size() / 3));
  if (cut) {
    EXPECT_LT(cut->samples(), clip->samples());
  }
}

TEST(AudioClipTest, CreatedClipsHoldWrittenSamples) {
  auto clip = AudioClip::Create("beep", 4, 2, 100);
  ASSERT_TRUE(clip);
  EXPECT_FLOAT_EQ(clip->length(), 0.04f);
  float in[] = {0.1f, 0.2f, 0.3f, 0.4f};
  // The values written at offset 1 are read back from the same offset, so out[0] to out[3] match
  // `in`, while out[4] is a sample SetData did not write.
  ASSERT_TRUE(clip->SetData(in, 4, 1));
  float out[6];
  ASSERT_TRUE(clip->GetData(out, 6, 1));
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[3], 0.4f);
  EXPECT_FLOAT_EQ(out[4], 0.0f);  // past the end
  // No channels or a negative length gives null rather than an empty clip.
  EXPECT_FALSE(AudioClip::Create("bad", 10, 0, 100));
  EXPECT_FALSE(AudioClip::Create("bad", -1, 1, 100));
}

class AudioSourceTest : public testing::EngineTest {
 protected:
  // At 1000 Hz one sample is one millisecond, so 0.5 seconds makes a clip of 500 samples.
  AudioSource* Source(float seconds, bool loop = false) {
    auto* s = GameObject::Create("src")->AddComponent<AudioSource>();
    s->set_clip(AudioClip::Create("c", int(seconds * 1000), 1, 1000));
    s->loop = loop;
    return s;
  }
};

TEST_F(AudioSourceTest, PlaysForTheClipLengthOnTheGameClock) {
  AudioSource* s = Source(0.5f);
  EXPECT_FALSE(s->isPlaying());
  s->Play();
  EXPECT_TRUE(s->isPlaying());
  RunFor(0.25);
  EXPECT_TRUE(s->isPlaying());
  EXPECT_NEAR(s->time(), 0.25f, 1e-3);
  // The two runs add up to the clip's whole 0.5 seconds; at its end the source stops and its
  // position returns to 0.
  RunFor(0.25);
  EXPECT_FALSE(s->isPlaying());
  EXPECT_EQ(s->time(), 0.0f);
}

TEST_F(AudioSourceTest, LoopsUntilStopped) {
  AudioSource* s = Source(0.5f, true);
  s->Play();
  // 1.25 seconds are two full rounds of 0.5 and a half one, which leaves the position at 0.25.
  RunFor(1.25);
  EXPECT_TRUE(s->isPlaying());
  EXPECT_NEAR(s->time(), 0.25f, 1e-3);
  s->Stop();
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioSourceTest, PauseHoldsThePositionAndPlayResumes) {
  AudioSource* s = Source(1.0f);
  s->Play();
  RunFor(0.25);
  s->Pause();
  EXPECT_FALSE(s->isPlaying());
  // Longer than the 0.75 seconds left in the clip, so a pause that let time run on would show as a
  // finished source.
  RunFor(2.0);
  EXPECT_NEAR(s->time(), 0.25f, 1e-3);
  s->Play();  // resumes a paused source
  RunFor(0.5);
  EXPECT_NEAR(s->time(), 0.75f, 1e-3);
  s->Play();  // restarts a playing one
  EXPECT_NEAR(s->time(), 0.0f, 1e-3);
  s->Pause();
  s->UnPause();
  EXPECT_TRUE(s->isPlaying());
}

TEST_F(AudioSourceTest, ChangingTheClipOrDeactivatingStops) {
  AudioSource* s = Source(1.0f);
  s->Play();
  s->set_clip(AudioClip::Create("d", 1000, 1, 1000));
  EXPECT_FALSE(s->isPlaying());
  s->Play();
  // Play comes first, so that it is the deactivation that stops the source and not the clip change
  // above.
  s->gameObject()->SetActive(false);
  EXPECT_FALSE(s->isPlaying());
  s->Play();  // an inactive source does not play
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioSourceTest, ListenerVolumeIsClampedAndReset) {
  AudioListener::set_volume(0.5f);
  EXPECT_FLOAT_EQ(AudioListener::volume(), 0.5f);
  AudioListener::set_volume(3.0f);
  EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);
  AudioListener::set_volume(-1.0f);
  EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
  // The volume stands at 0 here, so the 1 read afterwards can only come from the reset.
  World::Reset();
  EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);
}

}  // namespace
}  // namespace sprout::engine
