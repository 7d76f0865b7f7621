// The file-list reader: the input is a remote list, and (read as a local list) the old one too.
// Property: whatever a list says, an entry it yields lies strictly below the data directory, and
// a refused list yields no entry.
#include "fuzz/fuzz_support.h"
#include "sprout/engine/io/files.h"
#include "sprout/update/update_support.h"

using namespace sprout::update_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sprout::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = sprout::fuzz::Text(data, size);
  const std::string D = "/data/app";
  const ListNames old = ListNames::FromText(std::string(text));
  ListPlan plan;
  PlanEntries(Split(text, '\n'), old, D, plan);
  if (plan.refused) FUZZ_CHECK(plan.entries.empty());
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const ListEntry e = plan.entries[i];
    FUZZ_CHECK(e.local.size() > D.size() + 1 && e.local.compare(0, D.size() + 1, D + "/") == 0);
    FUZZ_CHECK(sprout::engine::IsInside(D, e.local));
    FUZZ_CHECK(std::filesystem::path(e.local).lexically_normal() != std::filesystem::path(D));
    FUZZ_CHECK(e.inOld == old.contains(e.name));
  }
  return 0;
}
