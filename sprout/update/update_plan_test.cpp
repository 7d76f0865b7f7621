#include "sprout/update/update_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprout/update/file_list.h"

namespace sprout::update_support {
namespace {

const std::string kD = "/data/app";
const std::string kDigest = "0123456789abcdef0123456789abcdef";

// Every combination of what the check of a file can find, with the local list naming it or not,
// decides as the comparison always has: an unchanged file is left alone, a correct copy from an
// earlier run is reused, a stale copy is dropped before the file is fetched again.
TEST(PlanDownloadsTest, EachFindingDecidesAsBefore) {
  struct Case {
    bool inOld;
    std::uint8_t found;
    bool fetch, update, dropCopy;
  };
  const std::uint8_t C = kCopyFound, F = kFileFound, M = kDigestMatches;
  const Case cases[] = {
      // Named by the local list and on disk.
      {true, F | M, false, false, false},     // unchanged
      {true, F, true, true, false},           // changed
      {true, C | F | M, false, true, false},  // the earlier download is reused
      {true, C | F, true, true, true},        // a wrong copy
      // Named by the local list, not on disk.
      {true, 0, true, true, false},     // missing
      {true, M, true, true, false},     // (a digest without a file counts for nothing)
      {true, C | M, true, true, true},  // a correct copy of a missing file: fetched anew
      {true, C, true, true, true},
      // Not named by the local list: fetched whatever is on disk.
      {false, F | M, true, true, false},
      {false, F, true, true, false},
      {false, C | F | M, true, true, true},
      {false, C | F, true, true, true},
      {false, 0, true, true, false},
      {false, C | M, true, true, true},
  };
  for (const Case& c : cases) {
    ListPlan list;
    PlanEntries({"mainapp/a.bin|" + kDigest}, {}, kD, list);
    ASSERT_EQ(list.entries.size(), 1u);
    list.entries.MarkOld(ListNames::FromText(c.inOld ? "mainapp/a.bin|x" : "other|x"));
    const DownloadPlan plan = PlanDownloads(list.entries, {c.found});
    const std::string what =
        "inOld " + std::to_string(c.inOld) + " found " + std::to_string(int(c.found));
    EXPECT_EQ(plan.fetch.size(), c.fetch ? 1u : 0u) << what;
    EXPECT_EQ(plan.update.size(), c.update ? 1u : 0u) << what;
    EXPECT_EQ(plan.staleCopies.size(), c.dropCopy ? 1u : 0u) << what;
  }
}

// Pairs of lists: what is fetched and what makes up the update come out in list order, the
// unchanged files dropped from both.
TEST(PlanDownloadsTest, ListPairsGiveTheEntriesInListOrder) {
  struct Case {
    std::string local, remote;
    std::vector<std::uint8_t> found;
    std::vector<std::uint32_t> fetch, update, stale;
  };
  const std::uint8_t C = kCopyFound, F = kFileFound, M = kDigestMatches;
  const std::string d = "|" + kDigest + "\n";
  const Case cases[] = {
      {"a" + d + "b" + d, "a" + d + "b" + d, {F | M, F | M}, {}, {}, {}},
      {"a" + d + "b" + d, "a" + d + "b" + d + "c" + d, {F | M, F, 0}, {1, 2}, {1, 2}, {}},
      {"a" + d, "b" + d + "a" + d, {C | F, F | M}, {0}, {0}, {0}},
      {"a" + d + "b" + d, "a" + d + "b" + d, {C | F | M, C | F}, {1}, {0, 1}, {1}},
      {"", "a" + d + "b" + d, {F | M, C}, {0, 1}, {0, 1}, {1}},
  };
  for (const Case& c : cases) {
    ListPlan list;
    ASSERT_FALSE(list.refused);
    std::vector<std::string> lines;
    for (std::string_view rest = c.remote; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    PlanEntries(lines, {}, kD, list);
    list.entries.MarkOld(ListNames::FromText(c.local));
    const DownloadPlan plan = PlanDownloads(list.entries, c.found);
    EXPECT_EQ(plan.fetch, c.fetch) << c.remote;
    EXPECT_EQ(plan.update, c.update) << c.remote;
    EXPECT_EQ(plan.staleCopies, c.stale) << c.remote;
  }
}

// Reading the remote list first and marking the local list's names afterwards gives the entries
// reading both at once gave, and marking again with another list replaces the marks.
TEST(PlanDownloadsTest, MarkingTheLocalNamesLaterMatchesReadingThemAtOnce) {
  std::vector<std::string> lines;
  std::string local;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back("m/d" + std::to_string(i % 13) + "/f" + std::to_string(i) + "|" + kDigest);
    if (i % 3 == 0) local += lines.back() + "\n";
  }
  lines.push_back("top|" + kDigest);
  local += "top|x\n";
  const ListNames old = ListNames::FromText(local);
  ListPlan atOnce, later;
  PlanEntries(lines, old, kD, atOnce);
  PlanEntries(lines, {}, kD, later);
  later.entries.MarkOld(ListNames::FromText("m/d1/f1|x\n"));
  EXPECT_TRUE(later.entries.inOld(1));
  later.entries.MarkOld(old);
  ASSERT_EQ(atOnce.entries.size(), later.entries.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(atOnce.entries.inOld(i), later.entries.inOld(i)) << i;
  EXPECT_TRUE(later.entries.inOld(lines.size() - 1));
  EXPECT_FALSE(later.entries.inOld(1));
}

// A line without "|" refuses the whole list; blank and short lines are skipped.
TEST(PlanDownloadsTest, MalformedListsAreRefused) {
  struct Case {
    std::vector<std::string> lines;
    bool refused;
  };
  const Case cases[] = {
      {{"a|" + kDigest, "no bar here", "b|" + kDigest}, true},
      {{"a|" + kDigest, "  ", "", "ab", "b|" + kDigest}, false},
      {{"a|" + kDigest, "a|" + kDigest}, false},  // a name twice is taken, as it always was
  };
  for (const Case& c : cases) {
    ListPlan plan;
    PlanEntries(c.lines, {}, kD, plan);
    EXPECT_EQ(plan.refused.has_value(), c.refused) << c.lines[1];
    if (c.refused) {
      EXPECT_TRUE(plan.entries.empty());
    }
  }
}

// A list of more entries than a list may have is refused whole (skipped lines do not count).
TEST(PlanDownloadsTest, AListPastTheEntryCapIsRefused) {
  for (const std::size_t entries : {std::size_t(3), std::size_t(4)}) {
    FileList list(kD, 3);
    std::optional<std::string> refused;
    for (std::size_t i = 0; i < entries && !refused; ++i) {
      EXPECT_FALSE(list.Add("", {}));
      refused = list.Add("f" + std::to_string(i) + "|" + kDigest, {});
    }
    EXPECT_EQ(refused.has_value(), entries > 3) << entries;
    EXPECT_EQ(list.size(), entries > 3 ? 0u : entries);
  }
}

}  // namespace
}  // namespace sprout::update_support
