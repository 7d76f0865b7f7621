// An update run by a program that has nothing but the update service: no ads layer and no
// remote configuration. It must not wait for either.
#include <gtest/gtest.h>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

class StandaloneUpdateTest : public FileUpdateTest {};

TEST_F(StandaloneUpdateTest, AnUpdateWithoutAdsOrRemoteConfigurationWaitsForNeither) {
  // The probe reads the CDN addresses itself (testLocalUrl off), as a shipped updater does.
  Config(R"({"UpdateMode":true,"wrapVersion":3})");
  Install("mainapp", {{"a.txt", "old a"}, {"b.txt", "b"}});
  Publish("mainapp", {{"a.txt", "new a"}, {"b.txt", "b"}, {"c/d.txt", "d"}});

  const float start = engine::Time::time();
  ASSERT_TRUE(Update());

  EXPECT_EQ(calls.back(), "complete mainapp");
  EXPECT_EQ(Count("fail mainapp"), 0);
  EXPECT_EQ(Data("a.txt"), "new a");
  EXPECT_EQ(Data("c/d.txt"), "d");
  // The probe goes out in the frame the update starts, without the first 0.1 s step the probe
  // takes when remote configuration is in use; list and files follow within a few frames (far
  // from the 5 s it would give an announced remote configuration). The swap that ends the update
  // runs on a worker, so the frames it spans vary and are not counted.
  const auto& requests = FakeWeb::requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_LT(requests[0].time - start, 1.5f / 60) << requests[0].url;
  for (const auto& r : requests) EXPECT_LT(r.time - start, 0.5f) << r.url;
  // The ads layer was never made: its manager lives on the object "SDKManager".
  EXPECT_EQ(engine::GameObject::Find("SDKManager"), nullptr);
}

}  // namespace
}  // namespace sprout::testing
