// Asset loading spread over frames: 500 small sprites through AssetManager::LoadGroup, and 20
// bundles sharing 3 dependencies through AssetBundleManager. Reported per run: the frames used
// until the last callback, and the longest frame in milliseconds (wall time of Engine::Step on
// the manual clock, so no frame-rate cap pads the figure).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sprout/assets/asset_bundle_manager.h"
#include "sprout/assets/asset_manager.h"
#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSprites = 500;
constexpr int kBundles = 20;

// Empty until Prepare has run, so it doubles as the "already prepared" flag. FreshWorld derives
// its paths from it and the exit handler deletes the tree it names.
fs::path g_root;

// "prefix" + number + "suffix", built in place (GCC 12 warns falsely on operator+ chains here).
std::string Name(const char* prefix, int n, const char* suffix = "") {
  std::string s(prefix);
  s += std::to_string(n);
  s += suffix;
  return s;
}

// Fills the pixel bytes with i * 13 + seed, cut to 8 bits: byte 20 with seed 0 is 260, stored as
// 4. Seeds that differ by a multiple of 256 therefore give the same picture, as sprites 0 and 256
// do.
std::string Png(int w, int h, int seed) {
  sprout::engine::Texture2D t(w, h, sprout::engine::TextureFormat::RGBA32, false);
  for (std::size_t i = 0; i < t.pixels.size(); ++i)
    t.pixels[i] = std::uint8_t(i * 13 + std::size_t(seed));
  return sprout::engine::EncodeToPNG(t);
}

// A failed write ends the process, since a run over a partial data set would measure something
// else. std::exit still runs the handler that Prepare registers before its first write, so the
// temporary tree is removed.
void Put(const fs::path& p, const std::string& bytes) {
  if (sprout::engine::Status st = sprout::engine::WriteFileAtomic(p, bytes); !st) {
    std::fprintf(stderr, "bench_assets: %s\n", st.message().c_str());
    std::exit(1);
  }
}

// Writes the package (sprites) and the data directory (bundles) once per process.
void Prepare() {
  if (!g_root.empty()) return;
  std::string tmpl = (fs::temp_directory_path() / "sprout-bench-assets-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the writable buffer of a named string.
  g_root = mkdtemp(tmpl.data());
  std::atexit([] {
    // The error_code overload reports a failed removal here instead of throwing during exit.
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
  fs::path pkg = g_root / "package", data = g_root / "data", src = g_root / "src";
  for (int i = 0; i < kSprites; ++i) Put(pkg / "sprites" / Name("s", i, ".png"), Png(32, 32, i));
  // mainapp/: comm, ui, fx shared by b0..b19, each bundle 10 small images.
  std::string deps = R"({"dependencies": {)";
  for (int b = 0; b < kBundles; ++b) {
    // The seeds b * 10 + i run from 0 to 199, below the wrap at 256, so no two of these images are
    // alike.
    for (int i = 0; i < 10; ++i)
      Put(src / Name("b", b) / Name("i", i, ".png"), Png(16, 16, b * 10 + i));
    if (b) deps += ",";
    deps += Name("\"b", b, "\": [\"ui\", \"fx\"]");
  }
  deps += R"(, "ui": ["comm"], "fx": ["comm"]}})";
  for (const char* shared : {"comm", "ui", "fx"})
    for (int i = 0; i < 10; ++i) Put(src / shared / Name("i", i, ".png"), Png(64, 64, i));
  Put(src / "bundles.json", deps);
  std::string error;
  // The output folder must stay data/mainapp: FreshWorld makes data the persistent path, and the
  // benchmark asks for names that start with mainapp/.
  if (!sprout::authoring::AssetBundleBuilder::BuildFolder(src, data / "mainapp", {}, nullptr,
                                                          &error)) {
    std::fprintf(stderr, "bench_assets: %s\n", error.c_str());
    std::exit(1);
  }
}

// Called at the start of each iteration so that no manager or loaded asset object in the world
// carries over from the previous one. It needs g_root, so Prepare has to come first.
void FreshWorld() {
  sprout::engine::World::Reset();
  sprout::engine::Application::Settings s;
  s.streamingAssetsPath = (g_root / "package").string();
  s.persistentDataPath = (g_root / "data").string();
  s.temporaryCachePath = (g_root / "cache").string();
  s.dataPath = g_root.string();
  sprout::engine::Application::Configure(s);
  sprout::engine::Engine::UseClock(std::make_unique<sprout::engine::ManualClock>());
  sprout::engine::Log::SetMainThread();
  sprout::engine::Log::SetConsole(sprout::engine::Log::Console::None);
}

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Steps frames until `done`; returns (frames, longest frame ms). `first` is the time the requests
// took in the frame that made them.
template <class Done>
std::pair<int, double> RunFrames(Done done, double first) {
  int frames = 0;
  // Starting from the request time lets work done inside the load call count as a frame: with
  // first at 3 ms and steps of 1 and 2 ms, the result is 3 ms.
  double longest = first;
  // The cap ends a load that never calls back; a frame count of 100000 means it was reached.
  while (!done() && frames < 100000) {
    auto t0 = std::chrono::steady_clock::now();
    sprout::engine::Engine::Step();
    longest = std::max(longest, Ms(t0));
    ++frames;
  }
  return {frames, longest};
}

void Report(benchmark::State& state, int frames, double longest) {
  state.counters["frames"] = frames;
  state.counters["longest_frame_ms"] = longest;
}

void BM_LoadGroup500Sprites(benchmark::State& state) {
  Prepare();
  int frames = 0;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshWorld();
    sprout::AssetManager::Settings s;
    s.maxLoadingCount = int(state.range(0));
    s.debug = false;
    auto* m = sprout::engine::GameObject::Create("m")->AddComponent<sprout::AssetManager>(s);
    sprout::AssetManager::AssetArray group;
    for (int i = 0; i < kSprites; ++i)
      group.push_back(std::make_shared<sprout::Asset>(Name("sprites/s", i, ".png")));
    state.ResumeTiming();
    bool loaded = false;
    auto t0 = std::chrono::steady_clock::now();
    m->LoadGroup(group, [&](sprout::AssetManager::AssetGroup) { loaded = true; });
    auto [f, l] = RunFrames([&] { return loaded; }, Ms(t0));
    frames = f;
    longest = l;
  }
  // The counters hold the last iteration's figures, not a mean over the three.
  Report(state, frames, longest);
}
BENCHMARK(BM_LoadGroup500Sprites)->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Load20BundlesWithSharedDependencies(benchmark::State& state) {
  Prepare();
  int frames = 0, opened = 0;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshWorld();
    sprout::AssetBundleManager::Settings s;
    s.maxLoadingCount = int(state.range(0));
    s.debug = false;
    auto* m = sprout::engine::GameObject::Create("m")->AddComponent<sprout::AssetBundleManager>(s);
    state.ResumeTiming();
    // Success and failure callbacks both count, so a bundle that fails to load cannot keep the
    // loop waiting.
    int answered = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < kBundles; ++b)
      m->LoadAsset(
          Name("mainapp/b", b, ".assetpk"),
          [&](std::shared_ptr<sprout::engine::AssetBundle>) { ++answered; }, [&] { ++answered; });
    auto [f, l] = RunFrames([&] { return answered == kBundles; }, Ms(t0));
    frames = f;
    longest = l;
    // Since failures also count as answers, this checks which bundles are really there; 20 means
    // all of them. It restarts in each iteration, so the sum does not grow to 60 over three.
    opened = 0;
    for (int b = 0; b < kBundles; ++b)
      opened += m->GetAssetBundle(Name("mainapp/b", b, ".assetpk")) != nullptr;
  }
  state.counters["opened"] = opened;
  Report(state, frames, longest);
}
BENCHMARK(BM_Load20BundlesWithSharedDependencies)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
