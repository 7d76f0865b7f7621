// Test support: the process's resident memory, for tests that check a bound holds.
//
//   testing::PeakResidentGrowth growth;
//   ...                                            // work whose memory must stay bounded
//   EXPECT_LT(growth.Stop(), 64u << 20);
//
// Linux only (/proc/self). Under AddressSanitizer a freed block waits in a quarantine (256 MB
// unless told otherwise) before its memory is given back, which would count every buffer a
// transfer ever freed as resident; an executable that links this file runs with a small
// quarantine instead, so what is measured is what the code holds. Under ThreadSanitizer every
// byte the program touches costs several more of shadow memory, so a bound on resident memory
// says nothing there: tests check one only when kResidentIsTheProgramsOwn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sprout::engine::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentIsTheProgramsOwn = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kResidentIsTheProgramsOwn = false;
#else
inline constexpr bool kResidentIsTheProgramsOwn = true;
#endif
#else
inline constexpr bool kResidentIsTheProgramsOwn = true;
#endif

// Resident set size now, in bytes (0 when it cannot be read).
std::uint64_t ResidentBytes();
// The highest resident set size since the last reset (or since the process started).
std::uint64_t PeakResidentBytes();
// Starts the peak over at the current resident size.
void ResetPeakResident();

// How far the resident size rose above its size at construction, until Stop(). The kernel's
// peak alone is not enough: it is raised only when memory is unmapped, so a rise that is handed
// back through madvise (as the sanitizers' allocator does) leaves it below a later reading, and
// a plain difference would wrap around. A thread samples the resident size every millisecond
// meanwhile, and the growth never goes below zero.
class PeakResidentGrowth {
 public:
  PeakResidentGrowth();
  ~PeakResidentGrowth();
  PeakResidentGrowth(const PeakResidentGrowth&) = delete;
  PeakResidentGrowth& operator=(const PeakResidentGrowth&) = delete;

  // Ends the sampling (once; later calls give the same figure) and returns the growth in bytes.
  std::uint64_t Stop();

 private:
  std::uint64_t base_ = 0;
  std::uint64_t peak_ = 0;  // guarded by mu_ while the sampler runs
  bool stop_ = false;       // guarded by mu_
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread sampler_;
};

}  // namespace sprout::engine::testing
