// sprout serve: a static CDN server on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <thread>

#include "tools/sprout/cli.h"
#include "tools/sprout/commands.h"
#include "tools/sprout/serve.h"

namespace sprout::tools {

namespace {
const char* kHelp = R"(usage: sprout serve --root DIR [--port N] [faults]

Serves the files below DIR on http://127.0.0.1:N/ (only on the loopback address)
and logs each request. Stop it with Ctrl-C.

Connections are kept open between requests, and each is served on its own thread
(up to 256 at once; more wait for a free one). A connection that sends nothing for
the idle time (5 s unless --idle-seconds says otherwise), between requests or in
the middle of one, is closed, so idle clients never keep others from an answer.

options:
  --root DIR          folder to serve, e.g. the cdn/ folder of `sprout publish`
  --port N            port to listen on (default 8765; 0 picks a free one)
  --idle-seconds N    close a connection after N seconds without a byte (default 5)
faults, for testing the launcher against a bad network:
  --fail-rate F       answer this fraction of requests with 500 (0..1)
  --truncate-rate F   cut this fraction of bodies short and drop the connection
  --corrupt-rate F    flip one byte in this fraction of bodies
  --delay-ms N        wait N ms before each answer
  --status CODE       answer every request with CODE
  --seed N            seed of the fault generator (default 1)
  --quiet             do not log requests

example:
  sprout publish --content examples/content/v2 --out /tmp/sprout-try/v2-out --version 2 --no-package
  sprout serve --root /tmp/sprout-try/v2-out/cdn --port 8765 --fail-rate 0.1
)";

// A handler may safely write only this kind of variable. Stopping the server takes locks and joins
// threads, which is not allowed in a handler, so the handler sets the flag and the loop in
// RunServe() does the rest.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

// Exit codes: 0 after --help or a normal stop, 1 when the server cannot start, 2 for bad
// arguments.
int RunServe(int argc, char** argv) {
  cli::Args args;
  std::string error;
  // The first list holds flags without a value, the second options that take one.
  if (!args.Parse(argc, argv, {"help", "quiet"},
                  {"root", "port", "fail-rate", "truncate-rate", "corrupt-rate", "delay-ms",
                   "status", "seed", "idle-seconds"},
                  &error)) {
    std::fprintf(stderr, "sprout serve: %s\n(see sprout serve --help)\n", error.c_str());
    return 2;
  }
  // Checked before --root, so that --help works alone.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  ServeOptions o;
  auto root = args.Get("root");
  if (!root) {
    std::fprintf(stderr, "sprout serve: --root is required\n(see sprout serve --help)\n");
    return 2;
  }
  o.root = *root;
  // These start as the defaults and are overwritten by the options given. The port default here is
  // 8765, not the 0 (any free port) of ServeOptions.
  long long port = 8765, delay = 0, status = 0, seed = 1, idle = o.keepAliveSeconds;
  // The chain stops at the first bad value, so `error` describes that one. The ranges also keep
  // the narrowing casts below lossless: the longest delay, 600000 ms, fits an int.
  if (!args.GetInt("port", 0, 65535, &port, &error) ||
      !args.GetInt("idle-seconds", 1, 3600, &idle, &error) ||
      !args.GetInt("delay-ms", 0, 600000, &delay, &error) ||
      !args.GetInt("status", 0, 599, &status, &error) ||
      !args.GetInt("seed", 0, 1LL << 62, &seed, &error) ||
      !args.GetDouble("fail-rate", 0, 1, &o.failRate, &error) ||
      !args.GetDouble("truncate-rate", 0, 1, &o.truncateRate, &error) ||
      !args.GetDouble("corrupt-rate", 0, 1, &o.corruptRate, &error)) {
    std::fprintf(stderr, "sprout serve: %s\n", error.c_str());
    return 2;
  }
  // The range above has to admit 0, which means no forced status, and so lets 1 to 99 through too:
  // 42 passes there and is refused here.
  if (status != 0 && status < 100) {
    std::fprintf(stderr, "sprout serve: --status must be an HTTP status code (100..599)\n");
    return 2;
  }
  o.port = int(port);
  o.delayMs = int(delay);
  o.keepAliveSeconds = int(idle);
  o.status = int(status);
  o.seed = std::uint64_t(seed);
  o.logRequests = !args.Has("quiet");
  CdnServer server;
  if (!server.Start(o, &error)) {
    std::fprintf(stderr, "sprout serve: %s\n", error.c_str());
    return 1;
  }
  // The URL is asked of the server after Start(), so with --port 0 it shows the port really bound.
  std::printf("serving %s on %s\n", o.root.string().c_str(), server.url().c_str());
  // Stdout is usually block-buffered when it goes to a pipe or file; without the flush, a script
  // waiting for this line would not see it while the server runs.
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Stop() joins the server thread before the count is read, so requests still being answered at
  // the signal are in the total.
  server.Stop();
  std::printf("stopped after %llu request(s)\n",
              static_cast<unsigned long long>(server.requests()));
  return 0;
}

}  // namespace sprout::tools
