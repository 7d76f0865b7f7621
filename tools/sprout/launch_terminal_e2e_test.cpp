// `sprout launch` on a terminal: the real program under a pseudo-terminal, against a slow CDN so
// the bar has seconds to redraw in, while the ads layer logs warnings about its missing server.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"
#include "tools/sprout/e2e_launch_setup.h"
#include "tools/sprout/serve.h"

namespace sprout::tools {
namespace {

// Runs `argv` with stdin, stdout and stderr on a fresh pseudo-terminal; returns all it wrote.
std::string RunOnTerminal(const std::vector<std::string>& argv, int* rc, double limitSeconds) {
  *rc = -1;
  winsize size{};
  size.ws_col = 160;
  size.ws_row = 40;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string out;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program and everything it started closed the terminal
    out.append(buf, std::size_t(n));
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The screen lines the output leaves, as a terminal shows them: "\r" goes back to column 0,
// "\x1b[K" erases to the end of the line, text overwrites.
std::vector<std::string> ScreenLines(const std::string& out) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\x1b' && out.compare(i, 3, "\x1b[K") == 0) {
      lines.back().resize(std::min(lines.back().size(), col));
      i += 2;
    } else {
      std::string& l = lines.back();
      if (l.size() <= col) l.resize(col + 1, ' ');
      l[col++] = c;
    }
  }
  return lines;
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

class LaunchTerminalEndToEnd : public engine::testing::EngineTest {};

TEST_F(LaunchTerminalEndToEnd, TheBarRedrawsRarelyAndLogLinesGetTheirOwnLine) {
  auto module = engine::ReadFile(SPROUT_TEST_MODULE);
  ASSERT_TRUE(module);
  std::string error;
  ASSERT_TRUE(e2e::PublishTwoVersions(root, *module, &error)) << error;
  ServeOptions so;
  so.root = root / "out2/cdn";
  so.logRequests = false;
  so.keepAliveSeconds = 1;
  so.delayMs = 100;
  CdnServer server;
  ASSERT_TRUE(server.Start(so, &error)) << error;

  int rc = -1;
  const auto started = std::chrono::steady_clock::now();
  std::string out =
      RunOnTerminal({SPROUT_BIN, "launch", "--package", (root / "out1/package").string(), "--data",
                     (root / "data").string(), "--cdn", server.url(), "--public-key",
                     (root / "keys/public.pem").string(), "--timeout", "60"},
                    &rc, 90);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("game-logic module   loaded"), std::string::npos) << out;
  const int redraws = Count(out, "\r[");
  EXPECT_GT(redraws, 0) << out;
  EXPECT_LT(redraws, 100) << "in " << seconds << " s:\n" << out;
  EXPECT_LE(double(redraws), seconds * 10 + 10) << out;

  // Every log line starts at column 0 on a line of its own; the bar has a line of its own too.
  int logLines = 0;
  for (const std::string& line : ScreenLines(out)) {
    auto at =
        line.find("[Error]") != std::string::npos ? line.find("[Error]") : line.find("[Warning]");
    if (at == std::string::npos) continue;
    ++logLines;
    EXPECT_EQ(at, 0u) << "log line mixed with the bar: \"" << line << "\"";
    EXPECT_EQ(line.find("%  "), std::string::npos) << line;
  }
  EXPECT_GT(logLines, 0) << out;
  // At least one came while the bar was up, so it had to be moved out of the way.
  EXPECT_NE(out.find("\r\x1b[K["), std::string::npos) << out;
}

}  // namespace
}  // namespace sprout::tools
