/*
 * Reads typed values out of a JValue and resolves named methods and fields on objects, turning
 * mismatches into a JavaException whose text starts with the Java class name of the error. The
 * typed reads and ToString branch on which alternative the variant holds. An object overrides
 * Invoke or GetField, checks its arguments with ExpectArgs before reading them, and ends in
 * NoSuchMethod or NoSuchField for a name it does not know.
 */
#include "sprout/host/jvalue.h"

#include <charconv>

namespace sprout::host {

namespace {

// Being noreturn, it lets the typed reads end in this call with no return statement after it.
[[noreturn]] void WrongType(JValue::Type want, JValue::Type got) {
  throw JavaException(std::string("java.lang.ClassCastException: expected ") +
                      JValue::TypeName(want) + ", got " + JValue::TypeName(got));
}

template <class T>
std::string Decimal(T v) {
  // 32 characters hold any 64-bit decimal, as the longest, -9223372036854775808, takes 20.
  // to_chars writes no terminator, so the string is cut at r.ptr.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const char* JValue::TypeName(Type t) {
  switch (t) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "boolean";
    case Type::Int:
      return "int";
    case Type::Long:
      return "long";
    case Type::String:
      return "java.lang.String";
    case Type::Object:
      return "java.lang.Object";
  }
  return "?";
}

bool JValue::AsBool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  WrongType(Type::Boolean, type());
}

std::int32_t JValue::AsInt() const {
  if (auto* i = std::get_if<std::int32_t>(&v_)) return *i;
  WrongType(Type::Int, type());
}

std::int64_t JValue::AsLong() const {
  if (auto* l = std::get_if<std::int64_t>(&v_)) return *l;
  // Widening goes one way: AsInt raises on a long even when the number would fit an int.
  if (auto* i = std::get_if<std::int32_t>(&v_)) return *i;
  WrongType(Type::Long, type());
}

std::string JValue::AsString() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (isNull()) return {};
  WrongType(Type::String, type());
}

JObjectPtr JValue::AsObject() const {
  if (auto* o = std::get_if<JObjectPtr>(&v_)) return *o;
  if (isNull()) return nullptr;
  WrongType(Type::Object, type());
}

std::string JValue::ToString() const {
  switch (type()) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return std::get<bool>(v_) ? "true" : "false";
    case Type::Int:
      return Decimal(std::get<std::int32_t>(v_));
    case Type::Long:
      return Decimal(std::get<std::int64_t>(v_));
    case Type::String:
      return std::get<std::string>(v_);
    case Type::Object:
      return "<object>";
  }
  return {};
}

JValue JObject::Invoke(const std::string& method, const std::vector<JValue>&) {
  NoSuchMethod(method);
}

JValue JObject::GetField(const std::string& field) const { NoSuchField(field); }

void JObject::NoSuchMethod(const std::string& method) const {
  throw JavaException("java.lang.NoSuchMethodError: no method with name='" + method +
                      "' in class " + className());
}

void JObject::NoSuchField(const std::string& field) const {
  throw JavaException("java.lang.NoSuchFieldError: no field with name='" + field + "' in class " +
                      className());
}

void JObject::ExpectArgs(const std::string& method, const std::vector<JValue>& args,
                         std::initializer_list<JValue::Type> types) const {
  bool fits = args.size() == types.size();
  std::size_t i = 0;
  for (JValue::Type t : types) {
    // Tested before args is indexed: with a wrong count fits starts out false, and the loop ends
    // before i can pass the end of args.
    if (!fits) break;
    JValue::Type got = args[i++].type();
    // A null fits any reference parameter, as in Java.
    bool reference = t == JValue::Type::String || t == JValue::Type::Object;
    // Apart from null the types must match exactly, so an int passed for a long does not fit,
    // although AsLong would widen it.
    fits = got == t || (reference && got == JValue::Type::Null);
  }
  if (fits) return;
  std::string sig;
  // Lists the types received, not those wanted: "get" called with a string and a boolean reports
  // "(java.lang.String, boolean)".
  for (const JValue& a : args)
    sig += std::string(sig.empty() ? "" : ", ") + JValue::TypeName(a.type());
  throw JavaException("java.lang.NoSuchMethodError: no method with name='" + method + "' taking (" +
                      sig + ") in class " + className());
}

JValue JArrayList::Invoke(const std::string& method, const std::vector<JValue>& args) {
  if (method == "size") {
    ExpectArgs(method, args, {});
    return static_cast<std::int32_t>(items.size());
  }
  if (method == "get") {
    ExpectArgs(method, args, {JValue::Type::Int});
    std::int32_t index = args[0].AsInt();
    // Valid indexes run from 0 to size - 1: with 3 items, index 3 raises "Index: 3, Size: 3".
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
      throw JavaException("java.lang.IndexOutOfBoundsException: Index: " + Decimal(index) +
                          ", Size: " + Decimal(items.size()));
    return items[static_cast<std::size_t>(index)];
  }
  NoSuchMethod(method);
}

JValue JRecord::GetField(const std::string& field) const {
  auto it = fields.find(field);
  // NoSuchField throws, so the end iterator is not dereferenced below.
  if (it == fields.end()) NoSuchField(field);
  return it->second;
}

}  // namespace sprout::host
