#include "update/update_support.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace sprout::update_support {
namespace {

const std::string kD = "/data/app";
const std::string kDigest = "0123456789abcdef0123456789abcdef";

ListPlan Plan(const std::string& name) {
  ListPlan plan;
  PlanEntries({name + "|" + kDigest}, {}, kD, plan);
  return plan;
}

// The quick check for plain names and the full one for the rest draw the same line: nothing a
// list names may be written outside D, and a name with a separator at either end names no file.
TEST(PlanEntriesTest, NamesBelowTheDataDirectoryAreTakenAndEveryOtherOneRefusesTheList) {
  struct Case {
    std::string name;
    std::string local;  // empty: the list is refused
  };
  const Case cases[] = {
      {"mainapp/a.bin", kD + "/mainapp/a.bin"},
      {"a.bin", kD + "/a.bin"},
      {"mainapp/sub dir/ü #1.png", kD + "/mainapp/sub dir/ü #1.png"},
      {"mainapp/..a/b..", kD + "/mainapp/..a/b.."},
      {"mainapp/.hidden", kD + "/mainapp/.hidden"},
      {"mainapp/a.bin \t", kD + "/mainapp/a.bin"},  // trailing white space is trimmed
      // Not plain, yet below D: the full check takes them as before.
      {"mainapp/./a.bin", kD + "/mainapp/./a.bin"},
      {"mainapp//a.bin", kD + "/mainapp//a.bin"},
      {"mainapp\\a.bin", kD + "/mainapp\\a.bin"},
      // Refused.
      {"..", ""},
      {"../evil.bin", ""},
      {"mainapp/../../evil.bin", ""},
      {"mainapp/../a.bin", ""},
      {"mainapp/..", ""},
      {"mainapp/./../../evil.bin", ""},
      {"/etc/passwd", ""},
      {"/", ""},
      {"mainapp/", ""},
      {"mainapp/sub/", ""},
      {".", ""},
      {"./", ""},
  };
  for (const Case& c : cases) {
    ListPlan plan = Plan(c.name);
    if (c.local.empty()) {
      EXPECT_TRUE(plan.refused.has_value()) << c.name;
      EXPECT_TRUE(plan.entries.empty()) << c.name;
    } else {
      ASSERT_FALSE(plan.refused.has_value()) << c.name << ": " << *plan.refused;
      ASSERT_EQ(plan.entries.size(), 1u) << c.name;
      EXPECT_EQ(plan.entries[0].local, c.local) << c.name;
      EXPECT_EQ(plan.entries[0].digest, kDigest) << c.name;
    }
  }
}

TEST(PlanEntriesTest, OneBadNameRefusesAWholeLongList) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i)
    lines.push_back("mainapp/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + "|" +
                    kDigest);
  const ListNames old = ListNames::FromText("mainapp/d7/f7|" + kDigest + "\n");
  ListPlan plan;
  PlanEntries(lines, old, kD, plan);
  ASSERT_FALSE(plan.refused.has_value());
  ASSERT_EQ(plan.entries.size(), 20000u);
  EXPECT_TRUE(plan.entries[7].inOld);
  EXPECT_FALSE(plan.entries[8].inOld);

  lines.insert(lines.begin() + 12345, "mainapp/../../x|" + kDigest);
  ListPlan refused;
  PlanEntries(lines, old, kD, refused);
  EXPECT_TRUE(refused.refused.has_value());
  EXPECT_TRUE(refused.entries.empty());
}

}  // namespace
}  // namespace sprout::update_support
