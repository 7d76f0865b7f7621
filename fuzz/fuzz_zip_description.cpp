// Zip descriptions ("md5|size"): what parses is a 32-digit lower-case digest and a size of zero or
// more, and it reads back the same once written out again.
#include "fuzz/fuzz_support.h"
#include "sprout/update/update_support.h"

using namespace sprout::update_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::optional<ZipDescription> d = ParseZipDescription(sprout::fuzz::Text(data, size));
  if (!d) return 0;
  FUZZ_CHECK(d->md5.size() == 32);
  for (char c : d->md5) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  FUZZ_CHECK(d->size >= 0);
  const std::optional<ZipDescription> again = ParseZipDescription(d->md5 + "|" + IntText(d->size));
  FUZZ_CHECK(again && again->md5 == d->md5 && again->size == d->size);
  return 0;
}
