#include "sprout/engine/io/json.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace sprout::engine::json {

namespace {

// nlohmann parses iteratively but dumps and compares recursively, so a hostile document nested a
// hundred thousand levels deep would parse fine and then overflow the stack later. No document of
// ours comes near this depth.
constexpr int kMaxDepth = 512;

bool TooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

const Value* Member(const Value& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

template <class Int>
bool ToInt(const Value& v, Int& out) {
  using L = std::numeric_limits<Int>;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(L::max())) return false;
    out = static_cast<Int>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(L::min()) || i > static_cast<std::int64_t>(L::max()))
      return false;
    out = static_cast<Int>(i);
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Bounds as doubles: -2^(bits-1) is exact, 2^(bits-1) is the first value out of range.
    const double lo = static_cast<double>(L::min());
    const double hi = -lo;
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d >= hi) return false;
    out = static_cast<Int>(d);
    return true;
  }
  return false;
}

bool ToDouble(const Value& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

}  // namespace

bool Parse(std::string_view text, Value* out, std::string* error) {
  if (TooDeep(text)) {
    if (error) *error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  try {
    Value v = Value::parse(text.begin(), text.end());
    if (out) *out = std::move(v);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool Read(const Value& obj, const char* key, bool& field) {
  const Value* v = Member(obj, key);
  if (!v || !v->is_boolean()) return false;
  field = v->get<bool>();
  return true;
}

bool Read(const Value& obj, const char* key, std::int32_t& field) {
  const Value* v = Member(obj, key);
  return v && ToInt(*v, field);
}

bool Read(const Value& obj, const char* key, std::int64_t& field) {
  const Value* v = Member(obj, key);
  return v && ToInt(*v, field);
}

bool Read(const Value& obj, const char* key, float& field) {
  const Value* v = Member(obj, key);
  double d = 0;
  if (!v || !ToDouble(*v, d) || !(std::fabs(d) <= FLT_MAX)) return false;
  field = static_cast<float>(d);
  return true;
}

bool Read(const Value& obj, const char* key, double& field) {
  const Value* v = Member(obj, key);
  return v && ToDouble(*v, field);
}

bool Read(const Value& obj, const char* key, std::string& field) {
  const Value* v = Member(obj, key);
  if (!v || !v->is_string()) return false;
  field = v->get<std::string>();
  return true;
}

// Lists are all or nothing: one element of the wrong type keeps the whole default.
bool Read(const Value& obj, const char* key, std::vector<std::string>& field) {
  const Value* v = Member(obj, key);
  if (!v || !v->is_array()) return false;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Value& e : *v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  field = std::move(out);
  return true;
}

bool Read(const Value& obj, const char* key, std::vector<std::int32_t>& field) {
  const Value* v = Member(obj, key);
  if (!v || !v->is_array()) return false;
  std::vector<std::int32_t> out;
  out.reserve(v->size());
  for (const Value& e : *v) {
    std::int32_t i = 0;
    if (!ToInt(e, i)) return false;
    out.push_back(i);
  }
  field = std::move(out);
  return true;
}

// Text that is not valid UTF-8 (a file name from disk, bytes from a peer) is written with U+FFFD
// in place of the bad sequences instead of throwing half-way through a document.
std::string Dump(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Dump(const OrderedValue& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace sprout::engine::json
