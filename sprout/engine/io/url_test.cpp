/*
 * Table tests for the two URL escapers: each row holds an input and the exact text it must become,
 * and a failing row prints its input.
 */
#include "sprout/engine/io/url.h"

#include <gtest/gtest.h>

namespace sprout::engine {
namespace {

TEST(UrlEscape, PathsOfNamesComeBackAsTheServerMustDecodeThem) {
  struct Case {
    // Rows are C strings, so an input with a NUL byte cannot be expressed in this table.
    const char* in;
    const char* out;
  } cases[] = {
      // What was valid stays as it was.
      {"android/production/3/mainapp/ui/panel0.assetpk",
       "android/production/3/mainapp/ui/panel0.assetpk"},
      {"a/b-c_d.e~f/!$&'()*+,;=:@", "a/b-c_d.e~f/!$&'()*+,;=:@"},
      // Everything else is the escape of its byte; '%' too, so "%41" is three characters.
      {"a b", "a%20b"},
      {"x#y?z", "x%23y%3Fz"},
      {"100%/%41", "100%25/%2541"},
      {"\xc3\xa9t\xc3\xa9.png", "%C3%A9t%C3%A9.png"},
      {"\xe4\xb8\xad/\xf0\x9f\x8e\xae", "%E4%B8%AD/%F0%9F%8E%AE"},
      {"q\"<>\\^`{|}[]", "q%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"tab\there\x7f", "tab%09here%7F"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUrlPath(c.in), c.out) << c.in;
}

// The rows with "%2F" and "%2B" would show double escaping. In the row with "%zz" and "%4a" the
// first gains "%25" because 'z' is no hex digit, and the second stays, lower case included. The
// rows without a path cover an authority that ends the text or runs straight into '?'.
TEST(UrlEscape, WholeUrlsKeepWhatIsValidAndEscapeWhatNoUrlMayHold) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://127.0.0.1:8080/a/b.txt?sig=1&ran=2#top",
       "http://127.0.0.1:8080/a/b.txt?sig=1&ran=2#top"},
      {"https://cdn.example/android%2Fproduction%2F3%2Fa.txt?k=a%2Bb",
       "https://cdn.example/android%2Fproduction%2F3%2Fa.txt?k=a%2Bb"},
      {"http://h/a b.txt?q=x y", "http://h/a%20b.txt?q=x%20y"},
      {"http://h/100%.txt?p=%zz&ok=%4a", "http://h/100%25.txt?p=%25zz&ok=%4a"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9"},
      {"http://h/{x}|\\", "http://h/%7Bx%7D%7C%5C"},
      {"http://h", "http://h"},
      {"http://h?a b", "http://h?a%20b"},
      {"http://h/%", "http://h/%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sprout::engine
