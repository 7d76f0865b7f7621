/*
 * Reads resident memory figures from /proc/self/status and measures how far they rise during a
 * piece of work. PeakResidentGrowth takes a base, samples from a thread, and combines those
 * samples with the kernel's peak in Stop().
 */
#include "sprout/engine/testing/memory.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define SPROUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPROUT_ASAN 1
#endif
#endif

#ifdef SPROUT_ASAN
// Read by AddressSanitizer when the process starts; ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace sprout::engine::testing {

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::uint64_t StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so a longer field name with the same start does not
    // match.
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() ||
        line[name.size()] != ':')
      continue;
    std::uint64_t kb = 0;
    // Keeps only the digits: "VmRSS:   123 kB" gives 123, returned as 125952 bytes.
    for (char c : line.substr(name.size() + 1))
      if (c >= '0' && c <= '9') kb = kb * 10 + std::uint64_t(c - '0');
    return kb * 1024;
  }
  return 0;
}

}  // namespace

std::uint64_t ResidentBytes() { return StatusField("VmRSS"); }

std::uint64_t PeakResidentBytes() { return StatusField("VmHWM"); }

void ResetPeakResident() {
  // "5" resets the peak resident size to the current one (Linux 4.0 and later).
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

PeakResidentGrowth::PeakResidentGrowth() {
  // Reset first, so a peak reached before construction does not count as growth.
  ResetPeakResident();
  base_ = peak_ = ResidentBytes();
  sampler_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; })) {
      // The reading is done unlocked, so Stop() need not wait for it to set stop_.
      lock.unlock();
      const std::uint64_t now = ResidentBytes();
      lock.lock();
      peak_ = std::max(peak_, now);
    }
  });
}

PeakResidentGrowth::~PeakResidentGrowth() { Stop(); }

std::uint64_t PeakResidentGrowth::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (sampler_.joinable()) sampler_.join();
  // The sampler has been joined, so peak_ needs no lock here.
  peak_ = std::max({peak_, PeakResidentBytes(), ResidentBytes()});
  return peak_ > base_ ? peak_ - base_ : 0;
}

}  // namespace sprout::engine::testing
