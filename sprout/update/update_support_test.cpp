#include "sprout/update/update_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace sprout::update_support {
namespace {

namespace fs = std::filesystem;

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
      // The update's own staged list, and the name whose copy it would be.
      {"update.list.mainapp_", ""},
      {"update.list.mainapp", ""},
      {"mainapp/update.list.mainapp_", kD + "/mainapp/update.list.mainapp_"},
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

// The compact records give back every entry as the list wrote it: names with and without a
// folder, folders met again after others, a digest that is not 32 lower-case hex digits.
TEST(PlanEntriesTest, RecordsGiveBackEveryEntryAsTheListWroteIt) {
  const std::string longName = "mainapp/" + std::string(70000, 'n');  // past one arena block
  const std::vector<std::string> lines = {
      "top.bin|" + kDigest,     "mainapp/a/x.bin|" + kDigest + "|extra",
      "mainapp/b/y.bin|ABCDEF", "mainapp/a/z.bin| " + kDigest + " \r",
      longName + "|" + kDigest, "mainapp/a/z.bin|" + kDigest,
  };
  const ListNames old = ListNames::FromText("mainapp/b/y.bin|x\r\ntop.bin|y\n");
  ListPlan plan;
  PlanEntries(lines, old, kD, plan);
  ASSERT_FALSE(plan.refused.has_value()) << *plan.refused;
  ASSERT_EQ(plan.entries.size(), 6u);
  const std::vector<std::string> names = {"top.bin",         "mainapp/a/x.bin", "mainapp/b/y.bin",
                                          "mainapp/a/z.bin", longName,          "mainapp/a/z.bin"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(plan.entries[i].name, names[i]) << i;
    EXPECT_EQ(plan.entries[i].local, kD + "/" + names[i]) << i;
  }
  EXPECT_EQ(plan.entries[1].digest, kDigest);
  EXPECT_EQ(plan.entries[2].digest, "ABCDEF");
  EXPECT_EQ(plan.entries[3].digest, kDigest);
  EXPECT_TRUE(plan.entries.DigestIs(0, kDigest));
  EXPECT_FALSE(plan.entries.DigestIs(0, "ffffffffffffffffffffffffffffffff"));
  EXPECT_TRUE(plan.entries.DigestIs(2, "ABCDEF"));
  EXPECT_FALSE(plan.entries.DigestIs(2, "abcdef"));
  EXPECT_TRUE(plan.entries[0].inOld);
  EXPECT_TRUE(plan.entries[2].inOld);
  EXPECT_FALSE(plan.entries[1].inOld);
  EXPECT_EQ(old.size(), 2u);
}

// A list read from a file line by line, lines running across the reader's buffer, reads as the
// same text split at its line feeds.
TEST(PlanEntriesTest, AListFileReadsAsItsText) {
  const fs::path dir = fs::temp_directory_path() / ("sprout-list-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) {
    lines.push_back("mainapp/d" + std::to_string(i % 7) + "/" + std::string(i % 50, 'f') +
                    std::to_string(i) + "|" + kDigest);
    text += lines.back() + (i % 3 ? "\n" : "\r\n");
  }
  const std::string file = (dir / "list").string();
  { std::ofstream(file, std::ios::binary) << text; }
  const ListNames old = ListNames::Read(file);
  EXPECT_EQ(old.size(), lines.size());
  ListPlan plan;
  ASSERT_TRUE(PlanEntriesFromFile(file, old, kD, plan));
  ASSERT_FALSE(plan.refused.has_value());
  ASSERT_EQ(plan.entries.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); i += 499) {
    EXPECT_EQ(plan.entries[i].name + "|" + kDigest, lines[i]);
    EXPECT_TRUE(plan.entries[i].inOld);
  }
  ListPlan missing;
  EXPECT_FALSE(PlanEntriesFromFile((dir / "none").string(), old, kD, missing));
  EXPECT_EQ(ListNames::Read((dir / "none").string()).size(), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sprout::update_support
