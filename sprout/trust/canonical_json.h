// Canonical JSON as signed release metadata uses it: object members sorted by key (code point
// order, which is UTF-8 byte order), no whitespace, strings as UTF-8 with only '"' and '\'
// escaped, integers only. A signature is made over these bytes, so writer and reader must agree
// on every byte; floats are refused because their text form is not canonical.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::trust {

// The canonical bytes of `doc`; Refused when it holds a float (or a value of no JSON type) or
// nests deeper than 64 levels.
engine::Status CanonicalJson(const nlohmann::json& doc, std::string* out);
// The same for a document given as JSON text; Corrupt when the text does not parse.
engine::Status CanonicalJsonOfText(std::string_view text, std::string* out);

}  // namespace sprout::trust

SPROUT_API_END
