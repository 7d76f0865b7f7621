// The URLs the update service asks the CDN for: every name a file list may hold, and every
// kind of CDN entry the probe accepts.
#include <gtest/gtest.h>

#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/remote_config_urls.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

class CdnUrlTest : public FileUpdateTest {};

TEST_F(CdnUrlTest, EncodeUrlEscapesTheNamesBeforeTheSlashIsApplied) {
  struct Case {
    const char* slash;
    const char* path;
    const char* query;
    const char* out;
  } cases[] = {
      {"/", "android/production/3/mainapp/ui/a.png", "ran=d",
       "android/production/3/mainapp/ui/a.png?ran=d"},
      {"/", "r/mainapp/a b#1?.txt", "ran=d", "r/mainapp/a%20b%231%3F.txt?ran=d"},
      {"%2F", "r/mainapp/a b.txt", "ran=d", "r%2Fmainapp%2Fa%20b.txt?ran=d"},
      {"", "r//mainapp/100%.txt", "k=a%2Bb&ran=d", "r/mainapp/100%25.txt?k=a%2Bb&ran=d"},
      {"/", "r/\xc3\xa9.txt", "ran=d", "r/%C3%A9.txt?ran=d"},
  };
  auto* s = Service();
  for (const Case& c : cases) {
    s->_currUrls = ConfigUrls("https://b.example/x/", c.slash, "");
    EXPECT_EQ(s->EncodeURL(c.path, c.query), c.out) << c.path;
  }
}

// A list may name any file the content tree holds; each is asked for under its own name, which
// the server decodes back byte for byte.
TEST_F(CdnUrlTest, AwkwardNamesAreFetchedUnderTheirEscapedNames) {
  struct Name {
    const char* rel;
    const char* wire;  // as the request path must carry it
  } names[] = {
      {"mainapp/a b.txt", "mainapp/a%20b.txt"},
      {"mainapp/x#y?z.png", "mainapp/x%23y%3Fz.png"},
      {"mainapp/100%41.txt", "mainapp/100%2541.txt"},
      {"mainapp/\xc3\xa9t\xc3\xa9/\xe4\xb8\xad.bin", "mainapp/%C3%A9t%C3%A9/%E4%B8%AD.bin"},
      {"mainapp/plus+and&eq=.txt", "mainapp/plus+and&eq=.txt"},
  };
  Files v1, v2;
  for (const Name& n : names) {
    v1.emplace_back(n.rel, std::string("old ") + n.rel);
    v2.emplace_back(n.rel, std::string("new ") + n.rel);
    FakeWeb::Respond(Root() + n.wire + "?ran=" + engine::Md5::OfBytes(v2.back().second),
                     FakeResponse::Ok(v2.back().second));
  }
  Install("mainapp", v1);
  ServeProbe("mainapp");
  ServeList("mainapp", ListOf(v2));
  ASSERT_TRUE(Update());
  EXPECT_EQ(Count("complete mainapp"), 1);
  EXPECT_EQ(Count("fail mainapp"), 0);
  for (const auto& [rel, bytes] : v2) EXPECT_EQ(Data(rel), bytes) << rel;
}

// The probe and the update build paths the same way: an entry the probe accepts serves the update,
// whether its `slash` is missing from the remote record or empty.
TEST_F(CdnUrlTest, AnEntryWithoutSlashServesTheUpdateItsProbeAccepted) {
  RemoteConfig parsed;
  ASSERT_EQ(ParseRemoteConfig(R"({"urls":[{"url":"http://cdn.test/"}]})", &parsed, nullptr),
            RemoteConfigParse::Ok);
  ASSERT_EQ(parsed.urls.size(), 1u);
  EXPECT_EQ(parsed.urls[0].slash, "/");
  for (const ConfigUrls& entry : {parsed.urls[0], ConfigUrls(kCdn, "", "")}) {
    SCOPED_TRACE("slash \"" + entry.slash + "\"");
    HotUpdateAndDownload::SetBuiltInUrls({entry}, {entry});
    Files v1 = {{"mainapp/ui/a.bin", "A1"}};
    Files v2 = {{"mainapp/ui/a.bin", "A2"}};
    Install("mainapp", v1);
    ServeProbe("mainapp");
    ServeList("mainapp", ListOf(v2));
    ServeFile("mainapp/ui/a.bin", "A2");
    ASSERT_TRUE(Update());
    EXPECT_EQ(calls.back(), "complete mainapp");
    EXPECT_EQ(Count("fail mainapp"), 0);
    EXPECT_EQ(Data("mainapp/ui/a.bin"), "A2");
    EXPECT_EQ(HotUpdateAndDownload::ProbeURL(entry, "android/production/3/", "mainapp"),
              std::string(kCdn) + "android/production/3/mainapp.txt");
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace sprout::testing
