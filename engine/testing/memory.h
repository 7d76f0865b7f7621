// Test support: the process's resident memory, for tests that check a bound holds.
//
//   testing::ResetPeakResident();
//   std::uint64_t before = testing::ResidentBytes();
//   ...                                            // work whose memory must stay bounded
//   EXPECT_LT(testing::PeakResidentBytes() - before, 64u << 20);
//
// Linux only (/proc/self). Under AddressSanitizer a freed block waits in a quarantine (256 MB
// unless told otherwise) before its memory is given back, which would count every buffer a
// transfer ever freed as resident; an executable that links this file runs with a small
// quarantine instead, so what is measured is what the code holds. Under ThreadSanitizer every
// byte the program touches costs several more of shadow memory, so a bound on resident memory
// says nothing there: tests check one only when kResidentIsTheProgramsOwn.
#pragma once

#include <cstdint>

namespace engine::testing {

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

}  // namespace engine::testing
