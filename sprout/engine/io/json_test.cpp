/*
 * Checks the JSON helpers: parsing, typed reads and output. The Read tests are tables run by
 * RunTable, which parses kDoc through Doc and tries one key per row against a field that starts at
 * a known value. They pin the rule that a Read returning false leaves the field as it was, so
 * defaults survive missing keys and wrong types. The remaining tests use their own texts for
 * non-object documents, parse failures and Dump.
 */
#include "sprout/engine/io/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sprout::engine::json {
namespace {

// Parses text that is expected to be valid. EXPECT_TRUE records a failure with the parser's
// message but does not stop the test, so a value is returned either way.
Value Doc(std::string_view text) {
  Value v;
  std::string error;
  EXPECT_TRUE(Parse(text, &v, &error)) << error;
  return v;
}

// Several values sit at the edges of the number types: big exceeds the int32 maximum of 2147483647
// but fits int64, huge is 2^64 - 1 and fits neither, and bigf fits a double but not a float.
const char* kDoc = R"({
  "t": true, "zero": 0, "i": 42, "neg": -7, "whole": 3.0, "frac": 2.5,
  "big": 3000000000, "huge": 18446744073709551615, "i64max": 9223372036854775807,
  "bigf": 1e300, "s": "text", "ns": "\u00e9t\u00e9", "nul": null,
  "arr": ["a", "b"], "mixed": ["a", 1], "ints": [1, 2.0, -3], "badints": [1, 2.5],
  "obj": {"x": 1}, "extra": {"deep": [1, 2, 3]}
})";

// When `set` is false, `expected` repeats the start value, which is how a row states that the
// field was left alone.
template <class T>
struct Case {
  const char* key;
  bool set;
  T expected;  // the field afterwards (starts at `start`)
};

template <class T>
void RunTable(const T& start, const std::vector<Case<T>>& cases) {
  Value doc = Doc(kDoc);
  for (const auto& c : cases) {
    // A fresh copy for each row, so an earlier row's value cannot pass for the default.
    T field = start;
    EXPECT_EQ(Read(doc, c.key, field), c.set) << c.key;
    EXPECT_EQ(field, c.expected) << c.key;
  }
}

TEST(JsonTest, ReadBool) {
  RunTable<bool>(false, {{"t", true, true},
                         {"i", false, false},
                         {"s", false, false},
                         {"nul", false, false},
                         {"missing", false, false}});
}

TEST(JsonTest, ReadInt32) {
  RunTable<std::int32_t>(-1, {{"i", true, 42},
                              {"zero", true, 0},
                              {"neg", true, -7},
                              {"whole", true, 3},
                              {"frac", false, -1},
                              {"big", false, -1},  // out of range keeps the default
                              {"huge", false, -1},
                              {"bigf", false, -1},
                              {"t", false, -1},
                              {"s", false, -1},
                              {"nul", false, -1},
                              {"missing", false, -1}});
}

TEST(JsonTest, ReadInt64) {
  RunTable<std::int64_t>(-1, {{"big", true, 3000000000LL},
                              {"i64max", true, INT64_MAX},
                              {"huge", false, -1},
                              {"whole", true, 3},
                              {"frac", false, -1},
                              {"bigf", false, -1},
                              {"s", false, -1}});
}

TEST(JsonTest, ReadFloatAndDouble) {
  RunTable<float>(-1.0f, {{"frac", true, 2.5f},
                          {"i", true, 42.0f},  // integers are accepted for floats
                          {"neg", true, -7.0f},
                          {"bigf", false, -1.0f},  // not representable as a float
                          {"s", false, -1.0f},
                          {"t", false, -1.0f},
                          {"missing", false, -1.0f}});
  RunTable<double>(-1.0, {{"frac", true, 2.5},
                          {"bigf", true, 1e300},
                          {"big", true, 3e9},
                          {"s", false, -1.0},
                          {"nul", false, -1.0}});
}

TEST(JsonTest, ReadStringAndLists) {
  RunTable<std::string>("dflt", {{"s", true, "text"},
                                 {"ns", true, "\xc3\xa9t\xc3\xa9"},
                                 {"i", false, "dflt"},
                                 {"arr", false, "dflt"},
                                 {"nul", false, "dflt"}});
  using Strings = std::vector<std::string>;
  RunTable<Strings>({"d"}, {{"arr", true, {"a", "b"}},
                            {"mixed", false, {"d"}},  // all or nothing
                            {"s", false, {"d"}},
                            {"missing", false, {"d"}}});
  using Ints = std::vector<std::int32_t>;
  // 2.0 is whole and becomes 2, while 2.5 fails the whole list and leaves {9}, not a partly read
  // {1}.
  RunTable<Ints>({9}, {{"ints", true, {1, 2, -3}}, {"badints", false, {9}}, {"arr", false, {9}}});
}

TEST(JsonTest, ReadFromNonObjectsKeepsDefaults) {
  for (const char* text : {"[1,2]", "3", "\"x\"", "null"}) {
    Value v = Doc(text);
    std::int32_t i = 5;
    // For [1,2] the name "0" is a key, not an index, so the first element is not read.
    EXPECT_FALSE(Read(v, "0", i)) << text;
    EXPECT_EQ(i, 5);
  }
}

TEST(JsonTest, ParseFailuresReportAndLeaveOutputAlone) {
  // The brackets balance, so this text is well formed and fails for its depth of 100000 alone.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepInString = "\"" + std::string(100000, '[') + "\"";
  struct ParseCase {
    std::string text;
    bool ok;
  };
  const ParseCase cases[] = {
      {"{\"a\":1}", true},
      {"  [1, 2, 3]  ", true},
      {"\xef\xbb\xbf{}", true},  // byte order mark
      {deepInString, true},      // brackets inside a string are text
      {"", false},
      {"{", false},
      {"{\"a\":}", false},
      {"{\"a\":1} trailing", false},
      {"{'a':1}", false},
      {"[1,]", false},
      {"\"\xff\xfe\"", false},  // not UTF-8
      {"NaN", false},
      {deep, false},  // refused rather than risking the stack later
  };
  for (const ParseCase& c : cases) {
    // A known value, to show that a failed Parse does not write to the output.
    Value out = "untouched";
    std::string error;
    EXPECT_EQ(Parse(c.text, &out, &error), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text.substr(0, 40);
      EXPECT_EQ(out, "untouched");
    }
  }
  EXPECT_TRUE(Parse("[1]", nullptr));  // validation only
}

TEST(JsonTest, DumpIsCompactUtf8AndNeverThrows) {
  Value v = Doc(R"({"b":"\u00e9","a":[1,2.5,true,null]})");
  // Value sorts its keys, so "a" comes first although the text starts with "b"; the escaped
  // character comes out as its two UTF-8 bytes.
  EXPECT_EQ(Dump(v), "{\"a\":[1,2.5,true,null],\"b\":\"\xc3\xa9\"}");

  OrderedValue o;
  // OrderedValue keeps insertion order, so "z" stays ahead of "a".
  o["z"] = 1;
  o["a"] = "x";
  EXPECT_EQ(Dump(o), R"({"z":1,"a":"x"})");

  Value bad = std::string("ok\xff");
  EXPECT_EQ(Dump(bad), "\"ok\xef\xbf\xbd\"");  // U+FFFD instead of an exception
}

}  // namespace
}  // namespace sprout::engine::json
