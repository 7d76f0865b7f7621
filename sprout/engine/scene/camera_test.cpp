/*
 * Checks the camera's mappings on an 800x600 screen with positions worked out by hand, for both
 * projections, and then the camera lookups and the plane helper. The fixture fixes the screen size
 * before each test, because the aspect of 4/3 enters every expected width. MakeCamera builds the
 * tagged cameras the tests look through.
 */
#include "sprout/engine/scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/transform.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class CameraTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and the resolution is set on top of it.
    EngineTest::SetUp();
    Screen::SetResolution(800, 600);
  }
  Camera* MakeCamera(bool ortho, Vector3 pos, Vector3 euler = {}) {
    GameObject* go = GameObject::Create("Main Camera");
    go->tag = "MainCamera";
    Transform* t = Transform::Of(go);
    t->set_localPosition(pos);
    t->localEulerAngles = euler;
    Camera* c = go->AddComponent<Camera>();
    c->orthographic = ortho;
    // Half the view's height, so half its width is 3 * 800 / 600 = 4. Perspective cameras ignore
    // it.
    c->orthographicSize = 3;
    return c;
  }
};

void ExpectNear(Vector3 a, Vector3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST_F(CameraTest, OrthographicRaysRunAlongTheViewAxisFromTheNearPlane) {
  Camera* cam = MakeCamera(true, {1, 2, -10});
  Ray centre = cam->ScreenPointToRay(Vector2(400, 300));
  ExpectNear(centre.origin, {1, 2, -10 + cam->nearClipPlane}, 1e-5f, "centre");
  ExpectNear(centre.direction, {0, 0, 1}, 1e-6f, "direction");
  // 3 units up and down, 4 left and right on an 800x600 screen.
  Ray corner = cam->ScreenPointToRay(Vector2(800, 600));
  ExpectNear(corner.origin, {5, 5, -10 + cam->nearClipPlane}, 1e-5f, "corner");
  // The corner is (1 + 4, 2 + 3), and z = 0 lies 10 in front of a camera at z = -10.
  ExpectNear(cam->WorldToScreenPoint({5, 5, 0}), {800, 600, 10}, 1e-3f, "to screen");
  ExpectNear(cam->ScreenToWorldPoint({0, 0, 10}), {-3, -1, 0}, 1e-5f, "to world");
}

TEST_F(CameraTest, PerspectiveRaysFanOutByTheFieldOfView) {
  Camera* cam = MakeCamera(false, {0, 0, -10});
  cam->fieldOfView = 90;  // half-height 1 at distance 1
  Ray top = cam->ScreenPointToRay(Vector2(400, 600));
  // At the top edge Ny is 1 and the half-height is tan(45°) = 1, so the direction is forward plus
  // up, normalized.
  ExpectNear(top.direction, Vector3(0, 1, 1) / std::sqrt(2.0f), 1e-5f, "top edge at 45 degrees");
  // Each depth lies beyond the near plane at 0.3; a nearer point would be behind the ray's start
  // and reverse `along`.
  for (Vector3 s : {Vector3(123, 456, 7), Vector3(0, 0, 1), Vector3(800, 300, 20)}) {
    Vector3 w = cam->ScreenToWorldPoint(s);
    ExpectNear(cam->WorldToScreenPoint(w), s, 1e-2f, "round trip");
    Ray r = cam->ScreenPointToRay(Vector2(s.x, s.y));
    // The ray passes through that world point.
    Vector3 along = w - r.origin;
    ExpectNear(Normalized(along), r.direction, 1e-4f, "ray through the point");
  }
}

TEST_F(CameraTest, MainIsTheFirstEnabledCameraTaggedMainCamera) {
  EXPECT_EQ(Camera::main(), nullptr);
  GameObject* other = GameObject::Create("Other");
  other->AddComponent<Camera>();
  EXPECT_EQ(Camera::main(), nullptr);
  Camera* a = MakeCamera(true, {});
  Camera* b = MakeCamera(true, {});
  EXPECT_EQ(Camera::main(), a);
  // Disabling the component and, below, deactivating the object each take a camera out of the
  // lookup.
  a->set_enabled(false);
  EXPECT_EQ(Camera::main(), b);
  b->gameObject()->SetActive(false);
  EXPECT_EQ(Camera::main(), nullptr);
  // Only the untagged camera on "Other" is left: it is listed, yet it is never the main one.
  EXPECT_EQ(Camera::allCameras().size(), 1u);
}

TEST_F(CameraTest, ScreenPointsMeetATargetsPlaneOrNothing) {
  GameObject* go = GameObject::Create("Target");
  Transform* target = Transform::Of(go);
  target->set_localPosition({0, 0, 5});
  Vector3 p;

  // No camera: screen x and y are world x and y, on the target's plane.
  ASSERT_TRUE(ScreenPointToWorldPointInPlane(target, {120, 34}, nullptr, &p));
  // The ray starts at (120, 34, 0) and meets the plane z = 5 after 5 units.
  EXPECT_EQ(p, Vector3(120, 34, 5));

  Camera* cam = MakeCamera(true, {0, 0, -10});
  ASSERT_TRUE(ScreenPointToWorldPointInPlane(target, {400, 300}, cam, &p));
  ExpectNear(p, {0, 0, 5}, 1e-5f, "orthographic");

  // Turned edge-on to the camera: the ray runs along the plane and meets it nowhere.
  target->localEulerAngles = {0, 90, 0};
  // Recognizable values, to show that a failed call leaves the output alone.
  p = {7, 7, 7};
  EXPECT_FALSE(ScreenPointToWorldPointInPlane(target, {400, 300}, cam, &p));
  EXPECT_FALSE(ScreenPointToWorldPointInPlane(target, {400, 300}, nullptr, &p));
  EXPECT_EQ(p, Vector3(7, 7, 7));

  // Behind the camera.
  target->localEulerAngles = {};
  // The camera at z = -10 looks along +z, so a plane at z = -20 is met only at a negative
  // distance.
  target->set_localPosition({0, 0, -20});
  EXPECT_FALSE(ScreenPointToWorldPointInPlane(target, {400, 300}, cam, &p));
}

}  // namespace
}  // namespace sprout::engine
