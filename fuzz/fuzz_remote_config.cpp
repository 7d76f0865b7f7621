// Remote configuration: the "main_app_urls" record the probe reads, and the client's persisted
// document ("remote_config.json"), which is loaded when the client starts.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "sprout/engine/core/object.h"
#include "sprout/host/remote_config_client.h"
#include "sprout/update/remote_config_urls.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  sprout::RemoteConfig rc;
  std::string error;
  if (sprout::ParseRemoteConfig(text, &rc, &error) == sprout::RemoteConfigParse::Ok)
    for (const auto& e : rc.urls) (void)e.url.size();
  (void)sprout::ConfigUrlsFromList(text);

  {
    std::ofstream out(sprout::fuzz::DataDir() + "/" + sprout::host::RemoteConfigClient::kFileName,
                      std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
  }
  sprout::engine::World::Reset();  // the next client reads the file afresh
  sprout::engine::Application::settings().persistentDataPath = sprout::fuzz::DataDir();
  auto& client = sprout::host::RemoteConfigClient::DefaultInstance();
  (void)client.GetValue("main_app_urls");
  for (const auto& [k, v] : client.activeValues()) (void)client.GetValue(k);
  return 0;
}
