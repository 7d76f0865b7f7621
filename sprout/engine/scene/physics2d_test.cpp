/*
 * Runs the overlap queries against real objects and compares the names of the hits, in order, with
 * the expected ones. Most checks sit in one table whose cases each build a small scene and then
 * run one query; the scene is cleared between cases because all colliders share one list. Small
 * helpers place the objects and turn hits into names, so a failure prints something readable.
 * Separate tests cover a collider's own point test, the layer names and the removal of destroyed
 * colliders.
 */
#include "sprout/engine/scene/physics2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sprout/engine/scene/transform.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class Physics2DTest : public testing::EngineTest {};

// Sets local values, so a case can place an object first and parent it afterwards; the same
// numbers are then read relative to the parent.
Transform* Place(GameObject* go, Vector3 pos, float angle = 0, Vector3 scale = Vector3::one) {
  Transform* t = Transform::Of(go);
  t->set_localPosition(pos);
  t->localEulerAngles = {0, 0, angle};
  t->localScale = scale;
  return t;
}

BoxCollider2D* Box(const std::string& name, Vector3 pos, Vector2 size, float angle = 0) {
  GameObject* go = GameObject::Create(name);
  Place(go, pos, angle);
  auto* b = go->AddComponent<BoxCollider2D>();
  b->size = size;
  return b;
}

CircleCollider2D* Circle(const std::string& name, Vector3 pos, float radius) {
  GameObject* go = GameObject::Create(name);
  Place(go, pos);
  auto* c = go->AddComponent<CircleCollider2D>();
  c->radius = radius;
  return c;
}

// Keeps order and duplicates, so comparing the result also checks the order of the hits and that
// none is reported twice.
std::vector<std::string> Names(const std::vector<Collider2D*>& hits) {
  std::vector<std::string> out;
  for (Collider2D* c : hits) out.push_back(c->gameObject()->name);
  return out;
}

using Names_ = std::vector<std::string>;

TEST_F(Physics2DTest, OverlapCases) {
  // Named before any case runs, because the mask cases look "Drop" up through GetMask.
  LayerMask::SetLayerName(8, "Drop");
  const float r2 = std::sqrt(2.0f);
  struct Case {
    const char* what;
    std::function<void()> build;
    std::function<std::vector<Collider2D*>()> query;
    Names_ expected;
  };
  const Case cases[] = {
      // A 2x2 box turned 45 degrees is a diamond reaching sqrt(2) along the axes. Points inside
      // its bounding square but outside the diamond miss.
      {"45-degree box, point in the bounding square only",
       [] {
         // The diamond is |x| + |y| <= 1.414. The point gives 0.9 + 0.9 = 1.8 and lies outside.
         Box("d", {}, {2, 2}, 45);
       },
       [] {
         return Physics2D::OverlapPoint({0.9f, 0.9f});
       },
       {}},
      {"45-degree box, point inside",
       [] {
         // Here the sum is 1.0 + 0.4 = 1.4, just under 1.414.
         Box("d", {}, {2, 2}, 45);
       },
       [] {
         return Physics2D::OverlapPoint({1.0f, 0.4f});
       },
       {"d"}},
      {"turned query box reaches a box beside it",
       [] {
         // The box's left edge is at 2.3 - 1 = 1.3, short of the diamond's tip at 1.414.
         Box("b", {2.3f, 0, 0}, {2, 2});
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 45);
       },
       {"b"}},
      {"turned query box stops short",
       [] {
         // The left edge is now at 1.5, beyond the tip.
         Box("b", {2.5f, 0, 0}, {2, 2});
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 45);
       },
       {}},
      {"corner near a diamond's edge: bounding boxes overlap, shapes do not",
       [] {
         // The nearest corner is (0.9, 0.9). Each coordinate is below 1.414, but their sum of 1.8
         // is not, so only the diamond's slanted normals find the gap.
         Box("b", {1.9f, 1.9f, 0}, {2, 2});
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 45);
       },
       {}},
      {"two 45-degree boxes edge to edge",
       [&] {
         // Along the shared diagonal normal the centres are 1.514 * 1.414 = 2.14 apart, more than
         // the two half widths 1 + 1.
         Box("b", {r2 + 0.1f, r2 + 0.1f, 0}, {2, 2}, 45);
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 45);
       },
       {}},
      {"two 45-degree boxes overlapping edges",
       [&] {
         // The same distance is now 1.314 * 1.414 = 1.86, less than 2.
         Box("b", {r2 - 0.1f, r2 - 0.1f, 0}, {2, 2}, 45);
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 45);
       },
       {"b"}},
      // Circles against a box corner: the corner region is round, not square.
      {"circle collider off a box corner",
       [] { Circle("c", {}, 1); },
       [] {
         // The box corner (0.8, 0.8) is 1.13 from the centre, outside radius 1, although the x and
         // y extents overlap. The centre-to-corner axis separates them.
         return Physics2D::OverlapBox({1.8f, 1.8f}, {2, 2}, 0);
       },
       {}},
      {"circle collider reaching a box corner",
       [] { Circle("c", {}, 1); },
       [] {
         // The corner (0.6, 0.6) is 0.85 from the centre, inside the radius.
         return Physics2D::OverlapBox({1.6f, 1.6f}, {2, 2}, 0);
       },
       {"c"}},
      {"query circle off a diamond's edge",
       [] {
         Box("d", {}, {2, 2}, 45);
       },
       [] {
         // The centre is 1.5 * 1.414 = 2.12 along the diagonal and the diamond's edge is at 1,
         // which leaves a gap of 1.12 that radius 0.6 cannot bridge.
         return Physics2D::OverlapCircle({1.5f, 1.5f}, 0.6f);
       },
       {}},
      {"query circle reaching a diamond's edge",
       [] {
         Box("d", {}, {2, 2}, 45);
       },
       [] {
         // Radius 1.2 covers the same gap of 1.12.
         return Physics2D::OverlapCircle({1.5f, 1.5f}, 1.2f);
       },
       {"d"}},
      {"circles that touch overlap",
       [] { Circle("c", {}, 1); },
       [] {
         return Physics2D::OverlapCircle({2, 0}, 1);
       },
       {"c"}},
      {"circles apart",
       [] { Circle("c", {}, 1); },
       [] {
         return Physics2D::OverlapCircle({2.01f, 0}, 1);
       },
       {}},
      {"box edges that touch overlap",
       [] {
         // The left edge at 2 - 1 = 1 meets the query box's right edge at 1 exactly.
         Box("b", {2, 0, 0}, {2, 2});
       },
       [] {
         return Physics2D::OverlapBox({0, 0}, {2, 2}, 0);
       },
       {"b"}},
      // Masks and depth.
      {"layer outside the mask",
       [] {
         Box("b", {}, {2, 2})->gameObject()->layer = 8;
       },
       [] {
         // The mask is 1 << 5 = 32, while the box needs bit 8, which is 256.
         return Physics2D::OverlapPoint({0, 0}, LayerMask::GetMask({"UI"}));
       },
       {}},
      {"layer in the mask",
       [] {
         Box("b", {}, {2, 2})->gameObject()->layer = 8;
       },
       [] {
         return Physics2D::OverlapPoint({0, 0}, LayerMask::GetMask({"UI", "Drop"}));
       },
       {"b"}},
      {"Ignore Raycast is left out by default",
       [] {
         Box("b", {}, {2, 2})->gameObject()->layer = 2;
       },
       [] {
         return Physics2D::OverlapPoint({0, 0});
       },
       {}},
      {"deeper than the range",
       [] {
         Box("b", {0, 0, 5}, {2, 2});
       },
       [] {
         return Physics2D::OverlapPoint({0, 0}, Physics2D::AllLayers, -1, 1);
       },
       {}},
      {"on the range's edge",
       [] {
         // Both depth bounds are inclusive, so z = 1 still passes a maximum of 1.
         Box("b", {0, 0, 1}, {2, 2});
       },
       [] {
         return Physics2D::OverlapPoint({0, 0}, Physics2D::AllLayers, -1, 1);
       },
       {"b"}},
      {"inside the range",
       [] {
         Box("b", {0, 0, -5}, {2, 2});
       },
       [] {
         return Physics2D::OverlapCircle({0, 0}, 1, Physics2D::AllLayers, -10, 10);
       },
       {"b"}},
      // Switched off.
      {"disabled collider",
       [] {
         Box("b", {}, {2, 2})->set_enabled(false);
       },
       [] {
         return Physics2D::OverlapPoint({0, 0});
       },
       {}},
      {"inactive object",
       [] {
         Box("b", {}, {2, 2})->gameObject()->SetActive(false);
       },
       [] {
         return Physics2D::OverlapPoint({0, 0});
       },
       {}},
      // Shapes through their transforms.
      {"box under a turned, unevenly scaled parent",
       [] {
         GameObject* p = GameObject::Create("p");
         // The parent doubles local x and then turns it onto world y, so the unit box spans 0.5
         // either side in x and 1 in y. The point (0.4, 0.9) is inside and, in the next case,
         // (0.9, 0.4) is outside.
         Place(p, {}, 90, {2, 1, 1});
         BoxCollider2D* b = Box("b", {}, {1, 1});
         b->gameObject()->SetParent(p);
       },
       [] {
         return Physics2D::OverlapPoint({0.4f, 0.9f});
       },
       {"b"}},
      {"box under a turned, unevenly scaled parent, outside",
       [] {
         GameObject* p = GameObject::Create("p");
         Place(p, {}, 90, {2, 1, 1});
         Box("b", {}, {1, 1})->gameObject()->SetParent(p);
       },
       [] {
         return Physics2D::OverlapPoint({0.9f, 0.4f});
       },
       {}},
      {"circle radius takes the larger scale",
       [] {
         CircleCollider2D* c = Circle("c", {}, 1);
         // The radius becomes 1 * 3 even along x, where the scale is 1, so 2.9 is inside.
         Transform::Of(c->gameObject())->localScale = {1, 3, 1};
       },
       [] {
         return Physics2D::OverlapPoint({2.9f, 0});
       },
       {"c"}},
      {"offset moves the shape",
       [] {
         Box("b", {}, {1, 1})->offset = {5, 0};
       },
       [] {
         return Physics2D::OverlapPoint({5, 0});
       },
       {"b"}},
      // A box without area is a point or a segment, and still exact.
      {"zero-size box as a point",
       [] {
         Box("p", {1, 1, 0}, {0, 0});
       },
       [] {
         return Physics2D::OverlapPoint({1, 1});
       },
       {"p"}},
      {"zero-size box touched by a circle",
       [] {
         // The circle's centre is 0.5 from the point, equal to its radius, so they touch; the next
         // case moves it to 0.6.
         Box("p", {1, 1, 0}, {0, 0});
       },
       [] {
         return Physics2D::OverlapCircle({1.5f, 1}, 0.5f);
       },
       {"p"}},
      {"zero-size box missed by a circle",
       [] {
         Box("p", {1, 1, 0}, {0, 0});
       },
       [] {
         return Physics2D::OverlapCircle({1.6f, 1}, 0.5f);
       },
       {}},
      {"zero-height box is a segment",
       [] {
         // The segment ends at x = 2 and the query box starts at 2.4 - 0.25 = 2.15. The two differ
         // only along the segment's length.
         Box("s", {}, {4, 0});
       },
       [] {
         return Physics2D::OverlapBox({2.4f, 0}, {0.5f, 0.5f}, 0);
       },
       {}},
      // Every hit, in creation order.
      {"several hits in creation order",
       [] {
         Circle("first", {}, 1);
         Box("second", {0.5f, 0, 0}, {1, 1}, 30);
         // Created between two hits to show that a skipped collider does not disturb the order of
         // the others.
         Box("miss", {9, 9, 0}, {1, 1});
         Circle("third", {0, 0.5f, 0}, 0.1f);
       },
       [] {
         return Physics2D::OverlapCircle({0, 0}, 0.5f);
       },
       {"first", "second", "third"}},
      {"bad numbers meet nothing",
       [] {
         Box("b", {}, {2, 2});
       },
       [] {
         return Physics2D::OverlapPoint({NAN, 0});
       },
       {}},
      {"negative radius meets nothing",
       [] {
         Box("b", {}, {2, 2});
       },
       [] {
         return Physics2D::OverlapCircle({0, 0}, -1);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DestroyImmediate removes the previous case's colliders before the next build; a deferred
    // Destroy would leave them in the shared list.
    for (GameObject* r : World::Roots()) DestroyImmediate(r);
    c.build();
    EXPECT_EQ(Names(c.query()), c.expected);
  }
}

TEST_F(Physics2DTest, ColliderOverlapPointAndLayerNames) {
  BoxCollider2D* b = Box("b", {3, 0, 0}, {2, 2}, 45);
  // The box's upper tip is sqrt(2) = 1.414 above its centre at (3, 0), so 1.4 is just inside.
  EXPECT_TRUE(b->OverlapPoint({3, 1.4f}));
  EXPECT_FALSE(b->OverlapPoint({3.9f, 0.9f}));
  EXPECT_EQ(LayerMask::NameToLayer("UI"), 5);
  EXPECT_EQ(LayerMask::NameToLayer("Nope"), -1);
  // "Nope" adds no bit and does not spoil the rest of the mask.
  EXPECT_EQ(LayerMask::GetMask({"Default", "UI", "Nope"}), 1 | 32);
  LayerMask::SetLayerName(9, "Baskets");
  EXPECT_EQ(LayerMask::LayerToName(9), "Baskets");
  EXPECT_EQ(LayerMask::LayerToName(40), "");
}

TEST_F(Physics2DTest, DestroyedCollidersLeaveTheQueries) {
  BoxCollider2D* b = Box("b", {}, {2, 2});
  EXPECT_EQ(Physics2D::OverlapPoint({0, 0}).size(), 1u);
  Destroy(b->gameObject());
  // Destroy is deferred, so a frame has to run before the collider is gone from the results.
  RunFrames(1);
  EXPECT_TRUE(Physics2D::OverlapPoint({0, 0}).empty());
}

}  // namespace
}  // namespace sprout::engine
