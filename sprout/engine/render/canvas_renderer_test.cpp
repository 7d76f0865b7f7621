/*
 * Tests that build small UI scenes in the World, render them into a Surface and compare the
 * resulting pixels with positions worked out by hand. The fixture supplies a 400x300 screen,
 * helpers that make canvases and flat panels, and a Draw helper whose picture has one pixel per
 * screen pixel. Tests then either probe single pixels or search for a colour and compare its
 * bounding box. Scene coordinates run upwards from the parent's centre while picture rows run
 * downwards, so a positive y in a scene means a smaller row in an expectation.
 */
#include "sprout/engine/render/canvas_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "sprout/engine/io/files.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/render/png.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine::render {
namespace {

// The box of pixels that match, as [x0, x1) x [y0, y1) in surface pixels (y down).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  long count = 0;
  // Leaves count out, so an expected box can be written with four numbers. A test that cares about
  // holes or coverage has to compare count separately.
  bool operator==(const Box& o) const {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.x0 << "," << b.x1 << ")x[" << b.y0 << "," << b.y1 << ") n=" << b.count;
}

Box Find(const Surface& s, const std::function<bool(Color32)>& match) {
  // Starts inside out, so the first match sets all four edges through min and max: a lone match at
  // (150, 125) gives [150,151)x[125,126).
  Box b{s.width(), s.height(), 0, 0, 0};
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (match(s.At(x, y))) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
        ++b.count;
      }
  // Without a match the box would still be inside out, such as {400, 300, 0, 0}. Resetting it
  // makes "nothing found" equal to a default Box.
  if (b.count == 0) b = {};
  return b;
}

// The tolerance applies to each channel on its own and alpha is not compared. With the default of
// 2, a red of 253 still matches 255, but a half-covered edge pixel does not.
std::function<bool(Color32)> Is(Color32 c, int tolerance = 2) {
  return [c, tolerance](Color32 p) {
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
  };
}

const Color32 kRed(255, 0, 0, 255), kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255),
    kWhite(255, 255, 255, 255), kBlack(0, 0, 0, 255);

class CanvasRendererTest : public testing::EngineTest {
 protected:
  // The base set-up runs first, then the screen gets the size that most expectations assume: its
  // centre is pixel (200, 150). Tests that need another size set it themselves before drawing.
  void SetUp() override {
    EngineTest::SetUp();
    Screen::SetResolution(400, 300);
  }
  Canvas* MakeCanvas(const std::string& name = "Canvas", int order = 0) {
    GameObject* go = GameObject::Create(name);
    RectTransform::Of(go);
    Canvas* c = go->AddComponent<Canvas>();
    c->sortingOrder = order;
    return c;
  }
  // The new object becomes the last child of its parent, so it draws over siblings made earlier.
  RectTransform* Child(GameObject* parent, const std::string& name) {
    GameObject* go = GameObject::Create(name);
    go->SetParent(parent);
    return RectTransform::Of(go);
  }
  // A rectangle of `size` at `pos` from the parent's centre, with a flat colour.
  Image* Panel(GameObject* parent, Vector2 pos, Vector2 size, Color color) {
    // Only position and size are set here, so the placement from the centre rests on the default
    // anchors and pivot of a new RectTransform.
    RectTransform* rt = Child(parent, "panel");
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    Image* image = rt->gameObject()->AddComponent<Image>();
    image->color = color;
    return image;
  }
  // The surface has the screen's size, so the renderer's scale is 1 on both axes. Each call
  // returns a separate picture, which lets a test change the scene and compare before and after.
  Surface Draw() {
    Surface s(Screen::width, Screen::height);
    renderer.Render(s);
    // SPROUT_RENDER_DUMP=DIR keeps the pictures for a look.
    if (const char* dir = std::getenv("SPROUT_RENDER_DUMP")) {
      // The running number keeps several pictures from one test apart. The result of the write is
      // dropped, so a dump that fails does not fail the test.
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      (void)WriteFileAtomic(
          std::string(dir) + "/" + info->name() + "-" + std::to_string(++dumps) + ".png",
          EncodePng(s));
    }
    return s;
  }
  // Kept at its default background, opaque black, which is therefore the colour of every pixel
  // that no graphic touches.
  CanvasRenderer renderer;
  int dumps = 0;
};

TEST_F(CanvasRendererTest, AnchorsPivotsAndPositionsLandOnTheirPixels) {
  struct Case {
    const char* what;
    // Size is added to the span between the anchors. In the stretched case the anchors span
    // 400x300, so a size of (-40, -20) leaves 360x280 around the centre: columns 20 to 380, rows
    // 10 to 290. With both anchors at one point the span is zero and size is the plain extent.
    Vector2 anchorMin, anchorMax, pivot, pos, size;
    Box expected;
  };
  // Screen 400x300, y down in the picture: the canvas's bottom edge is row 300.
  const Case cases[] = {
      {"centred",
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {0, 0},
       {100, 50},
       {150, 125, 250, 175}},
      {"top-left corner", {0, 1}, {0, 1}, {0, 1}, {10, -20}, {100, 50}, {10, 20, 110, 70}},
      {"bottom-right, pivot at its corner",
       {1, 0},
       {1, 0},
       {1, 0},
       {-5, 5},
       {40, 30},
       {355, 265, 395, 295}},
      {"stretched with insets",
       {0, 0},
       {1, 1},
       {0.5f, 0.5f},
       {0, 0},
       {-40, -20},
       {20, 10, 380, 290}},
      {"bottom strip", {0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 30}, {0, 270, 400, 300}},
  };
  for (const Case& c : cases) {
    // Clears the previous case's scene; its red panel would otherwise be drawn too and widen the
    // box that Find returns.
    World::Reset();
    Screen::SetResolution(400, 300);
    Canvas* canvas = MakeCanvas();
    Image* image = Panel(canvas->gameObject(), c.pos, c.size, Color::red);
    RectTransform* rt = image->rectTransform();
    // Panel has already set position and size, but they are assigned again below so that the
    // case's own values stand after its anchors and pivot.
    rt->anchorMin = c.anchorMin, rt->anchorMax = c.anchorMax, rt->pivot = c.pivot;
    rt->anchoredPosition = c.pos, rt->sizeDelta = c.size;
    Surface s = Draw();
    EXPECT_EQ(Find(s, Is(kRed)), c.expected) << c.what;
    EXPECT_EQ(Find(s, Is(kRed)).count,
              long(c.expected.x1 - c.expected.x0) * (c.expected.y1 - c.expected.y0))
        << c.what << ": whole-pixel edges are fully covered, nothing else is touched";
  }
}

TEST_F(CanvasRendererTest, TheCanvasScalesToItsReferenceResolution) {
  // 1280/640 and 720/360 are both 2, so the expected factor does not depend on how width and
  // height are weighed against each other.
  Screen::SetResolution(1280, 720);
  Canvas* canvas = MakeCanvas();
  canvas->uiScaleMode = Canvas::ScaleMode::ScaleWithScreenSize;
  canvas->referenceResolution = {640, 360};
  Panel(canvas->gameObject(), {50, 0}, {100, 100}, Color::red);
  Surface s = Draw();
  // Twice the reference: the 100-unit square is 200 pixels and sits 100 pixels right of centre.
  EXPECT_EQ(Find(s, Is(kRed)), (Box{640, 260, 840, 460}));
}

TEST_F(CanvasRendererTest, RotationAndScaleComeFromTheWorldTransform) {
  Canvas* canvas = MakeCanvas();
  Image* bar = Panel(canvas->gameObject(), {0, 0}, {200, 20}, Color::red);
  bar->rectTransform()->localEulerAngles = Vector3(0, 0, 90);
  Surface turned = Draw();
  EXPECT_EQ(Find(turned, Is(kRed)), (Box{190, 50, 210, 250})) << "a quarter turn stands the bar up";

  // The bar's own turn is undone first, so the next two pictures show only what the new parent
  // contributes.
  bar->rectTransform()->localEulerAngles = Vector3(0, 0, 0);
  canvas->gameObject()->GetComponent<RectTransform>()->localScale = Vector3(1, 1, 1);
  RectTransform* parent = Child(canvas->gameObject(), "parent");
  parent->localScale = Vector3(0.5f, 2, 1);
  // The bar must keep its local scale when it moves under the parent: 200 x 0.5 is 100 pixels wide
  // and 20 x 2 is 40 high, centred on (200, 150).
  bar->rectTransform()->SetParent(parent);
  Surface scaled = Draw();
  EXPECT_EQ(Find(scaled, Is(kRed)), (Box{150, 130, 250, 170})) << "the parent's scale applies";

  parent->localEulerAngles = Vector3(0, 0, 45);
  parent->localScale = Vector3(1, 1, 1);
  Surface diagonal = Draw();
  // Slanted edges leave partly covered pixels, so the match is loosened: a red of 195 or more
  // still counts.
  Box b = Find(diagonal, Is(kRed, 60));
  // A rectangle turned by 45 degrees is (width + height) / sqrt(2) wide, here 220 / 1.414, about
  // 155.6 pixels. The 3 pixels of slack allow for the soft corners.
  EXPECT_NEAR(b.x1 - b.x0, 2 * (100 + 10) / std::sqrt(2.0), 3) << b;
  EXPECT_NEAR(b.count, 200 * 20, 200 * 20 * 0.05) << "the turned bar keeps its area";
}

TEST_F(CanvasRendererTest, SortingFollowsCanvasOrderOverridesAndSiblings) {
  // Created first but ordered higher: the dialog canvas draws over the page.
  Canvas* dialog = MakeCanvas("Dialog", 10);
  Canvas* page = MakeCanvas("Page", 0);
  Panel(page->gameObject(), {0, 0}, {200, 200}, Color::red);
  Panel(dialog->gameObject(), {0, 0}, {100, 100}, Color::blue);
  // Within the page, a later sibling is on top of an earlier one.
  Panel(page->gameObject(), {-80, 0}, {40, 40}, Color::green);
  Surface s = Draw();
  // The three probes separate the layers: (200, 150) lies in both the red and the blue square,
  // (130, 150) in the green panel (columns 100 to 140) over the red one, and (110, 60) in the red
  // square alone.
  EXPECT_EQ(s.At(200, 150), kBlue);
  EXPECT_EQ(s.At(130, 150), kGreen);
  EXPECT_EQ(s.At(110, 60), kRed);

  // A nested canvas that overrides sorting leaves its parent's batch: order 20 beats the dialog.
  GameObject* badge = Child(page->gameObject(), "Badge")->gameObject();
  Canvas* nested = badge->AddComponent<Canvas>();
  nested->overrideSorting = true;
  nested->sortingOrder = 20;
  Panel(badge, {0, 0}, {20, 20}, Color::green);
  s = Draw();
  EXPECT_EQ(s.At(200, 150), kGreen) << "over the dialog";
  // Now above the page's 0 but below the dialog's 10, so the badge's batch is drawn between the
  // two.
  nested->sortingOrder = 5;
  s = Draw();
  EXPECT_EQ(s.At(200, 150), kBlue) << "between page and dialog: the dialog covers it";
  // Without the override the nested canvas's own order of 5 no longer counts. Its panel is drawn
  // inline with the page, which moves above the dialog as a whole at order 30.
  nested->overrideSorting = false;
  page->sortingOrder = 30;
  s = Draw();
  EXPECT_EQ(s.At(200, 150), kGreen) << "without the override it draws with its parent";
}

TEST_F(CanvasRendererTest, GroupsAlphaAndInactiveObjects) {
  Canvas* canvas = MakeCanvas();
  Panel(canvas->gameObject(), {0, 0}, {400, 300}, Color::white);
  RectTransform* holder = Child(canvas->gameObject(), "holder");
  CanvasGroup* group = holder->gameObject()->AddComponent<CanvasGroup>();
  group->alpha = 0.5f;
  Panel(holder->gameObject(), {-100, 0}, {50, 50}, Color::black);  // shaded by the group
  Image* hidden = Panel(holder->gameObject(), {0, 0}, {50, 50}, Color::black);
  Image* off = Panel(holder->gameObject(), {100, 0}, {50, 50}, Color::black);
  // Deactivating the object hides its whole subtree, whereas disabling the graphic on the next
  // line skips only that graphic and its children are still visited.
  hidden->gameObject()->SetActive(false);
  off->set_enabled(false);
  // Placed from the centre of the disabled panel at (300, 150), and 60 units up is row 90, hence
  // the probe at (300, 90).
  Image* child = Panel(off->gameObject(), {0, 60}, {20, 20}, Color::red);
  child->color = Color(1, 0, 0, 1);
  auto* own = child->gameObject()->AddComponent<CanvasGroup>();
  // The child's alpha starts over from its own group, so neither the holder's 0.5 nor its later 0
  // reaches it.
  own->ignoreParentGroups = true;

  Surface s = Draw();
  // sRGB-space blending: half black over white is 128.
  EXPECT_EQ(s.At(100, 150), Color32(127, 127, 127, 255));
  EXPECT_EQ(s.At(200, 150), kWhite) << "inactive object";
  EXPECT_EQ(s.At(300, 150), kWhite) << "disabled graphic";
  EXPECT_EQ(s.At(300, 90), kRed)
      << "a child of a disabled graphic still draws; it ignores the half alpha";

  // At zero the renderer skips the holder's graphics but still walks its children, which is what
  // keeps the red child on screen.
  group->alpha = 0;
  s = Draw();
  EXPECT_EQ(s.At(100, 150), kWhite);
  EXPECT_EQ(s.At(300, 90), kRed);

  // The canvas no longer yields a batch, but Render still clears the surface, so all 400 x 300
  // pixels hold the background.
  canvas->set_enabled(false);
  s = Draw();
  EXPECT_EQ(Find(s, Is(kBlack)).count, long(s.width()) * s.height())
      << "a disabled canvas draws nothing";
}

TEST_F(CanvasRendererTest, FillMethodsRevealTheirPart) {
  struct Case {
    const char* what;
    Image::FillMethod method;
    // Its meaning depends on the method: 0 is left and 1 is right for Horizontal, while 0 is
    // bottom and 1 is top for Vertical.
    int origin;
    bool clockwise;
    float amount;
    std::vector<std::pair<Vector2, bool>>
        probes;  // points in the 200x200 square (from its bottom-left)
  };
  // Probes sit well away from the fill's edge. A horizontal 0.25 of 200 units fills 50, so x = 20
  // is inside and 80 is not. Radial360 from the bottom sweeps clockwise through bottom-left,
  // top-left, top-right and bottom-right, one quadrant per 0.25, so 0.75 leaves only bottom-right
  // empty. Radial180 turns about the middle of the bottom edge, and half of it is the left side.
  // Radial90 starts at the left edge and half of it ends on the diagonal, so (40, 160) is filled
  // and (160, 40) is not.
  const Case cases[] = {
      {"horizontal from the left",
       Image::FillMethod::Horizontal,
       0,
       true,
       0.25f,
       {{{20, 100}, true}, {{80, 100}, false}}},
      {"horizontal from the right",
       Image::FillMethod::Horizontal,
       1,
       true,
       0.25f,
       {{{180, 100}, true}, {{120, 100}, false}}},
      {"vertical from the bottom",
       Image::FillMethod::Vertical,
       0,
       true,
       0.5f,
       {{{100, 20}, true}, {{100, 180}, false}}},
      {"vertical from the top",
       Image::FillMethod::Vertical,
       1,
       true,
       0.5f,
       {{{100, 180}, true}, {{100, 20}, false}}},
      {"radial 360 from the bottom, clockwise",
       Image::FillMethod::Radial360,
       0,
       true,
       0.25f,
       {{{40, 40}, true}, {{160, 40}, false}, {{40, 160}, false}}},
      {"radial 360 from the bottom, counter-clockwise",
       Image::FillMethod::Radial360,
       0,
       false,
       0.25f,
       {{{160, 40}, true}, {{40, 40}, false}}},
      {"radial 360 at three quarters",
       Image::FillMethod::Radial360,
       0,
       true,
       0.75f,
       {{{40, 40}, true}, {{40, 160}, true}, {{160, 160}, true}, {{160, 40}, false}}},
      {"radial 180 from the bottom edge",
       Image::FillMethod::Radial180,
       0,
       true,
       0.5f,
       {{{20, 100}, true}, {{180, 100}, false}}},
      {"radial 90 from the bottom-left corner",
       Image::FillMethod::Radial90,
       0,
       true,
       0.5f,
       {{{40, 160}, true}, {{160, 40}, false}}},
  };
  for (const Case& c : cases) {
    World::Reset();
    Screen::SetResolution(400, 300);
    Canvas* canvas = MakeCanvas();
    Image* image = Panel(canvas->gameObject(), {0, 0}, {200, 200}, Color::red);
    image->type = Image::Type::Filled;
    image->fillMethod = c.method;
    image->fillOrigin = c.origin;
    image->fillClockwise = c.clockwise;
    image->set_fillAmount(c.amount);
    Surface s = Draw();
    // Probe y runs upwards, so it is subtracted: (40, 40) is read from pixel (140, 210).
    for (auto [p, filled] : c.probes) {
      // The square's bottom-left corner is pixel (100, 250).
      Color32 px = s.At(100 + int(p.x), 250 - int(p.y));
      EXPECT_EQ(px == kRed, filled) << c.what << " at " << p.x << "," << p.y;
    }
  }
}

TEST_F(CanvasRendererTest, SpritesKeepTheirOrientationAndSlicesKeepTheirBorders) {
  // 2x2 texture, rows bottom up: bottom row red, green; top row blue, white.
  auto tex = std::make_shared<Texture2D>(2, 2);
  tex->SetPixel32(0, 0, kRed), tex->SetPixel32(1, 0, kGreen), tex->SetPixel32(0, 1, kBlue),
      tex->SetPixel32(1, 1, kWhite);
  // Point filtering keeps each texel a solid 50x50 block in the 100x100 panel, so the probes below
  // can expect exact colours.
  tex->filterMode = FilterMode::Point;
  Canvas* canvas = MakeCanvas();
  Image* image = Panel(canvas->gameObject(), {0, 0}, {100, 100}, Color::white);
  image->sprite = Sprite::Create(tex, Rect(0, 0, 2, 2), {0.5f, 0.5f});
  Surface s = Draw();
  EXPECT_EQ(s.At(160, 190), kRed) << "bottom-left";
  EXPECT_EQ(s.At(240, 190), kGreen) << "bottom-right";
  EXPECT_EQ(s.At(160, 110), kBlue) << "top-left";
  EXPECT_EQ(s.At(240, 110), kWhite) << "top-right";
  image->color = Color(1, 1, 1, 0.5f);
  s = Draw();
  EXPECT_EQ(s.At(240, 190), Color32(0, 128, 0, 255)) << "tint alpha over black";

  // A 30x30 sprite: a 10-pixel red frame around a green centre, shown sliced at 300x90 units
  // (canvas reference 100 ppu = sprite ppu: 1 pixel per unit).
  auto frame = std::make_shared<Texture2D>(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      frame->SetPixel32(x, y, (x >= 10 && x < 20 && y >= 10 && y < 20) ? kGreen : kRed);
  frame->filterMode = FilterMode::Point;
  image->color = Color::white;
  image->sprite = Sprite::Create(frame, Rect(0, 0, 30, 30), {0.5f, 0.5f}, 100, 0,
                                 SpriteMeshType::FullRect, Vector4(10, 10, 10, 10));
  image->type = Image::Type::Sliced;
  // The image now covers columns 50 to 350 and rows 105 to 195. With fixed 10-pixel borders the
  // green runs from 60 to 340 and 115 to 185; plain stretching would give a third of each side,
  // 150 to 250 and 135 to 165.
  image->rectTransform()->sizeDelta = {300, 90};
  s = Draw();
  EXPECT_EQ(Find(s, Is(kGreen)), (Box{60, 115, 340, 185}))
      << "the centre stretches, the borders stay 10 pixels";
  EXPECT_EQ(Find(s, Is(kRed)), (Box{50, 105, 350, 195}));
  // Green exists only in the centre slice, so leaving that slice out must remove every green
  // pixel.
  image->fillCenter = false;
  s = Draw();
  EXPECT_EQ(Find(s, Is(kGreen)).count, 0);
}

TEST_F(CanvasRendererTest, TextDrawsInsideItsRectangleWhereItsAlignmentSaysAndWraps) {
  if (!Font::Default()) GTEST_SKIP() << "the UI font is not installed (fonts-droid-fallback)";
  // The label's 400x200 rectangle is centred on this screen, so it covers columns 100 to 500 and
  // rows 50 to 250, the limits checked below.
  Screen::SetResolution(600, 300);
  Canvas* canvas = MakeCanvas();
  RectTransform* rt = Child(canvas->gameObject(), "label");
  rt->sizeDelta = {400, 200};
  Text* text = rt->gameObject()->AddComponent<Text>();
  text->text = "Loading...";
  text->fontSize = 40;
  text->color = Color::white;
  struct Case {
    TextAnchor alignment;
    float cx, cy;  // expected centre of the ink, as fractions of the rectangle (from its top-left)
  };
  // The expected centres are approximate because the ink depends on the font's glyph shapes.
  // UpperLeft, for example, aims at (180, 74) with 48 pixels of slack across and 20 down.
  for (Case c :
       {Case{TextAnchor::MiddleCenter, 0.5f, 0.5f}, Case{TextAnchor::UpperLeft, 0.2f, 0.12f},
        Case{TextAnchor::LowerRight, 0.8f, 0.88f}}) {
    text->alignment = c.alignment;
    Surface s = Draw();
    Box ink = Find(s, [](Color32 p) { return p.r > 100; });
    // Stops the test when nothing was drawn, since an empty box sits at zero and the position
    // checks would only report confusing numbers.
    ASSERT_GT(ink.count, 100) << int(c.alignment);
    EXPECT_GE(ink.x0, 100);
    EXPECT_LE(ink.x1, 500);
    EXPECT_GE(ink.y0, 50);
    EXPECT_LE(ink.y1, 250);
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 100 + 400 * c.cx, 400 * 0.12) << int(c.alignment);
    EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, 50 + 200 * c.cy, 200 * 0.1) << int(c.alignment);
  }
  text->alignment = TextAnchor::UpperLeft;
  text->text = "加载中 Loading";
  Surface one = Draw();
  // The rectangle stays centred, so at 120 units it covers columns 240 to 360, which is where the
  // right-hand limit below comes from.
  rt->sizeDelta = {120, 200};
  Surface wrapped = Draw();
  Box a = Find(one, [](Color32 p) { return p.r > 100; }),
      b = Find(wrapped, [](Color32 p) { return p.r > 100; });
  EXPECT_GT(b.y1 - b.y0, 1.5 * (a.y1 - a.y0))
      << "a narrow rectangle wraps the text onto more lines";
  EXPECT_LE(b.x1, 360) << "wrapped lines stay inside the rectangle";
  EXPECT_GT(a.count, 400) << "the CJK characters have ink";
}

TEST_F(CanvasRendererTest, RawImageShowsItsTextureOrAPlaceholderForAnEmptyVideoTarget) {
  Canvas* canvas = MakeCanvas();
  RectTransform* rt = Child(canvas->gameObject(), "video");
  rt->sizeDelta = {200, 100};
  RawImage* raw = rt->gameObject()->AddComponent<RawImage>();
  // The target has a size but no pixels until Create is called, and that alone brings up the
  // placeholder.
  auto target = std::make_shared<RenderTexture>(16, 8);
  target->name = "promo.mp4";
  raw->texture = target;
  Surface s = Draw();
  EXPECT_EQ(s.At(110, 110), Color32(31, 31, 36, 255)) << "the placeholder panel";

  ASSERT_TRUE(target->Create());
  // Four bytes per pixel: only red and alpha are written, so the exact red expected below also
  // needs green and blue to be zero after Create.
  for (std::size_t i = 0; i < target->pixels.size(); i += 4)
    target->pixels[i] = 255, target->pixels[i + 3] = 255;  // a red frame arrived
  // Samples only the left half of the texture. The box must still be the full 200x100 rectangle,
  // because uvRect chooses what is shown and not where.
  raw->uvRect = Rect(0, 0, 0.5f, 1);
  s = Draw();
  EXPECT_EQ(Find(s, Is(kRed)), (Box{100, 100, 300, 200}));
  // A video player's target before its first frame: the placeholder, whatever it holds.
  auto* player = rt->gameObject()->AddComponent<VideoPlayer>();
  player->url = "/data/sdk/vitial/promo.mp4";
  // The renderer matches player and image by the address of the render target, so both must hold
  // the same one. The player has no frame yet, so its label replaces the red pixels already in the
  // target.
  player->targetTexture = target;
  s = Draw();
  EXPECT_EQ(s.At(110, 110), Color32(31, 31, 36, 255));
  EXPECT_EQ(Find(s, Is(kRed)).count, 0);
  // Releases the target, so the player no longer asks for a placeholder in the last picture.
  player->targetTexture = nullptr;

  raw->texture = RawImage::Source{};
  raw->color = Color::blue;
  s = Draw();
  EXPECT_EQ(Find(s, Is(kBlue)), (Box{100, 100, 300, 200})) << "no texture: a flat colour";
}

TEST_F(CanvasRendererTest, ASurfaceOfAnotherSizeIsTheScreenScaled) {
  Canvas* canvas = MakeCanvas();
  Panel(canvas->gameObject(), {0, 0}, {100, 50}, Color::red);
  // Drawn without the helper, which always takes the screen's size. Here both scales are 0.5:
  // columns 150 to 250 become 75 to 125, and rows 125 to 175 become 62.5 to 87.5.
  Surface half(200, 150);
  renderer.Render(half);
  // The half-pixel top and bottom edges are half covered; the middle rows are whole.
  EXPECT_EQ(Find(half, Is(kRed)), (Box{75, 63, 125, 87}));
  // Row 62 is half covered, so red over black comes out at about half strength, which Is(kRed)
  // rejects; that is why the box above starts at row 63.
  EXPECT_EQ(half.At(100, 62), Color32(127, 0, 0, 255));
}

}  // namespace
}  // namespace sprout::engine::render
