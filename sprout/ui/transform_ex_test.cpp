/*
 * Runs every setter from the same starting state and checks that its own coordinate takes the new
 * value while its neighbours keep theirs. The setters are rows of a table, and the start of a
 * row's name decides which vector is compared afterwards. A second test covers null nodes.
 */
#include "sprout/ui/transform_ex.h"

#include <gtest/gtest.h>

#include <functional>

#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using sprout::engine::RectTransform;
using sprout::engine::Vector2;
using sprout::engine::Vector3;

class TransformExTest : public engine::testing::EngineTest {};

TEST_F(TransformExTest, EachSetterChangesOneCoordinateOnly) {
  // A turned, scaled parent: world setters must go through it, local ones must not.
  engine::GameObject* parent = engine::GameObject::Create("Parent");
  RectTransform* p = RectTransform::Of(parent);
  p->anchoredPosition = {10, 20};
  // With a quarter turn and a scale of 2, world x runs along local y: moving the node by 10 in
  // world x changes local y by 5. A world setter that wrote local values directly would be caught.
  p->localEulerAngles = {0, 0, 90};
  p->localScale = {2, 2, 2};
  engine::GameObject* go = engine::GameObject::Create("Node");
  go->SetParent(parent);
  RectTransform* t = RectTransform::Of(go);

  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<float()> changed;
    float expected;
  };
  // The lambdas capture `t` by reference and run later, inside the loop. Each expected value
  // differs from the starting one, so a setter that does nothing fails.
  const Case cases[] = {
      {"SetAnchoredPosX", [&] { TransformEx::SetAnchoredPosX(t, 5); },
       [&] { return t->anchoredPosition.x; }, 5},
      {"SetAnchoredPosY", [&] { TransformEx::SetAnchoredPosY(t, 6); },
       [&] { return t->anchoredPosition.y; }, 6},
      {"SetWidth", [&] { TransformEx::SetWidth(t, 30); }, [&] { return t->sizeDelta.x; }, 30},
      {"SetHeight", [&] { TransformEx::SetHeight(t, 40); }, [&] { return t->sizeDelta.y; }, 40},
      {"SetPosX", [&] { TransformEx::SetPosX(t, 100); }, [&] { return t->position().x; }, 100},
      {"SetPosY", [&] { TransformEx::SetPosY(t, 200); }, [&] { return t->position().y; }, 200},
      {"SetPosZ", [&] { TransformEx::SetPosZ(t, 3); }, [&] { return t->position().z; }, 3},
      {"SetLocalPosX", [&] { TransformEx::SetLocalPosX(t, 7); },
       [&] { return t->localPosition().x; }, 7},
      {"SetLocalPosY", [&] { TransformEx::SetLocalPosY(t, 8); },
       [&] { return t->localPosition().y; }, 8},
      {"SetLocalPosZ", [&] { TransformEx::SetLocalPosZ(t, 9); },
       [&] { return t->localPosition().z; }, 9},
      {"SetLocalScaleX", [&] { TransformEx::SetLocalScaleX(t, 2); },
       [&] { return t->localScale.x; }, 2},
      {"SetLocalScaleY", [&] { TransformEx::SetLocalScaleY(t, 3); },
       [&] { return t->localScale.y; }, 3},
      {"SetLocalScaleZ", [&] { TransformEx::SetLocalScaleZ(t, 4); },
       [&] { return t->localScale.z; }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from these values, so no row depends on what an earlier one left behind.
    t->anchoredPosition = {1, 2};
    t->set_localPosition({1, 2, -1});
    t->sizeDelta = {11, 12};
    t->localScale = {0.5f, 0.25f, 0.125f};
    // Read back after all the assignments, as the position setters influence one another.
    Vector3 world = t->position();
    Vector3 local = t->localPosition();
    Vector2 size = t->sizeDelta;
    Vector3 scale = t->localScale;
    c.set();
    EXPECT_NEAR(c.changed(), c.expected, 1e-4f);
    // Everything the setter does not name is read back unchanged.
    std::string w = c.what;
    // rfind with position 0 tests for a prefix. "SetLocalPosX" does not begin with "SetPos", so it
    // falls through to the next branch.
    if (w.rfind("SetPos", 0) == 0) {
      Vector3 now = t->position();
      if (w != "SetPosX") {
        // World values go through the parent's rotation and scale, hence a tolerance here and
        // exact comparison for local ones.
        EXPECT_NEAR(now.x, world.x, 1e-4f);
      }
      if (w != "SetPosY") {
        EXPECT_NEAR(now.y, world.y, 1e-4f);
      }
      if (w != "SetPosZ") {
        EXPECT_NEAR(now.z, world.z, 1e-4f);
      }
    } else if (w.rfind("SetLocalPos", 0) == 0 || w.rfind("SetAnchored", 0) == 0) {
      // Moving the anchored position moves the local x or y with it, so both families are checked
      // against the local position.
      Vector3 now = t->localPosition();
      if (w != "SetLocalPosX" && w != "SetAnchoredPosX") {
        EXPECT_EQ(now.x, local.x);
      }
      if (w != "SetLocalPosY" && w != "SetAnchoredPosY") {
        EXPECT_EQ(now.y, local.y);
      }
      if (w != "SetLocalPosZ") {
        EXPECT_EQ(now.z, local.z);
      }
    } else if (w.rfind("SetLocalScale", 0) == 0) {
      Vector3 now = t->localScale;
      if (w != "SetLocalScaleX") {
        EXPECT_EQ(now.x, scale.x);
      }
      if (w != "SetLocalScaleY") {
        EXPECT_EQ(now.y, scale.y);
      }
      if (w != "SetLocalScaleZ") {
        EXPECT_EQ(now.z, scale.z);
      }
    } else {
      // Only SetWidth and SetHeight get this far.
      if (w != "SetWidth") {
        EXPECT_EQ(t->sizeDelta.x, size.x);
      }
      if (w != "SetHeight") {
        EXPECT_EQ(t->sizeDelta.y, size.y);
      }
    }
  }
}

TEST_F(TransformExTest, ANullNodeChangesNothing) {
  // One call for each node type, Transform and RectTransform; both must return without touching
  // the pointer.
  TransformEx::SetPosZ(nullptr, 1);
  TransformEx::SetAnchoredPosY(nullptr, 1);
  EXPECT_LOGGED("TransformEx.SetPosZ: no node");
}

}  // namespace
}  // namespace sprout
