// The promotion media queue on the real clock: SDKManager downloads a configuration document
// and then its media, about 20 MB in all (two videos, two end pictures, three icons), from a
// server on 127.0.0.1 in this process. Prints one line of figures:
//   result=<finish|timeout> wall_s=<s> media_mb=<MB> longest_frame_ms=<ms> frames=<n>
// The longest frame is the longest single frame of Engine::Run while the files arrive (body
// writes, renames and icon decoding all happen in frames); target <= 16 ms.
//
// usage: ads_media_bench_prog [--fps N] [--mb N] [--limit SECONDS]
//   --fps N   cap the frame rate as a game would (default 60; 0: uncapped)
//   --mb N    total size of the two videos and two end pictures (default 20)
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ads_bench_world.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/media/texture.h"
#include "sprout/host/android_activity.h"
#include "sprout/host/desktop_activity.h"
#include "tools/sprout/serve.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using sprout::bench::ParseInt;

std::string Filler(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed | 1;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

std::string Icon(int seed) {
  sprout::engine::Texture2D t(96, 96, sprout::engine::TextureFormat::RGBA32, false);
  for (std::size_t i = 0; i < t.pixels.size(); ++i)
    t.pixels[i] = std::uint8_t(i * 3 + std::size_t(seed));
  return sprout::engine::EncodeToPNG(t);
}

}  // namespace

int main(int argc, char** argv) {
  int fps = 60, mb = 20, limit = 120;
  for (int i = 1; i < argc; ++i) {
    int* target = !std::strcmp(argv[i], "--fps")     ? &fps
                  : !std::strcmp(argv[i], "--mb")    ? &mb
                  : !std::strcmp(argv[i], "--limit") ? &limit
                                                     : nullptr;
    if (!target || i + 1 >= argc || !ParseInt(argv[++i], target)) {
      std::fprintf(stderr, "usage: ads_media_bench_prog [--fps N] [--mb N] [--limit SECONDS]\n");
      return 2;
    }
  }
  const fs::path root = sprout::bench::MakeTempRoot("sprout-bench-media");
  if (root.empty()) {
    std::fprintf(stderr, "ads_media_bench_prog: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path cdn = root / "cdn", data = root / "data";
  fs::create_directories(data);

  // Two videos of 9/20 of the total each, two pictures of 1/20 (stored, not decoded), three icons.
  const std::size_t total = std::size_t(mb) << 20;
  std::size_t bytes = 0;
  auto put = [&](const std::string& rel, const std::string& content) {
    bytes += content.size();
    return bool(sprout::engine::WriteFileAtomic(cdn / rel, content));
  };
  bool ok = put("ads/promo_a.mp4", Filler(total * 9 / 20, 1)) &&
            put("ads/promo_b.mp4", Filler(total * 9 / 20, 2)) &&
            put("ads/promo_a.png", Filler(total / 20, 3)) &&
            put("ads/promo_b.png", Filler(total / 20, 4));
  for (int i = 0; i < 3 && ok; ++i) ok = put("ads/moregame_" + std::to_string(i) + ".png", Icon(i));
  sprout::tools::CdnServer server;
  sprout::tools::ServeOptions so;
  so.root = cdn;
  so.logRequests = false;
  std::string error;
  if (!ok || !server.Start(so, &error)) {
    std::fprintf(stderr, "ads_media_bench_prog: cannot prepare the CDN: %s\n", error.c_str());
    return 1;
  }
  const std::string base = server.url() + "ads/";
  std::string icons, promos;
  for (int i = 0; i < 3; ++i)
    icons += std::string(i ? "," : "") + "{\"store_id\":\"com.icon" + std::to_string(i) +
             "\",\"icon_name\":\"moregame_" + std::to_string(i) + ".png\",\"icon\":\"" + base +
             "moregame_" + std::to_string(i) + ".png\"}";
  for (const char* p : {"a", "b"})
    promos += std::string(promos.empty() ? "" : ",") + "{\"store_id\":\"com.promo." + p +
              "\",\"rank\":1," + "\"video_download_url\":\"" + base + "promo_" + p +
              ".mp4\",\"image_download_url\":\"" + base + "promo_" + p + ".png\"}";
  if (!sprout::engine::WriteFileAtomic(cdn / "config.json", "{\"more_games\":{\"apps\":[" + icons +
                                                                "]},\"vitial_phone\":{\"apps\":[" +
                                                                promos + "]}}")) {
    std::fprintf(stderr, "ads_media_bench_prog: cannot write the document\n");
    return 1;
  }

  sprout::host::DesktopActivity::Settings activity;
  activity.freeDiskSpaceMB = 100000;
  sprout::bench::ConfigureDevice(root, fps, activity);
  sprout::SDKManager::configUrls().document = server.url() + "config.json";

  bool finished = false;
  std::string lastLog, longestAfter;
  sprout::engine::Log::messageReceived.Subscribe(
      [&](const std::string& m, const std::string&, sprout::engine::LogType) {
        lastLog = m;
        if (m == "SDKManage Download finish") finished = true;
      });
  double longest = 0;
  sprout::engine::Engine::hooks().frameTimed = [&](double frame) {
    if (frame > longest) longest = frame, longestAfter = lastLog;
  };
  const auto t0 = Clock::now();
  sprout::SDKManager::Instance()->Init();
  sprout::engine::Engine::Run(
      [&] { return finished || std::chrono::duration<double>(Clock::now() - t0).count() > limit; });
  sprout::engine::Engine::hooks().frameTimed = nullptr;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("result=%s wall_s=%.2f media_mb=%.1f longest_frame_ms=%.2f frames=%ld\n",
              finished ? "finish" : "timeout", wall, double(bytes) / double(1 << 20),
              longest * 1000.0, sprout::engine::Time::frameCount());
  std::fprintf(stderr, "longest frame after: %s\n", longestAfter.substr(0, 160).c_str());
  sprout::engine::World::Reset();
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return finished ? 0 : 1;
}
