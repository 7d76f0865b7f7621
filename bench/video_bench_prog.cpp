// The video player's costs: decode time per 720p H.264 frame, and the longest frame of the main
// loop while a 720p video plays at 60 frames a second (decoding runs on the pool's workers, so
// the frame holds only the hand-over of the decoded picture).
//
//   video_bench_prog [--seconds N] [--pairs N]
//
// The clip is made with the library's H.264 encoder at bench time (1280 x 720, 30 frames a
// second, a moving texture). The loop figures come in alternating pairs: the same loop with the
// player playing, and with no player, so the machine's load shows in both; the table gives the
// longest frame of each and the min-max of the per-pair ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/ads_bench_world.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/video_decoder.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/testing/video_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sprout::engine::VideoDecoder;

namespace {

// Milliseconds per decoded frame over one whole pass of the clip.
double DecodePass(const fs::path& clip, int* frames) {
  VideoDecoder d;
  if (!d.OpenFile(clip)) return -1;
  *frames = 0;
  const auto t0 = Clock::now();
  for (;;) {
    sprout::engine::DecodedFrame f;
    bool end = false;
    if (!d.Next(&f, &end) || end) break;
    ++*frames;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return *frames ? ms / *frames : -1;
}

// The longest frame of `seconds` of the loop at 60 fps, with a looping player or without.
double LongestFrame(const fs::path& clip, double seconds, bool withVideo, int* shown) {
  using namespace sprout::engine;
  GameObject* go = GameObject::Create("bench-video");
  VideoPlayer* player = nullptr;
  double lastFrame = -1;
  *shown = 0;
  if (withVideo) {
    player = go->AddComponent<VideoPlayer>();
    player->url = clip.string();
    player->targetTexture = std::make_shared<RenderTexture>(16, 16);
    player->isLooping = true;
    player->Prepare();
    Engine::Run([&] { return player->isPrepared(); });
    player->Play();
  }
  double longest = 0;
  Engine::hooks().frameTimed = [&](double frame) {
    longest = std::max(longest, frame);
    if (player && player->frameTime() != lastFrame) ++*shown, lastFrame = player->frameTime();
  };
  const auto t0 = Clock::now();
  Engine::Run([&] { return std::chrono::duration<double>(Clock::now() - t0).count() > seconds; });
  Engine::hooks().frameTimed = nullptr;
  DestroyImmediate(go);
  return longest * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5, pairs = 3;
  for (int i = 1; i < argc; ++i) {
    int* target = !std::strcmp(argv[i], "--seconds") ? &seconds
                  : !std::strcmp(argv[i], "--pairs") ? &pairs
                                                     : nullptr;
    if (!target || i + 1 >= argc || !sprout::bench::ParseInt(argv[++i], target) || *target < 1) {
      std::fprintf(stderr, "usage: video_bench_prog [--seconds N] [--pairs N]\n");
      return 2;
    }
  }
  const fs::path root = sprout::bench::MakeTempRoot("sprout-bench-video");
  if (root.empty()) return 1;
  sprout::bench::ConfigureDevice(root, 60);
  sprout::engine::testing::FixtureVideo spec;
  spec.seconds = 4, spec.width = 1280, spec.height = 720, spec.fps = 30, spec.detailed = true;
  const fs::path clip = root / "clip720.mp4";
  if (!sprout::engine::testing::EncodeFixtureVideo(clip, spec)) {
    std::fprintf(stderr, "video_bench_prog: no H.264 encoder to make the clip\n");
    return 1;
  }
  std::printf("clip: 1280x720 H.264, %d frames, %.1f MB\n", int(spec.seconds * spec.fps),
              double(fs::file_size(clip)) / 1e6);

  std::vector<double> perFrame;
  for (int r = 0; r < 5; ++r) {
    int frames = 0;
    perFrame.push_back(DecodePass(clip, &frames));
  }
  std::sort(perFrame.begin(), perFrame.end());
  std::printf(
      "decode + RGBA per 720p frame: median %.2f ms (min %.2f, max %.2f; 5 passes, one "
      "thread)\n",
      perFrame[perFrame.size() / 2], perFrame.front(), perFrame.back());

  double worstWith = 0, worstWithout = 0, lo = 1e9, hi = 0;
  int shownTotal = 0;
  for (int p = 0; p < pairs; ++p) {
    int shown = 0, none = 0;
    const double with = LongestFrame(clip, seconds, true, &shown);
    const double without = LongestFrame(clip, seconds, false, &none);
    worstWith = std::max(worstWith, with);
    worstWithout = std::max(worstWithout, without);
    const double ratio = with / std::max(without, 1e-3);
    lo = std::min(lo, ratio), hi = std::max(hi, ratio);
    shownTotal += shown;
  }
  std::printf(
      "longest main-loop frame at 60 fps, %d s each, %d pairs: playing %.2f ms, no video "
      "%.2f ms (ratio per pair %.2f-%.2f; target <= 16 ms); %d frames shown, %.1f a "
      "second\n",
      seconds, pairs, worstWith, worstWithout, lo, hi, shownTotal,
      double(shownTotal) / (double(seconds) * pairs));
  std::error_code ec;
  fs::remove_all(root, ec);
  return worstWith <= 16 ? 0 : 1;
}
