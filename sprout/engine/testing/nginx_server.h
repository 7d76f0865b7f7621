// Test support: a real nginx serving a directory on 127.0.0.1, for end-to-end runs against the
// kind of static CDN the system talks to in production.
//
//   NginxServer nginx;
//   std::string error;
//   if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kNotInstalled;
//   ASSERT_TRUE(nginx.Start(cdnDir, &error)) << error;
//   auto req = WebRequest::Get(nginx.url() + "android/production/1/mainapp.txt");
//
// Start writes a configuration into a private temporary directory T (pid, logs and every
// *_temp_path live there), runs `nginx -p T -e T/error.log -c T/nginx.conf -g 'daemon off;'`
// as a child on a free port and returns once the port accepts connections. The served tree is
// made readable for the worker user: directories 0755 and files 0644 below `root`, and search
// permission on the private temporary directories above it (nothing outside the system's temp
// directory is touched). Run as root the workers run as nobody; otherwise as the caller.
//
// Stop (and the destructor) sends SIGQUIT to the master process, waits for it (SIGKILL after a
// grace period) and removes T. Not thread-safe; one object per server.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace sprout::engine::testing {

struct NginxOptions {
  int workers = 1;         // worker_processes
  bool accessLog = false;  // T/access.log, one line per request: "<status> <request line>"
  // The access log's line, in nginx's variables (e.g. "$status $body_bytes_sent $request").
  std::string accessLogFormat = "$status $request";
  // Compresses text/plain (.txt) and application/json (.json) for clients that accept gzip, as
  // a CDN in front of the lists and documents should; nginx then sends weak ETags.
  bool gzip = false;
  // https (HTTP/2 offered) with this certificate chain and private key, both PEM files, instead
  // of plain http. Both or neither.
  std::filesystem::path tlsCertificate = {}, tlsKey = {};
  // false: Range requests are answered with the whole file (max_ranges 0), as by a server
  // without range support.
  bool ranges = true;
  // The rate of a response to a request without a Range header ("512k", nginx's limit_rate),
  // so a whole-file download can be cut part-way and its resumption runs at full speed; empty:
  // as fast as it goes.
  std::string limitRate = {};
};

class NginxServer {
 public:
  static constexpr const char* kNotInstalled =
      "nginx is not installed (./dev setup installs the Debian package nginx)";

  NginxServer() = default;
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The nginx binary: $SPROUT_NGINX, else nginx on PATH, /usr/sbin/nginx, /usr/local/sbin/nginx.
  // Empty when none is found.
  static std::string Binary();
  static bool Available() { return !Binary().empty(); }

  // Serves `root` (a directory) until Stop. False with a readable `error` (including the tail of
  // nginx's error log) when nginx is missing, cannot start or does not listen within 10 s.
  bool Start(const std::filesystem::path& root, std::string* error,
             const NginxOptions& options = {});
  void Stop();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/", or "https://..." when serving TLS
  std::string url() const;
  // The access log's lines so far (empty unless NginxOptions::accessLog).
  std::string accessLog() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  bool StartOnce(const std::filesystem::path& root, const NginxOptions& options, std::string* error,
                 bool* portTaken);
  std::string ErrorLogTail() const;
  void Reap();

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace sprout::engine::testing
