/*
 * Checks the shared help convention across the subcommands, then the parser rule behind it.
 * Commands are called in-process through function pointers, with stdout captured.
 */
#include "tools/sprout/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sprout/commands.h"

namespace sprout::tools {
namespace {

int RunWith(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return command(int(argv.size()), argv.data());
}

TEST(CliTest, EveryCommandAnswersDashHAsItsHelp) {
  struct Case {
    const char* name;
    int (*command)(int, char**);
  };
  const Case cases[] = {{"demo", RunDemo},   {"launch", RunLaunch}, {"publish", RunPublish},
                        {"serve", RunServe}, {"bundle", RunBundle}, {"ui", RunUi},
                        {"trust", RunTrust}};
  for (const Case& c : cases) {
    // Help must return 0 and appear on stdout, since stderr is not captured here, and it must name
    // its own command, as in "sprout bundle".
    for (const char* flag : {"-h", "--help"}) {
      ::testing::internal::CaptureStdout();
      int rc = RunWith(c.command, {flag});
      std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, 0) << c.name << " " << flag;
      EXPECT_NE(out.find(std::string("sprout ") + c.name), std::string::npos)
          << c.name << " " << flag;
    }
  }
}

TEST(CliTest, DashHIsOnlyHelpWhereACommandHasHelp) {
  cli::Args args;
  std::string error;
  // Keeps the characters alive and writable while argv points into them.
  std::vector<std::string> raw = {"-h"};
  std::vector<char*> argv = {raw[0].data()};
  // With no "help" among the flags, "-h" is not rewritten to "--help" and falls through to the
  // positionals instead of failing as unknown.
  ASSERT_TRUE(args.Parse(1, argv.data(), {}, {}, &error)) << error;
  EXPECT_FALSE(args.Has("help"));
  EXPECT_EQ(args.positional().size(), 1u);
}

}  // namespace
}  // namespace sprout::tools
