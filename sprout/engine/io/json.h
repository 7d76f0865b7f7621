// Lenient JSON reading for plain records: unknown members are ignored, a missing member or one
// of the wrong type keeps the field's default. Only <nlohmann/json_fwd.hpp> is pulled in here;
// include <nlohmann/json.hpp> in the .cpp that walks documents.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine::json {

using Value = nlohmann::json;
// Documents written by the system keep member order as added.
using OrderedValue = nlohmann::ordered_json;

// Parses `text`; on failure returns false and, when given, a readable reason in `error`.
bool Parse(std::string_view text, Value* out, std::string* error = nullptr);

// Each Read sets `field` from member `key` of object `obj` when present with a fitting type,
// and leaves it unchanged otherwise. Returns true when the field was set. Numbers given as
// floats are accepted for integer fields when they are whole; integers for float fields.
bool Read(const Value& obj, const char* key, bool& field);
bool Read(const Value& obj, const char* key, std::int32_t& field);
bool Read(const Value& obj, const char* key, std::int64_t& field);
bool Read(const Value& obj, const char* key, float& field);
bool Read(const Value& obj, const char* key, double& field);
bool Read(const Value& obj, const char* key, std::string& field);
bool Read(const Value& obj, const char* key, std::vector<std::string>& field);
bool Read(const Value& obj, const char* key, std::vector<std::int32_t>& field);

// Writes `v` compactly (UTF-8, no escaping of non-ASCII).
std::string Dump(const Value& v);
std::string Dump(const OrderedValue& v);

}  // namespace sprout::engine::json

SPROUT_API_END
