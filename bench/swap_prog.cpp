// The swap of an update on its own, for bench/swap_syscalls.sh: N changed files (a tenth of them
// added), 100 a folder, their verified copies beside them and the new list staged, then one
// update_journal::Swap. The swap is bracketed by two access() calls on marker paths, so a
// system-call trace can be cut to it; prints the seconds it took.
//
// usage: swap_prog DIR N
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/update/update_journal.h"

namespace fs = std::filesystem;

// Plain writes: the files are made durable at once by one sync() before the swap.
bool Put(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return ::close(fd) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: swap_prog DIR N\n");
    return 2;
  }
  const fs::path D = fs::absolute(argv[1]);
  const long n = std::strtol(argv[2], nullptr, 10);
  if (n <= 0 || n > 10'000'000) {
    std::fprintf(stderr, "swap_prog: N must be 1..10000000\n");
    return 2;
  }
  std::error_code ec;
  fs::remove_all(D, ec);
  sprout::update_journal::SwapRequest r;
  r.dataDir = D.string();
  r.app = "mainapp";
  r.listPath = (D / "mainapp.txt").string();
  r.listFile = (D / "update.list.mainapp_").string();
  std::string list;
  for (long i = 0; i < n; ++i) {
    const fs::path target =
        D / "mainapp" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i));
    const std::string bytes = "new " + std::to_string(i);
    if (i % 10 != 9 && !Put(target, "old " + std::to_string(i))) return 1;
    if (!Put(target.string() + "_", bytes)) return 1;
    const std::string md5 = sprout::engine::Md5::OfBytes(bytes);
    r.files.push_back({target.string(), md5});
    list += fs::relative(target, D).string() + "|" + md5 + "\n";
  }
  if (!Put(D / "mainapp.txt", "") || !Put(r.listFile, list)) return 1;
  ::sync();
  std::string trash;
  (void)::access("/swap-prog-begin", F_OK);
  const auto t0 = std::chrono::steady_clock::now();
  sprout::engine::Status st = sprout::update_journal::Swap(r, &trash);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)::access("/swap-prog-end", F_OK);
  if (!st) {
    std::fprintf(stderr, "swap_prog: %s\n", st.message().c_str());
    return 1;
  }
  if (!trash.empty()) fs::remove_all(trash, ec);
  std::printf("%.3f\n", s);
  return 0;
}
