#include "sprout/update/update_plan.h"

namespace sprout::update_support {

DownloadPlan PlanDownloads(const FileList& entries, const std::vector<std::uint8_t>& found) {
  DownloadPlan plan;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const std::uint8_t f = found[i];
    const bool copy = f & kCopyFound, file = f & kFileFound, matches = f & kDigestMatches;
    if (file && entries.inOld(i)) {
      if (copy) {
        if (matches) {
          plan.update.push_back(i);  // the earlier download is reused
          continue;
        }
        plan.staleCopies.push_back(i);
      } else if (matches) {
        continue;  // unchanged: the common case
      }
    } else if (copy) {
      // The download manager leaves an existing file alone, so a stale copy must go first.
      plan.staleCopies.push_back(i);
    }
    plan.fetch.push_back(i);
    plan.update.push_back(i);
  }
  return plan;
}

}  // namespace sprout::update_support
