// Values and objects crossing the bridge to the Android host, as the engine's Java bridge passes
// them: null, booleans, 32-bit ints (boxed Integer), 64-bit longs, strings and object handles.
//
// A JObject answers named methods (Call) and named fields (Get), looked up by name at the time
// of the call. Anything the object does not have, or arguments and results of the wrong type,
// raise host::JavaException, which reaches whoever made the call (as an AndroidJavaException
// would on a device). Calling through a null handle raises it too.
//
//   bool tablet = activity->Call<bool>("isTablet");
//   JObjectPtr list = activity->Call<JObjectPtr>("getAllApp");
//   std::string name = list->Call<JObjectPtr>("get", 0)->Get<std::string>("packageName");
//
// Objects are main-thread only, like the calls the system makes through them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::host {

class JObject;
using JObjectPtr = std::shared_ptr<JObject>;

class JavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JValue {
 public:
  enum class Type { Null, Boolean, Int, Long, String, Object };

  JValue() = default;
  JValue(std::nullptr_t) {}
  JValue(bool v) : v_(v) {}
  JValue(std::int32_t v) : v_(v) {}
  JValue(std::int64_t v) : v_(v) {}
  JValue(std::string v) : v_(std::move(v)) {}
  JValue(const char* v) : v_(std::string(v ? v : "")) {}
  JValue(JObjectPtr v) {
    if (v) v_ = std::move(v);
  }
  template <class T, class = std::enable_if_t<std::is_base_of_v<JObject, T>>>
  JValue(std::shared_ptr<T> v) : JValue(JObjectPtr(std::move(v))) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }

  // Typed reads; a value of another type raises JavaException. An int widens to a long; a null
  // reads as a null object (and as an empty string, as a Java null string converts).
  bool AsBool() const;
  std::int32_t AsInt() const;
  std::int64_t AsLong() const;
  std::string AsString() const;
  JObjectPtr AsObject() const;

  template <class T>
  T As() const;

  // Readable form for logs and call records: strings as they are, numbers in decimal, booleans
  // "true"/"false", null "null", objects "<object>".
  std::string ToString() const;

  static const char* TypeName(Type t);

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::string, JObjectPtr> v_;
};

template <>
inline bool JValue::As<bool>() const {
  return AsBool();
}
template <>
inline std::int32_t JValue::As<std::int32_t>() const {
  return AsInt();
}
template <>
inline std::int64_t JValue::As<std::int64_t>() const {
  return AsLong();
}
template <>
inline std::string JValue::As<std::string>() const {
  return AsString();
}
template <>
inline JObjectPtr JValue::As<JObjectPtr>() const {
  return AsObject();
}
template <>
inline JValue JValue::As<JValue>() const {
  return *this;
}

// A Java object seen through the bridge.
class JObject : public std::enable_shared_from_this<JObject> {
 public:
  virtual ~JObject() = default;

  // The Java class name, for error texts.
  virtual std::string className() const { return "java.lang.Object"; }
  // Runs method `method`; raises JavaException when there is none or the arguments do not fit.
  virtual JValue Invoke(const std::string& method, const std::vector<JValue>& args);
  // Reads field `field`; raises JavaException when there is none.
  virtual JValue GetField(const std::string& field) const;

  // Typed forms: Call<void>(...) discards the result.
  template <class R = void, class... A>
  R Call(const std::string& method, A&&... args) {
    JValue result = Invoke(method, std::vector<JValue>{JValue(std::forward<A>(args))...});
    if constexpr (!std::is_void_v<R>) return result.template As<R>();
  }
  template <class T>
  T Get(const std::string& field) const {
    return GetField(field).template As<T>();
  }

 protected:
  // The errors a missing member raises, worded as the Java bridge words them.
  [[noreturn]] void NoSuchMethod(const std::string& method) const;
  [[noreturn]] void NoSuchField(const std::string& field) const;
  // Raises JavaException unless `args` has exactly the types listed.
  void ExpectArgs(const std::string& method, const std::vector<JValue>& args,
                  std::initializer_list<JValue::Type> types) const;
};

// A java.util.List: answers "size" (int) and "get" (boxed int index).
class JArrayList : public JObject {
 public:
  JArrayList() = default;
  explicit JArrayList(std::vector<JValue> items) : items(std::move(items)) {}
  std::string className() const override { return "java.util.ArrayList"; }
  JValue Invoke(const std::string& method, const std::vector<JValue>& args) override;

  std::vector<JValue> items;
};

// An object with public fields only (a record such as PackageInfo).
class JRecord : public JObject {
 public:
  JRecord(std::string className, std::map<std::string, JValue> fields)
      : class_(std::move(className)), fields(std::move(fields)) {}
  std::string className() const override { return class_; }
  JValue GetField(const std::string& field) const override;

 private:
  std::string class_;

 public:
  std::map<std::string, JValue> fields;
};

}  // namespace sprout::host

SPROUT_API_END
