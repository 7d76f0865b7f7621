/*
 * Runs an nginx process of its own on a loopback port to serve a directory tree over http or
 * https. Start checks its input, opens up the tree's permissions and calls StartOnce, which writes
 * a configuration into a new temporary directory, spawns nginx and waits until it accepts
 * connections. The process id, port and directory are shared state that Stop() takes down again,
 * and the failure paths in StartOnce go through it once the directory exists. The logs live in
 * that directory, so they have to be read before Stop().
 */
#include "sprout/engine/testing/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace sprout::engine::testing {

namespace {

// A file that cannot be opened gives an empty string; ErrorLogTail relies on this when nginx exits
// before writing a log.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool IsExecutable(const fs::path& p) {
  std::error_code ec;
  // The regular-file test is needed because X_OK also succeeds on a directory that can be
  // searched.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A port nothing listens on right now. Another process may take it before nginx binds it, so
// Start retries on "Address already in use".
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero means failure, which StartOnce reports as having no free port.
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Tells only that some process listens on the port, not that it is this nginx.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool InsideTemp(const fs::path& p) {
  std::error_code ec;
  fs::path tmp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
  if (tmp.empty()) return false;
  // With /tmp as the temporary directory, /tmp/a/b gives "a/b" and counts as inside; /tmp itself
  // gives "." and /home/x gives "../home/x", so neither does. The comparison is on the text alone,
  // so p should already be canonical, as the root passed on by Start is.
  auto rel = p.lexically_relative(tmp);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Workers may run as another user (nobody): the tree must be readable by all and every directory
// on the way searchable. Only bits are added, never removed; above `root` only the private
// temporary directories tests create (mkdtemp makes them 0700) are opened up.
bool MakeReadable(const fs::path& root, bool asRoot, std::string* error) {
  std::error_code ec;
  const auto dirBits = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  const auto fileBits = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // The iterator below yields only what lies under root, so root itself is handled here.
  fs::permissions(root, dirBits, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Failing to change one entry is ignored; only an error of the walk itself, held in ec, ends
    // in failure.
    std::error_code e2;
    // Links are not followed, so the mode of a link's target is not changed through the link.
    auto st = it->symlink_status(e2);
    if (fs::is_directory(st))
      fs::permissions(it->path(), dirBits, fs::perm_options::add, e2);
    else if (fs::is_regular_file(st))
      fs::permissions(it->path(), fileBits, fs::perm_options::add, e2);
  }
  if (ec) {
    *error = "cannot walk " + root.string() + ": " + ec.message();
    return false;
  }
  // Climbs from the parent up to, but not including, the filesystem root: for /tmp/a/www it looks
  // at /tmp/a and then /tmp.
  for (fs::path p = root.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    if (st.st_mode & S_IXOTH) continue;
    // A 0700 directory becomes 0711 here: it can be passed through but not listed. Elsewhere a
    // closed directory is an error only when running as root, because otherwise the workers keep
    // the caller's user and its access.
    if (InsideTemp(p)) {
      fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
      ec.clear();
    } else if (asRoot) {
      *error = p.string() + " is not searchable by the worker user nobody; serve a tree below " +
               fs::temp_directory_path().string() + " or open it up";
      return false;
    }
  }
  return true;
}

// Adds no escapes, so the text must not contain a quote or backslash; Start rejects such
// characters in the paths it is given.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::Binary() {
  // A non-empty SPROUT_NGINX is final: if it names no executable file the result is empty, and
  // PATH is not searched.
  if (const char* env = std::getenv("SPROUT_NGINX"); env && *env)
    return IsExecutable(env) ? env : "";
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
      if (!dir.empty() && IsExecutable(fs::path(dir) / "nginx"))
        return (fs::path(dir) / "nginx").string();
  }
  // These directories are tried last, as sbin directories are often absent from an ordinary user's
  // PATH.
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/local/nginx/sbin/nginx"})
    if (IsExecutable(p)) return p;
  return "";
}

std::string NginxServer::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

std::string NginxServer::accessLog() const {
  // Empty before a start and again after Stop(), which deletes the log together with the
  // directory.
  return dir_.empty() ? "" : Slurp(dir_ / "access.log");
}

std::string NginxServer::ErrorLogTail() const {
  // The second file holds what nginx printed to its standard streams, which covers errors raised
  // before it opens its log. Being last, it is what survives the cut: 2500 bytes become "..." and
  // the final 2000.
  std::string log = Slurp(dir_ / "error.log") + Slurp(dir_ / "stderr.log");
  if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
  return log;
}

bool NginxServer::Start(const fs::path& rootIn, std::string* error, const NginxOptions& options) {
  std::string ignored;
  // Callers may pass null; pointing at a local string spares the code below from testing for it.
  if (!error) error = &ignored;
  if (running()) {
    *error = "nginx already running on port " + std::to_string(port_);
    return false;
  }
  const std::string binary = Binary();
  if (binary.empty()) {
    *error = kNotInstalled;
    return false;
  }
  std::error_code ec;
  // The absolute, resolved path goes into the configuration and is also what MakeReadable climbs
  // from.
  fs::path root = fs::weakly_canonical(fs::absolute(rootIn, ec), ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = "cannot serve " + rootIn.string() + ": not a directory";
    return false;
  }
  // These characters could end the quoted string or alter its meaning in nginx.conf. Certificate
  // and key paths left empty pass.
  for (const fs::path& p : {root, options.tlsCertificate, options.tlsKey})
    if (p.string().find_first_of("\"\\;{}\n") != std::string::npos) {
      *error =
          "cannot serve with " + p.string() + ": the path holds characters nginx.conf cannot quote";
      return false;
    }
  if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
    *error = "https needs both a certificate and a key";
    return false;
  }
  const bool asRoot = ::geteuid() == 0;
  if (!MakeReadable(root, asRoot, error)) return false;

  // Makes at most five attempts, with a new directory and port for each. Only a lost port is worth
  // another try; after the fifth, *error still holds the last message.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool portTaken = false;
    if (StartOnce(root, options, error, &portTaken)) return true;
    if (!portTaken) return false;
  }
  return false;
}

bool NginxServer::StartOnce(const fs::path& root, const NginxOptions& options, std::string* error,
                            bool* portTaken) {
  // mkdtemp() replaces the six X characters in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "sprout-nginx-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    *error = "cannot create a directory for nginx in " + fs::temp_directory_path().string();
    return false;
  }
  // From here on the directory belongs to this object, and Stop() removes it on failure.
  dir_ = tmpl;
  tls_ = !options.tlsCertificate.empty();
  ::chmod(dir_.c_str(), 0755);
  port_ = FreePort();
  if (port_ <= 0) {
    *error = "no free port on 127.0.0.1";
    Stop();
    return false;
  }

  const bool asRoot = ::geteuid() == 0;
  const std::string T = dir_.string();
  std::ostringstream conf;
  conf.imbue(std::locale::classic());  // the port and counts without the host's digit grouping
  conf << "# Written by the test harness; everything nginx writes stays in " << T << ".\n";
  if (asRoot) {
    // The master must drop the workers' privileges; nobody can read the served tree only.
    const char* group =
        ::getgrnam("nogroup") ? "nogroup" : (::getgrnam("nobody") ? "nobody" : nullptr);
    conf << "user nobody" << (group ? std::string(" ") + group : std::string()) << ";\n";
  }
  // A worker count of zero or less becomes 1. With gzip on, txt and json files need their MIME
  // types, because gzip_types selects by type; with it off, the empty types block makes files
  // application/octet-stream. The temporary paths point into T, since nginx's built-in locations
  // may not be writable for this user.
  conf << "worker_processes " << (options.workers > 0 ? options.workers : 1) << ";\n"
       << "pid " << Quote(T + "/nginx.pid") << ";\n"
       << "error_log " << Quote(T + "/error.log") << " warn;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << (options.gzip ? "  types { text/plain txt; application/json json; }\n" : "  types { }\n")
       << "  default_type application/octet-stream;\n"
       << (options.gzip ? "  gzip on;\n  gzip_types text/plain application/json;\n"
                          "  gzip_min_length 1;\n  gzip_vary on;\n"
                        : "")
       << "  log_format e2e '" << options.accessLogFormat << "';\n"
       << "  access_log " << (options.accessLog ? Quote(T + "/access.log") + " e2e" : "off")
       << ";\n"
       << "  client_body_temp_path " << Quote(T + "/client_body_temp") << ";\n"
       << "  proxy_temp_path " << Quote(T + "/proxy_temp") << ";\n"
       << "  fastcgi_temp_path " << Quote(T + "/fastcgi_temp") << ";\n"
       << "  uwsgi_temp_path " << Quote(T + "/uwsgi_temp") << ";\n"
       << "  scgi_temp_path " << Quote(T + "/scgi_temp") << ";\n"
       << "  sendfile on;\n"
       << "  tcp_nopush on;\n"
       << "  keepalive_timeout 30s;\n"
       << "  keepalive_requests 100000;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl http2" : "") << ";\n"
       << "    server_name localhost;\n"
       << "    root " << Quote(root.string()) << ";\n";
  // Made absolute because nginx resolves a relative certificate path against its configuration's
  // directory, not the test's working directory.
  if (tls_)
    conf << "    ssl_certificate " << Quote(fs::absolute(options.tlsCertificate).string()) << ";\n"
         << "    ssl_certificate_key " << Quote(fs::absolute(options.tlsKey).string())
         << ";\n"
         // A graceful quit would otherwise linger 5 s on each idle HTTP/2 connection.
         << "    lingering_close off;\n";
  // Zero turns range support off, so a request with a Range header gets the whole file.
  if (!options.ranges) conf << "    max_ranges 0;\n";
  // The rate applies only to requests without a Range header; range requests run at full speed
  // even when a limit is set.
  if (options.limitRate.empty())
    conf << "    location / { }\n";
  else
    conf << "    location / { if ($http_range = \"\") { set $limit_rate " << options.limitRate
         << "; } }\n";
  conf << "  }\n"
       << "}\n";
  {
    // The enclosing block closes the stream, so the file is flushed before nginx reads it.
    std::ofstream out(dir_ / "nginx.conf", std::ios::trunc);
    out << conf.str();
    if (!out) {
      *error = "cannot write " + (dir_ / "nginx.conf").string();
      Stop();
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output opens this file and standard error is then duplicated from it, so the open has
  // to come before the dup2 action.
  const std::string out = T + "/stderr.log";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a last-resort kill reaches the workers and nothing else.
  posix_spawnattr_setpgroup(&attr, 0);
  // The child would inherit the calling thread's signal mask, and a blocked SIGQUIT would keep
  // Reap's graceful quit from arriving.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, so these are put back to their defaults.
  sigset_t dflt;
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGQUIT);
  sigaddset(&dflt, SIGTERM);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string binary = Binary();
  const std::string errorLog = T + "/error.log", confPath = T + "/nginx.conf";
  // "-e" sets the error log for the time before the configuration is read. "daemon off;" keeps the
  // master as the spawned process, so pid_ remains the process to wait for and signal.
  std::vector<std::string> args = {binary, "-p",     T + "/", "-e",         errorLog,
                                   "-c",   confPath, "-g",    "daemon off;"};
  // The pointers refer to the strings in args, which must stay unchanged until the spawn; exec
  // expects a null at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn() returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    *error = "cannot run " + binary + ": " + std::strerror(rc);
    Stop();
    return false;
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The process has now been reaped and its id may be reused. Clearing pid_ before Stop() keeps
    // Reap from signalling an unrelated process, and the log is read first because Stop() deletes
    // it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string log = ErrorLogTail();
      *portTaken = log.find("Address already in use") != std::string::npos;
      *error = "nginx exited at start (" +
               (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               "):\n" + log;
      Stop();
      return false;
    }
    // The pid file shows that this nginx got going, since another process could be the one
    // accepting on the port.
    if (Accepts(port_) && fs::exists(dir_ / "nginx.pid")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "nginx did not listen on 127.0.0.1:" + std::to_string(port_) + " within 10 s:\n" +
           ErrorLogTail();
  // Comes after the message is built, because it resets port_ and removes the logs quoted there.
  Stop();
  return false;
}

void NginxServer::Reap() {
  if (pid_ <= 0) return;
  // Graceful quit: idle keep-alive connections are closed, requests in flight finish.
  ::kill(pid_, SIGQUIT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, for instance because it was reaped
    // elsewhere; that also counts as finished.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);  // the group started for this server only
  // After SIGKILL a blocking wait is enough, and it keeps the master from staying behind as a
  // zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void NginxServer::Stop() {
  // The process must be gone before its directory is removed, or it could still be writing there.
  // Calling Stop() again does nothing, because pid_ and dir_ are already cleared.
  Reap();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  port_ = 0;
}

}  // namespace sprout::engine::testing
