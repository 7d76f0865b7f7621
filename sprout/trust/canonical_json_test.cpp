#include "sprout/trust/canonical_json.h"

#include <gtest/gtest.h>

namespace sprout::trust {
namespace {

TEST(CanonicalJsonTest, Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      // members sorted, nested too; arrays keep their order; no whitespace
      {R"({ "b": 1, "a": {"d": [3, "x", [] ], "c": null}, "A": {} })",
       R"({"A":{},"a":{"c":null,"d":[3,"x",[]]},"b":1})"},
      // only quote and backslash are escaped; a control character stays a raw byte
      {R"({"s": "q\"b\\n\nt\/"})", "{\"s\":\"q\\\"b\\\\n\nt/\"}"},
      // UTF-8 as is; keys in code point order: U+FFFF before U+1F600 (UTF-16 order differs)
      {R"({"\ud83d\ude00": 1, "\uffff": 2, "\u00e9": "\u00fc", "z": true})",
       "{\"z\":true,\"\xc3\xa9\":\"\xc3\xbc\",\"\xef\xbf\xbf\":2,\"\xf0\x9f\x98\x80\":1}"},
      {R"([-5, 0, 18446744073709551615, false])", "[-5,0,18446744073709551615,false]"},
      {R"("top")", R"("top")"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    ASSERT_TRUE(CanonicalJsonOfText(in, &out)) << in;
    EXPECT_EQ(out, want) << in;
    if (out.find('\n') != std::string::npos) continue;  // a raw control byte is not JSON text
    std::string again;                                  // canonical text is a fixed point
    ASSERT_TRUE(CanonicalJsonOfText(out, &again)) << out;
    EXPECT_EQ(again, out);
  }
}

TEST(CanonicalJsonTest, RefusesFloatsAndNonJson) {
  for (const char* in : {R"({"a": 1.5})", R"([1.0])", R"({"a": {"b": [2e3]}})"}) {
    std::string out = "untouched";
    auto st = CanonicalJsonOfText(in, &out);
    EXPECT_EQ(st.kind(), engine::Status::Kind::Refused) << in;
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  EXPECT_EQ(CanonicalJsonOfText("{\"a\":", &out).kind(), engine::Status::Kind::Corrupt);
  // Deep nesting is refused, not recursed into.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(CanonicalJsonOfText(deep, &out).message(), "nested deeper than 64 levels");
  std::string fine = std::string(60, '[') + std::string(60, ']');
  EXPECT_TRUE(CanonicalJsonOfText(fine, &out));
}

}  // namespace
}  // namespace sprout::trust
