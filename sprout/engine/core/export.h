// What the shared libraries export. They are built with hidden visibility and a linker version
// script (cmake/sprout.map) that keeps only sprout:: names, so a program embedding Sprout sees
// Sprout's interface and nothing else: no std:: or nlohmann:: instantiations of ours collide with
// its own. A header declares its interface between SPROUT_API_BEGIN and SPROUT_API_END;
// SPROUT_EXPORT marks one declaration (the extern "C" entries of modules).
//
// The installed headers (sprout/public_headers.txt) are the promise; headers that are not
// installed export their sprout:: names too, because the in-tree tests and modules link against
// the same libraries, but they may change in any release.
#pragma once

#define SPROUT_EXPORT __attribute__((visibility("default")))
#define SPROUT_API_BEGIN _Pragma("GCC visibility push(default)")
#define SPROUT_API_END _Pragma("GCC visibility pop")
