/*
 * Checks which inputs the address list parsing forgives and which it refuses. Faults inside a list
 * cost at most the value concerned, while a text that is not a JSON object is refused as a whole
 * and must leave the caller's lists alone. The comma-separated form is checked for trimming and
 * blank pieces.
 */
#include "sprout/update/remote_config_urls.h"

#include <gtest/gtest.h>

namespace sprout {
namespace {

TEST(RemoteConfigUrls, ParsesListsLeniently) {
  RemoteConfig rc;
  std::string error;
  ASSERT_EQ(ParseRemoteConfig(R"({"urls":[{"url":"https://a/","slash":"%2F","suffix":"k=v","x":1},
                                          null, 5, {"url":7}],
                                  "other":true})",
                              &rc, &error),
            RemoteConfigParse::Ok);
  ASSERT_EQ(rc.urls.size(), 4u);
  EXPECT_EQ(rc.urls[0], ConfigUrls("https://a/", "%2F", "k=v"));
  // The null and the 5 are not objects, and {"url":7} has a url that is not text; each still takes
  // its place in the list.
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(rc.urls[i].url.empty()) << i;  // skipped by the probe
  EXPECT_TRUE(rc.test_urls.empty());
}

TEST(RemoteConfigUrls, AnEntryWithoutSlashKeepsItsSlashes) {
  RemoteConfig rc;
  // A slash of the wrong type leaves the default "/" in place, whereas an explicit empty string
  // replaces it.
  ASSERT_EQ(ParseRemoteConfig(R"({"urls":[{"url":"https://a/"},{"url":"https://b/","slash":7},
                                          {"url":"https://c/","slash":""}]})",
                              &rc, nullptr),
            RemoteConfigParse::Ok);
  ASSERT_EQ(rc.urls.size(), 3u);
  EXPECT_EQ(rc.urls[0], ConfigUrls("https://a/", "/", ""));
  EXPECT_EQ(rc.urls[1], ConfigUrls("https://b/", "/", ""));
  EXPECT_EQ(rc.urls[2], ConfigUrls("https://c/", "", ""));  // as given; means "/" as well
}

TEST(RemoteConfigUrls, RefusesWhatIsNotAnObject) {
  struct Case {
    const char* text;
    RemoteConfigParse expected;
  } cases[] = {
      {"null", RemoteConfigParse::Null},
      {"[1,2]", RemoteConfigParse::Invalid},
      {"\"urls\"", RemoteConfigParse::Invalid},
      {"{broken", RemoteConfigParse::Invalid},
      {"{}", RemoteConfigParse::Ok},
  };
  for (const Case& c : cases) {
    RemoteConfig rc;
    // An entry put in beforehand shows whether a refused text touched the output.
    rc.urls.push_back({"keep", "/", ""});
    std::string error;
    EXPECT_EQ(ParseRemoteConfig(c.text, &rc, &error), c.expected) << c.text;
    if (c.expected == RemoteConfigParse::Invalid) {
      EXPECT_FALSE(error.empty()) << c.text;
      EXPECT_EQ(rc.urls.size(), 1u) << c.text;  // untouched
    }
  }
}

TEST(RemoteConfigUrls, BuildListsFromCommaSeparatedBases) {
  auto list = ConfigUrlsFromList(" http://a/ ,,http://b/");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], ConfigUrls("http://a/", "/", ""));
  EXPECT_EQ(list[1], ConfigUrls("http://b/", "/", ""));
  EXPECT_TRUE(ConfigUrlsFromList("").empty());
}

}  // namespace
}  // namespace sprout
