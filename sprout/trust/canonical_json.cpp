/*
 * Serializes a JSON tree into canonical bytes by a depth-first walk that appends to one string.
 * Text input is parsed first and then takes the same route as a ready document. An error at any
 * level ends the walk and is passed up unchanged, and the caller's string is assigned only after
 * complete success.
 */
#include "sprout/trust/canonical_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace sprout::trust {

using engine::Status;

namespace {

// Going byte by byte is sound for UTF-8: bytes of multi-byte characters are 0x80 or above, so none
// equals a quote or backslash.
void AppendString(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

template <typename T>
void AppendInteger(T v, std::string* out) {
  // The longest 64-bit values take 20 characters, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// Metadata nests a few levels; a deeper document is refused before the recursion below can
// exhaust the stack.
constexpr int kMaxDepth = 64;

// `depth` counts the containers around `v`: the innermost of 65 nested arrays sits at 64 and
// passes, a 66th is refused.
Status Append(const nlohmann::json& v, std::string* out, int depth = 0) {
  if (depth > kMaxDepth)
    return Status::Error(Status::Kind::Refused,
                         "nested deeper than " + std::to_string(kMaxDepth) + " levels");
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out->append("null");
      return Status::Ok();
    case nlohmann::json::value_t::boolean:
      out->append(v.get<bool>() ? "true" : "false");
      return Status::Ok();
    case nlohmann::json::value_t::number_integer:
      AppendInteger(v.get<std::int64_t>(), out);
      return Status::Ok();
    // Kept apart from the signed case because values above the int64 maximum fit only uint64.
    case nlohmann::json::value_t::number_unsigned:
      AppendInteger(v.get<std::uint64_t>(), out);
      return Status::Ok();
    case nlohmann::json::value_t::string:
      AppendString(v.get_ref<const std::string&>(), out);
      return Status::Ok();
    case nlohmann::json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out->push_back(',');
        first = false;
        if (auto st = Append(e, out, depth + 1); !st) return st;
      }
      out->push_back(']');
      return Status::Ok();
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps members in a std::map: byte order of the UTF-8 keys.
      out->push_back('{');
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out->push_back(',');
        first = false;
        AppendString(key, out);
        out->push_back(':');
        if (auto st = Append(value, out, depth + 1); !st) return st;
      }
      out->push_back('}');
      return Status::Ok();
    }
    // The parsed type decides, so 1.0 and 2e3 are refused too.
    case nlohmann::json::value_t::number_float:
      return Status::Error(Status::Kind::Refused, "canonical JSON has no floats");
    default:
      return Status::Error(Status::Kind::Refused, "a value canonical JSON cannot hold");
  }
}

}  // namespace

Status CanonicalJson(const nlohmann::json& doc, std::string* out) {
  // Append may stop halfway, so partial text stays in this local.
  std::string text;
  if (auto st = Append(doc, &text); !st) return st;
  *out = std::move(text);
  return Status::Ok();
}

Status CanonicalJsonOfText(std::string_view text, std::string* out) {
  // With exceptions turned off, a syntax error yields a discarded value.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Status::Error(Status::Kind::Corrupt, "not JSON");
  return CanonicalJson(doc, out);
}

}  // namespace sprout::trust
