/*
 * Checks the scene UI through its public interface, from button presses, images, sprites and
 * textures to canvas scaling, rectangle layout and group alpha, with some plain math at the end.
 * The tests build small object trees, change fields and read the derived values back. Layout
 * figures rest on the global Screen, which is 1920x1080 after a world reset, divided by the root
 * canvas's scale factor.
 */
#include "sprout/engine/scene/ui.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// Each test starts in the world that EngineTest::SetUp has just reset, so objects and screen size
// don't carry over.
class UiTest : public testing::EngineTest {
 protected:
  // A root screen-space canvas scaled to a 1280x720 reference at match 0.
  Canvas* MakeCanvas() {
    GameObject* go = GameObject::Create("Canvas");
    // Called for its effect alone: tests later fetch this component with GetComponent, which does
    // not create one.
    RectTransform::Of(go);
    Canvas* c = go->AddComponent<Canvas>();
    c->uiScaleMode = Canvas::ScaleMode::ScaleWithScreenSize;
    c->referenceResolution = {1280, 720};
    return c;
  }
  // A null parent leaves the new object at the top of the tree, as the sibling test needs.
  RectTransform* Child(GameObject* parent, const std::string& name) {
    GameObject* go = GameObject::Create(name);
    go->SetParent(parent);
    return RectTransform::Of(go);
  }
};

TEST_F(UiTest, ButtonClickRaisesOnClickOnlyWhenItCanBePressed) {
  GameObject* panel = GameObject::Create("Panel");
  CanvasGroup* group = panel->AddComponent<CanvasGroup>();
  GameObject* go = GameObject::Create("Play");
  go->SetParent(panel);
  Button* button = go->AddComponent<Button>();
  int clicks = 0;
  button->onClick += [&] { ++clicks; };

  struct Case {
    const char* what;
    std::function<void()> setup;
    bool fires;
  };
  // The lambdas capture by reference and act on one shared button and group, so the loop must
  // restore the flags before each case.
  const Case cases[] = {
      {"plain", [] {}, true},
      {"not interactable", [&] { button->interactable = false; }, false},
      {"component disabled", [&] { button->set_enabled(false); }, false},
      {"object inactive", [&] { go->SetActive(false); }, false},
      {"parent group not interactable", [&] { group->interactable = false; }, false},
      {"disabled group is ignored",
       [&] {
         group->interactable = false;
         group->set_enabled(false);
       },
       true},
      {"own group ignores its parents",
       [&] {
         group->interactable = false;
         go->AddComponent<CanvasGroup>()->ignoreParentGroups = true;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button->interactable = true;
    button->set_enabled(true);
    go->SetActive(true);
    group->interactable = true;
    group->set_enabled(true);
    // Only the last case gives the button a group of its own, so in this order nothing is found
    // here; a case placed after it would otherwise inherit that group.
    for (CanvasGroup* own : go->GetComponents<CanvasGroup>()) Destroy(own);
    // A frame passes between the clean-up and the case's changes, so removals left to the frame
    // loop are done before the click.
    RunFrames(1);
    c.setup();
    clicks = 0;
    EXPECT_EQ(button->Click(), c.fires);
    EXPECT_EQ(clicks, c.fires ? 1 : 0);
  }
}

TEST_F(UiTest, ButtonSubscriberMayUnsubscribeWhileClicked) {
  Button* button = GameObject::Create("B")->AddComponent<Button>();
  int first = 0, second = 0;
  // Declared before the lambda, which reads it by reference; Subscribe fills it in before the
  // first click.
  Event<>::Id id = 0;
  id = button->onClick.Subscribe([&] {
    ++first;
    button->onClick.Unsubscribe(id);
  });
  button->onClick += [&] { ++second; };
  button->Click();
  button->Click();
  // The first handler removes itself during click one. The second still runs in that click and in
  // the next, so a removal mid-raise doesn't skip its neighbour.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST_F(UiTest, ImageFillAmountIsClamped) {
  Image* img = GameObject::Create("Bar")->AddComponent<Image>();
  EXPECT_EQ(img->fillAmount(), 1.0f);
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.3f, 0.3f}, {-0.5f, 0.0f},    {1.7f, 1.0f},     {0.0f, 0.0f},
                        {1.0f, 1.0f}, {INFINITY, 1.0f}, {-INFINITY, 0.0f}};
  for (const Case& c : cases) {
    img->set_fillAmount(c.in);
    EXPECT_EQ(img->fillAmount(), c.out) << c.in;
  }
  // 0.4 differs from the initial 1 and from both clamp limits, so a kept value can be told from a
  // reset or clamped one.
  img->set_fillAmount(0.4f);
  img->set_fillAmount(std::nanf(""));
  EXPECT_EQ(img->fillAmount(), 0.4f);  // a NaN keeps the last good value
}

TEST_F(UiTest, SetNativeSizeUsesTheSpriteRectAndPixelsPerUnit) {
  Canvas* canvas = MakeCanvas();
  auto tex = std::make_shared<Texture2D>(128, 128);
  tex->name = "atlas";
  RectTransform* rt = Child(canvas->gameObject(), "Logo");
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  Image* img = rt->gameObject()->AddComponent<Image>();

  img->SetNativeSize();  // no sprite: nothing changes
  EXPECT_EQ(rt->sizeDelta, Vector2(100, 100));
  EXPECT_EQ(rt->anchorMax, Vector2(1, 1));

  img->sprite = Sprite::Create(tex, Rect(0, 0, 64, 32), {0.5f, 0.5f});
  ASSERT_TRUE(img->sprite);
  img->SetNativeSize();
  EXPECT_EQ(rt->sizeDelta, Vector2(64, 32));
  // The anchors have collapsed to one point, so the parent adds no size and sizeDelta alone is the
  // rectangle's size.
  EXPECT_EQ(rt->anchorMax, Vector2(0, 0));
  EXPECT_EQ(rt->rect().size(), Vector2(64, 32));

  // 200 pixels per unit against the default 100 halves the 64x32 rect to 32x16.
  img->sprite = Sprite::Create(tex, Rect(64, 64, 64, 32), {0, 0}, 200);
  img->SetNativeSize();
  EXPECT_EQ(rt->sizeDelta, Vector2(32, 16));

  img->type = Image::Type::Sliced;  // sliced images keep their size
  // 10x10 differs from the 32x16 the sprite would give, so a resize would show.
  rt->sizeDelta = {10, 10};
  img->SetNativeSize();
  EXPECT_EQ(rt->sizeDelta, Vector2(10, 10));
}

TEST_F(UiTest, SpriteCreateChecksItsArguments) {
  auto tex = std::make_shared<Texture2D>(100, 50);
  tex->name = "bg";
  auto s = Sprite::Create(tex, Rect(10, 0, 80, 50), {0.25f, 1});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->texture, tex);
  // The pivot is stored in pixels from the rect's own corner: 0.25 * 80 = 20 and 1 * 50 = 50,
  // without the rect's x of 10.
  EXPECT_EQ(s->pivot, Vector2(20, 50));
  EXPECT_EQ(s->normalizedPivot(), Vector2(0.25f, 1));
  EXPECT_EQ(s->pixelsPerUnit, 100.0f);
  EXPECT_EQ(s->meshType, SpriteMeshType::FullRect);

  EXPECT_FALSE(Sprite::Create(nullptr, Rect(0, 0, 1, 1), {}));
  EXPECT_LOGGED("Sprite::Create: no texture");
  // In turn: one pixel too wide, a negative x, 45 + 10 = 55 past the height of 50, no width, and a
  // NaN width. NaN fails every ordered comparison, so a check that only looks for values out of
  // range would accept it.
  const Rect bad[] = {Rect(0, 0, 101, 50), Rect(-1, 0, 10, 10), Rect(0, 45, 10, 10),
                      Rect(0, 0, 0, 10), Rect(0, 0, NAN, 10)};
  for (const Rect& r : bad)
    EXPECT_FALSE(Sprite::Create(tex, r, {})) << r.x << "," << r.y << " " << r.width;
  EXPECT_EQ(CountLog("Sprite::Create: rect is outside the texture 'bg'"), 5);
  EXPECT_FALSE(Sprite::Create(tex, Rect(0, 0, 10, 10), {}, 0));
  EXPECT_LOGGED("Sprite::Create: pixelsPerUnit must be positive");
}

TEST_F(UiTest, TexturePixels) {
  Texture2D tex(4, 2, TextureFormat::RGBA32, false);
  EXPECT_TRUE(tex.IsValid());
  EXPECT_EQ(tex.pixels.size(), 4u * 2 * 4);
  EXPECT_FALSE(tex.mipmaps);
  tex.SetPixel32(3, 1, Color32(1, 2, 3, 4));
  tex.SetPixel32(9, 9, Color32(9, 9, 9, 9));  // outside: ignored
  // Still the first value: an outside write is dropped, not clamped to this corner as an outside
  // read is.
  EXPECT_EQ(tex.GetPixel32(3, 1), Color32(1, 2, 3, 4));
  EXPECT_EQ(tex.GetPixel32(7, 5), Color32(1, 2, 3, 4));  // clamped to the corner
  // Rows follow one another with four bytes per pixel, so index (1 * 4 + 3) * 4 + 2 = 30 is the
  // third channel of pixel (3, 1).
  EXPECT_EQ(tex.pixels[(1 * 4 + 3) * 4 + 2], 3);
  // 0.5 * 255 = 127.5 rounds up to 128, and an alpha of 2 clamps to 255.
  EXPECT_EQ(Color32(Color(1, 0.5f, 0, 2)), Color32(255, 128, 0, 255));
  Texture2D broken;
  EXPECT_EQ(broken.GetPixel32(0, 0), Color32());
  EXPECT_FALSE(Texture2D(-3, 5).IsValid());
}

TEST_F(UiTest, CanvasScaleFactor) {
  struct Case {
    const char* what;
    int sw, sh;
    Canvas::ScaleMode mode;
    Canvas::ScreenMatchMode match;
    float ref_w, ref_h, matchWH, constant, expected;
  };
  using M = Canvas::ScreenMatchMode;
  const auto kScreen = Canvas::ScaleMode::ScaleWithScreenSize;
  const auto kPixel = Canvas::ScaleMode::ConstantPixelSize;
  // On a 1080x1920 screen over 1920x1080 the width ratio is 0.5625 and the height ratio 1.7778.
  // Match 0 takes the first, 1 the second, and 0.5 their geometric mean, sqrt(0.5625 * 1.7778) =
  // 1, where a plain average would give 1.17. Expand takes the smaller ratio, Shrink the larger.
  // The factor of -1, the zero reference and the zero screen fall back to 1.
  const Case cases[] = {
      {"width match", 1920, 1080, kScreen, M::MatchWidthOrHeight, 1280, 720, 0, 1, 1.5f},
      {"portrait, width", 1080, 1920, kScreen, M::MatchWidthOrHeight, 1920, 1080, 0, 1, 0.5625f},
      {"portrait, height", 1080, 1920, kScreen, M::MatchWidthOrHeight, 1920, 1080, 1, 1,
       1920.0f / 1080},
      {"portrait, halfway in log space", 1080, 1920, kScreen, M::MatchWidthOrHeight, 1920, 1080,
       0.5f, 1, 1.0f},
      {"match above 1 is clamped", 1080, 1920, kScreen, M::MatchWidthOrHeight, 1920, 1080, 7, 1,
       1920.0f / 1080},
      {"expand", 1080, 1920, kScreen, M::Expand, 1920, 1080, 0, 1, 0.5625f},
      {"shrink", 1080, 1920, kScreen, M::Shrink, 1920, 1080, 0, 1, 1920.0f / 1080},
      {"constant", 1920, 1080, kPixel, M::MatchWidthOrHeight, 1280, 720, 0, 2, 2},
      {"constant <= 0", 1920, 1080, kPixel, M::MatchWidthOrHeight, 1280, 720, 0, -1, 1},
      {"zero reference", 1920, 1080, kScreen, M::MatchWidthOrHeight, 0, 720, 0, 1, 1},
      {"unknown screen", 0, 0, kScreen, M::MatchWidthOrHeight, 1280, 720, 0, 1, 1},
  };
  Canvas* canvas = MakeCanvas();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen::SetResolution(c.sw, c.sh);
    canvas->uiScaleMode = c.mode;
    canvas->screenMatchMode = c.match;
    canvas->referenceResolution = {c.ref_w, c.ref_h};
    canvas->matchWidthOrHeight = c.matchWH;
    canvas->scaleFactor = c.constant;
    EXPECT_NEAR(canvas->EffectiveScaleFactor(), c.expected, 1e-5f);
  }
  // A nested canvas follows its root; a world-space root is unscaled.
  Screen::SetResolution(1920, 1080);
  canvas->uiScaleMode = kPixel;
  canvas->scaleFactor = 3;
  Canvas* nested = Child(canvas->gameObject(), "Nested")->gameObject()->AddComponent<Canvas>();
  EXPECT_FALSE(nested->isRootCanvas());
  EXPECT_EQ(nested->rootCanvas(), canvas);
  EXPECT_EQ(nested->EffectiveScaleFactor(), 3.0f);
  // The constant factor of 3 is still set, so a result of 1 shows that world space ignores it.
  canvas->renderMode = RenderMode::WorldSpace;
  EXPECT_EQ(canvas->EffectiveScaleFactor(), 1.0f);
}

TEST_F(UiTest, RectTransformLaysOutAgainstItsParent) {
  Canvas* canvas = MakeCanvas();  // 1920x1080 screen over 1280x720: scale 1.5
  RectTransform* root = canvas->gameObject()->GetComponent<RectTransform>();
  // A rect is measured from the object's own pivot, here the centre, hence the negative half
  // sizes.
  EXPECT_EQ(root->rect(), Rect(-640, -360, 1280, 720));

  RectTransform* bg = Child(canvas->gameObject(), "Background");
  bg->anchorMin = {0, 0};
  bg->anchorMax = {1, 1};
  // sizeDelta is added to the span between the anchors: 1280 - 20 = 1260 and 720 - 40 = 680, again
  // centred on the pivot.
  bg->sizeDelta = {-20, -40};
  EXPECT_EQ(bg->rect(), Rect(-630, -340, 1260, 680));
  EXPECT_EQ(bg->localPosition(), Vector3(0, 0, 0));

  // Anchored to the top-right corner, pivot at its own corner.
  RectTransform* badge = Child(bg->gameObject(), "Badge");
  badge->anchorMin = badge->anchorMax = {1, 1};
  badge->pivot = {1, 1};
  badge->sizeDelta = {100, 50};
  badge->anchoredPosition = {-10, -5};
  EXPECT_EQ(badge->rect(), Rect(-100, -50, 100, 50));
  // The parent's top-right corner is (-630 + 1260, -340 + 680) = (630, 340); adding the anchored
  // offset (-10, -5) gives (620, 335).
  EXPECT_EQ(badge->localPosition(), Vector3(620, 335, 0));

  // The setter solves the same sum backwards: (0, 0) - (630, 340) = (-630, -340). z takes no part
  // in anchoring and is kept as given.
  badge->set_localPosition({0, 0, 7});
  EXPECT_EQ(badge->anchoredPosition, Vector2(-630, -340));
  EXPECT_EQ(badge->localPosition(), Vector3(0, 0, 7));

  // Stretch horizontally, then fix the width while keeping the anchors.
  RectTransform* bar = Child(bg->gameObject(), "Bar");
  bar->anchorMin = {0, 0.5f};
  bar->anchorMax = {1, 0.5f};
  bar->sizeDelta = {0, 30};
  EXPECT_EQ(bar->rect().width, 1260.0f);
  // The anchors still span 1260, so a width of 600 needs a sizeDelta of 600 - 1260 = -660.
  bar->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal, 600);
  EXPECT_EQ(bar->rect().width, 600.0f);
  EXPECT_EQ(bar->sizeDelta.x, -660.0f);

  // The layout follows a change of the screen.
  Screen::SetResolution(2560, 1440);
  // The factor is now 2560 / 1280 = 2, so the canvas keeps its 1280x720 units until the mode
  // changes below.
  EXPECT_EQ(root->rect().size(), Vector2(1280, 720));
  canvas->uiScaleMode = Canvas::ScaleMode::ConstantPixelSize;
  EXPECT_EQ(root->rect().size(), Vector2(2560, 1440));
  EXPECT_EQ(bg->rect().size(), Vector2(2540, 1400));

  // Without a parent RectTransform the rectangle is just its own size.
  RectTransform* loose = RectTransform::Of(GameObject::Create("Loose"));
  loose->anchorMin = {0, 0};
  loose->anchorMax = {1, 1};
  EXPECT_EQ(loose->rect().size(), Vector2(100, 100));
  EXPECT_EQ(loose->parent(), nullptr);
  EXPECT_EQ(badge->parent(), bg);
}

TEST_F(UiTest, SiblingOrderGoesThroughTheObjectTree) {
  Canvas* canvas = MakeCanvas();
  RectTransform* a = Child(canvas->gameObject(), "A");
  RectTransform* b = Child(canvas->gameObject(), "B");
  RectTransform* c = Child(canvas->gameObject(), "C");
  RectTransform* root = canvas->gameObject()->GetComponent<RectTransform>();
  EXPECT_EQ(root->childCount(), 3);
  // The order becomes C A B here, C B A once A moves last, and B C A once B takes index 0.
  c->SetAsFirstSibling();
  EXPECT_EQ(c->GetSiblingIndex(), 0);
  EXPECT_EQ(root->GetChild(0), c);
  a->SetAsLastSibling();
  EXPECT_EQ(root->GetChild(2), a);
  b->SetSiblingIndex(0);
  EXPECT_EQ(root->GetChild(0), b);
  EXPECT_EQ(root->GetChild(3), nullptr);
  EXPECT_EQ(root->GetChild(-1), nullptr);

  RectTransform* other = Child(nullptr, "Other");
  a->SetParent(other);
  EXPECT_EQ(a->parent(), other);
  EXPECT_EQ(root->childCount(), 2);
}

TEST_F(UiTest, CanvasGroupAlphaMultipliesDownTheTree) {
  GameObject* outer = GameObject::Create("Outer");
  outer->AddComponent<CanvasGroup>()->alpha = 0.5f;
  GameObject* inner = GameObject::Create("Inner");
  inner->SetParent(outer);
  CanvasGroup* g = inner->AddComponent<CanvasGroup>();
  g->alpha = 0.5f;
  EXPECT_EQ(CanvasGroup::EffectiveAlpha(inner), 0.25f);
  g->ignoreParentGroups = true;
  EXPECT_EQ(CanvasGroup::EffectiveAlpha(inner), 0.5f);
  // With no object there is nothing to dim, so the product stays at its neutral 1.
  EXPECT_EQ(CanvasGroup::EffectiveAlpha(nullptr), 1.0f);
}

TEST_F(UiTest, GraphicFindsItsCanvasAndRectTransform) {
  Canvas* canvas = MakeCanvas();
  GameObject* go = GameObject::Create("Label");
  go->SetParent(canvas->gameObject());
  Text* text = go->AddComponent<Text>();
  EXPECT_EQ(text->canvas(), canvas);
  // Finding the canvas does not add a RectTransform; the accessor below adds one on first use and
  // then returns the same one.
  EXPECT_EQ(go->GetComponent<RectTransform>(), nullptr);
  RectTransform* rt = text->rectTransform();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(text->rectTransform(), rt);
  EXPECT_EQ(text->color, Color::white);
  EXPECT_EQ(text->alignment, TextAnchor::UpperLeft);
  EXPECT_EQ(text->fontSize, 14);
}

TEST_F(UiTest, WorldResetRestoresTheDefaultScreen) {
  Screen::SetResolution(800, 600);
  World::Reset();
  EXPECT_EQ(Screen::width, 1920);
  EXPECT_EQ(Screen::height, 1080);
}

TEST(MathTest, AnglesAndLerps) {
  // The result is the shorter signed turn: 10 - 350 = -340, plus 360 is 20. A half turn comes out
  // as +180, and 540 wraps to it.
  EXPECT_EQ(Mathf::DeltaAngle(350, 10), 20.0f);
  EXPECT_EQ(Mathf::DeltaAngle(10, 350), -20.0f);
  EXPECT_EQ(Mathf::DeltaAngle(0, 180), 180.0f);
  EXPECT_EQ(Mathf::DeltaAngle(0, 540), 180.0f);
  EXPECT_EQ(Mathf::Lerp(0, 10, 2), 10.0f);
  EXPECT_EQ(Mathf::LerpUnclamped(0, 10, 2), 20.0f);
  // Equal ends would mean a division by zero; the result is 0 instead.
  EXPECT_EQ(Mathf::InverseLerp(2, 2, 5), 0.0f);
  EXPECT_EQ(Vector3::Lerp(Vector3::zero, Vector3::one, 0.5f), Vector3(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(Color::Lerp(Color::black, Color::white, -1), Color::black);
  EXPECT_TRUE(Rect(0, 0, 10, 10).Contains({0, 0}));
  // The minimum corner is inside but the right edge is not, so rectangles side by side don't both
  // claim a point on their shared edge.
  EXPECT_FALSE(Rect(0, 0, 10, 10).Contains({10, 5}));
  // A negative width runs leftwards, so the smaller edge is 10 - 4 = 6.
  EXPECT_EQ(Rect(10, 10, -4, 2).xMin(), 6.0f);
}

}  // namespace
}  // namespace sprout::engine
