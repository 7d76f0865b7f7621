// An updater and nothing else: brings the main app of a data folder up to date from a CDN with
// the update service alone (no launch page, no ads layer, no remote configuration), as a studio's
// own tool would. usage: updater CDN_URL DATA_DIR [VERSION]. Exits 0 once the app is up to date.
#include <sprout/common/app_const.h>
#include <sprout/engine/core/application.h>
#include <sprout/engine/core/engine.h>
#include <sprout/engine/core/object.h>
#include <sprout/update/hot_update_and_download.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: updater CDN_URL DATA_DIR [VERSION]\n"), 2;
  const int version = argc > 3 ? std::atoi(argv[3]) : 1;
  sprout::engine::Application::settings().platform = sprout::engine::RuntimePlatform::Android;
  sprout::engine::Application::settings().persistentDataPath = argv[2];
  sprout::AppConst::SetConfig(R"({"UpdateMode":true,"wrapVersion":)" + std::to_string(version) +
                              "}");
  sprout::HotUpdateAndDownload::SetBuiltInUrls(argv[1], argv[1]);
  auto* hot = sprout::HotUpdateAndDownload::Instance();
  std::string outcome;
  hot->OnComplete = [&](std::string app) { outcome = "updated " + app; };
  hot->OnNoUpdate = [&] { outcome = "already up to date"; };
  hot->OnFail = [&](std::string app) {
    outcome = "failed " + app + ": " + hot->updateResult().ToString();
  };
  const auto start = std::chrono::steady_clock::now();
  hot->UpdateGame("mainapp", -1);
  sprout::engine::Engine::Run([&] { return !outcome.empty(); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("updater: %s in %.2f s\n", outcome.c_str(), took.count());
  sprout::engine::World::Reset();
  return outcome.rfind("failed", 0) == 0 ? 1 : 0;
}
