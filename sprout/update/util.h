// Util: file digests and small helpers for the update service and the game-logic module.
//
// API summary:
//   std::string Util::md5file(const std::string& file);  // 32 lower-case hex digits, "" on failure
//   std::string Util::GetTimeString();                   // ms since 1970 UTC as decimal digits
//   void Util::ClearMemory();                            // release cached assets nobody holds
//
// md5file reads the file in chunks and is thread-safe: callers hash many files on worker
// threads. A failure logs "md5file() fail, error:" with the reason; the empty text it returns
// matches no digest, so the file reads as changed.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

class Util {
 public:
  static std::string md5file(const std::string& file);
  static std::string GetTimeString();
  static void ClearMemory();
};

}  // namespace sprout

SPROUT_API_END
