// The advertising/promotion configuration document: each record read leniently from any text,
// and compared with a known document as the layer does to decide whether to fetch media again.
#include "fuzz/fuzz_support.h"
#include "sprout/ads/sdk_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

namespace {
const char* kKnown = R"({"remote_config":{"APP_IDS":"a"},"more_games":{"apps":[{"store_id":"s"}]},
  "vitial_phone":{"apps":[{"rank":1,"frequency":2,"video_download_url":"v.mp4"}]},
  "vitial_tablet":{"apps":[]}})";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  std::string error;
  if (auto r = sprout::Remotes::FromJson(text, &error))
    (void)sprout::SplitIds(r->remote_config.PHONE_REWARDED_IDS);
  if (auto m = sprout::Moregames::FromJson(text, &error))
    for (const auto& app : m->more_games.apps) (void)app.icon.size();
  if (auto v = sprout::Vitials::FromJson(text, &error))
    for (const auto& app : v->vitial_phone.apps) (void)app.rank;
  (void)sprout::FirstConfigDifference(text, kKnown, false);
  (void)sprout::FirstConfigDifference(kKnown, text, true);
  // A document never differs from itself.
  if (sprout::Remotes::FromJson(text))
    FUZZ_CHECK(!sprout::FirstConfigDifference(text, text, false));
  return 0;
}
