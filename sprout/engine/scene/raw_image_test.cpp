/*
 * Checks that a RawImage takes its native size from the texture's current size, that a missing or
 * empty texture changes nothing, and that a RenderTexture refuses bad sizes.
 */
#include "sprout/engine/scene/raw_image.h"

#include <gtest/gtest.h>

#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class RawImageTest : public testing::EngineTest {};

TEST_F(RawImageTest, NativeSizeFollowsARenderTargetResizedLater) {
  auto* go = GameObject::Create("video");
  auto* raw = go->AddComponent<RawImage>();
  RectTransform* rt = raw->rectTransform();
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  auto target = std::make_shared<RenderTexture>(128, 128, 16);
  ASSERT_TRUE(target->Create());
  raw->texture = target;
  // Resized after being assigned, so the size must be read from the target rather than remembered
  // at assignment.
  ASSERT_TRUE(target->SetSize(1920, 1080));
  EXPECT_TRUE(target->IsCreated());
  EXPECT_EQ(target->pixels.size(), std::size_t(1920) * 1080 * 4);
  raw->SetNativeSize();
  EXPECT_EQ(rt->sizeDelta.x, 1920);
  EXPECT_EQ(rt->sizeDelta.y, 1080);
  EXPECT_EQ(rt->anchorMax.x, 0);  // collapsed to anchorMin

  // Half the texture's width is shown: 1920 * 0.5 = 960.
  raw->uvRect = Rect(0, 0, 0.5f, 1);
  raw->SetNativeSize();
  EXPECT_EQ(rt->sizeDelta.x, 960);
}

TEST_F(RawImageTest, NoTextureOrAnEmptyOneLeavesTheRectangleAlone) {
  auto* raw = GameObject::Create("raw")->AddComponent<RawImage>();
  // Differs from the default 100 x 100, so a reset to the default would show up as well.
  raw->rectTransform()->sizeDelta = {10, 20};
  raw->SetNativeSize();
  raw->texture = std::make_shared<Texture2D>();
  raw->SetNativeSize();
  EXPECT_EQ(raw->rectTransform()->sizeDelta.x, 10);
  EXPECT_EQ(raw->textureWidth(), 0);
  raw->texture = std::make_shared<Texture2D>(64, 32);
  EXPECT_EQ(raw->textureWidth(), 64);
  EXPECT_EQ(raw->textureHeight(), 32);
}

TEST_F(RawImageTest, RenderTargetSizeChangesRefuseNonsense) {
  RenderTexture t(128, 128, 16);
  EXPECT_TRUE(t.SetSize(640, 360));  // not created: only the size changes
  EXPECT_FALSE(t.IsCreated());
  EXPECT_TRUE(t.pixels.empty());
  // Zero, negative and just over the maximum; each refusal must leave the earlier 640 x 360 in
  // place.
  for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {RenderTexture::kMaxSize + 1, 10}}) {
    EXPECT_FALSE(t.SetSize(w, h));
    EXPECT_EQ(t.width, 640);
    EXPECT_EQ(t.height, 360);
  }
}

}  // namespace
}  // namespace sprout::engine
