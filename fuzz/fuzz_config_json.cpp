// config.json as the launch reads it: any text leaves a complete record (the new one or the last
// good one) and never throws; the sub-app names it carries are judged like DeleteApp's.
#include "fuzz/fuzz_support.h"
#include "sprout/common/app_const.h"

using sprout::AppConst;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  AppConst::SetConfig(sprout::fuzz::Text(data, size));
  const AppConst::Config& c = AppConst::config();
  for (const std::string& name : c.subappName)
    if (AppConst::IsAppName(name)) FUZZ_CHECK(name.find('/') == std::string::npos && name != "..");
  (void)AppConst::getAndroidLocalPro();
  (void)AppConst::downloadStartsPerFrame();
  return 0;
}
