#include "sprout/engine/scene/transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class TransformTest : public testing::EngineTest {
 protected:
  Transform* Node(const std::string& name, Transform* parent, Vector3 pos, Vector3 euler = {},
                  Vector3 scale = Vector3::one) {
    GameObject* go = GameObject::Create(name);
    if (parent) go->SetParent(parent->gameObject());
    Transform* t = Transform::Of(go);
    t->set_localPosition(pos);
    t->localEulerAngles = euler;
    t->localScale = scale;
    return t;
  }
};

void ExpectNear(Vector3 a, Vector3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST_F(TransformTest, WorldValuesComposeThroughTurnedAndScaledParentsExactlyAtQuarterTurns) {
  Transform* root = Node("root", nullptr, {10, 0, 0}, {0, 0, 90}, {2, 2, 2});
  Transform* child = Node("child", root, {1, 0, 0}, {0, 0, 30}, {0.5f, 1, 1});
  // A quarter turn maps (1, 0) to (0, 1); scaled by 2 and moved by 10 in x.
  EXPECT_EQ(child->position(), Vector3(10, 2, 0));
  EXPECT_EQ(child->eulerAngles(), Vector3(0, 0, 120));
  EXPECT_EQ(root->TransformPoint({0, 1, 0}), Vector3(8, 0, 0));
  EXPECT_EQ(root->InverseTransformPoint({8, 0, 0}), Vector3(0, 1, 0));
  ExpectNear(child->lossyScale(), {1, 2, 2}, 1e-6f, "lossy scale");

  // An object in between without a transform changes nothing.
  GameObject* bare = GameObject::Create("bare");
  bare->SetParent(root->gameObject());
  Transform* deep = Node("deep", nullptr, {1, 0, 0});
  deep->gameObject()->SetParent(bare);
  EXPECT_EQ(deep->position(), Vector3(10, 2, 0));
  EXPECT_EQ(deep->parent(), nullptr);
}

TEST_F(TransformTest, WorldAnglesOfFlatChainsAreExactSumsInZeroTo360) {
  Transform* a = Node("a", nullptr, {}, {0, 0, 30});
  Transform* b = Node("b", a, {}, {0, 0, 15});
  Transform* c = Node("c", a, {}, {0, 0, -60});
  EXPECT_EQ(b->eulerAngles(), Vector3(0, 0, 45));
  EXPECT_EQ(c->eulerAngles(), Vector3(0, 0, 330));
  b->set_eulerAngles({0, 0, 100});
  EXPECT_EQ(b->localEulerAngles, Vector3(0, 0, 70));
}

TEST_F(TransformTest, EulerAnglesRoundTripThroughQuaternions) {
  const Vector3 cases[] = {{0, 0, 0},    {30, 0, 0},      {0, 45, 0},
                           {10, 20, 30}, {300, 200, 100}, {89, 10, 0}};
  for (Vector3 e : cases) {
    Quaternion q = Quaternion::Euler(e);
    Quaternion back = Quaternion::Euler(q.eulerAngles());
    EXPECT_LT(Quaternion::Angle(q, back), 0.01f) << e.x << "," << e.y << "," << e.z;
    // The matrix built from the angles and the quaternion turn vectors alike.
    Matrix4x4 m = Matrix4x4::TRS(Vector3::zero, e, Vector3::one);
    ExpectNear(m.MultiplyVector({1, 2, 3}), q * Vector3(1, 2, 3), 1e-4f, "matrix vs quaternion");
  }
  // x is applied before y: (0, 1, 0) goes to (0, 0, 1) about x, then to (1, 0, 0) about y (the
  // other order would leave it at (0, 0, 1)).
  Quaternion q = Quaternion::Euler(90, 90, 0);
  ExpectNear(q * Vector3(0, 1, 0), {1, 0, 0}, 1e-6f, "x then y");
  ExpectNear(Quaternion::Euler(0, 0, 90) * Vector3(1, 0, 0), {0, 1, 0}, 1e-6f, "z turn");
}

TEST_F(TransformTest, ReparentingKeepsWorldPoseUnderTurnedAndScaledParents) {
  struct Case {
    const char* what;
    Vector3 oldPos, oldEuler, oldScale;
    Vector3 newPos, newEuler, newScale;
    float childZ;      // the child's own turn; unevenly scaled parents get quarter turns (no skew)
    bool exactAngles;  // flat chains: the z angle comes out as an exact difference
  };
  const Case cases[] = {
      {"moved only", {5, 5, 0}, {}, {1, 1, 1}, {-3, 2, 1}, {}, {1, 1, 1}, 15, true},
      {"quarter turn, doubled",
       {0, 0, 0},
       {0, 0, 0},
       {1, 1, 1},
       {10, 0, 0},
       {0, 0, 90},
       {2, 2, 2},
       15,
       true},
      {"45 degrees, uneven scale",
       {1, 2, 0},
       {0, 0, 45},
       {2, 1, 1},
       {-4, 3, 0},
       {0, 0, -30},
       {0.5f, 0.5f, 1},
       0,
       true},
      {"turned in 3D",
       {0, 0, 5},
       {20, 0, 10},
       {1, 1, 1},
       {3, -1, 2},
       {0, 30, 45},
       {1.5f, 1.5f, 1.5f},
       15,
       false},
      {"quarter turn, uneven scale",
       {0, 0, 0},
       {},
       {1, 1, 1},
       {2, 2, 0},
       {0, 0, 90},
       {2, 1, 1},
       90,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transform* oldParent = Node("old", nullptr, c.oldPos, c.oldEuler, c.oldScale);
    Transform* newParent = Node("new", nullptr, c.newPos, c.newEuler, c.newScale);
    Transform* child = Node("child", oldParent, {1, 2, 3}, {0, 0, c.childZ}, {1, 3, 1});
    Vector3 pos = child->position();
    Quaternion rot = child->rotation();
    Vector3 scale = child->lossyScale();
    Vector3 euler = child->eulerAngles();

    child->SetParent(newParent, true);
    EXPECT_EQ(child->gameObject()->parent(), newParent->gameObject());
    ExpectNear(child->position(), pos, 1e-4f, "position");
    EXPECT_LT(Quaternion::Angle(child->rotation(), rot), 0.01f);
    ExpectNear(child->lossyScale(), scale, 1e-4f, "scale");
    if (c.exactAngles) {
      EXPECT_EQ(child->eulerAngles(), euler);
    }

    // And back: the local values come home (within float noise).
    child->SetParent(oldParent, true);
    ExpectNear(child->localPosition(), {1, 2, 3}, 1e-4f, "local position back");
    ExpectNear(child->localScale, {1, 3, 1}, 1e-4f, "local scale back");
    for (GameObject* r : World::Roots()) DestroyImmediate(r);
  }
}

TEST_F(TransformTest, ReparentingWithoutKeepingWorldKeepsLocalValuesAndCyclesAreRefused) {
  Transform* a = Node("a", nullptr, {10, 0, 0}, {0, 0, 90});
  Transform* b = Node("b", nullptr, {});
  Transform* c = Node("c", b, {1, 0, 0});
  c->SetParent(a, false);
  EXPECT_EQ(c->localPosition(), Vector3(1, 0, 0));
  EXPECT_EQ(c->position(), Vector3(10, 1, 0));

  a->SetParent(c, true);  // c is a's child: refused
  EXPECT_EQ(a->gameObject()->parent(), nullptr);
  EXPECT_EQ(a->position(), Vector3(10, 0, 0));
  EXPECT_TRUE(c->IsChildOf(a));
  EXPECT_EQ(c->root(), a);
}

TEST_F(TransformTest, AZeroScaleParentLeavesValuesAloneInsteadOfNaN) {
  Transform* flat = Node("flat", nullptr, {5, 5, 0}, {}, {0, 1, 1});
  Transform* child = Node("child", flat, {1, 1, 0});
  child->set_position({100, 100, 0});
  EXPECT_EQ(child->localPosition(), Vector3(1, 1, 0));
  Transform* other = Node("other", nullptr, {7, 7, 0});
  other->SetParent(flat, true);
  Vector3 p = other->localPosition();
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  Vector3 inv = flat->InverseTransformPoint({1, 1, 1});
  EXPECT_TRUE(std::isfinite(inv.x));
}

TEST_F(TransformTest, FindSiblingIndexAndChildren) {
  Transform* root = Node("root", nullptr, {});
  Node("a", root, {});
  Transform* b = Node("b", root, {});
  Node("c", b, {});
  EXPECT_EQ(root->Find("b"), b);
  EXPECT_EQ(root->Find("b/c")->gameObject()->name, "c");
  EXPECT_EQ(root->Find("nope"), nullptr);
  EXPECT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->GetChild(1), b);
  EXPECT_EQ(root->GetChild(5), nullptr);
  b->SetAsFirstSibling();
  EXPECT_EQ(b->GetSiblingIndex(), 0);
  b->SetSiblingIndex(7);
  EXPECT_EQ(b->GetSiblingIndex(), 1);
}

TEST_F(TransformTest, RootScreenCanvasesArePlacedByTheEngine) {
  Screen::SetResolution(800, 600);
  GameObject* cgo = GameObject::Create("Canvas");
  RectTransform* canvasRect = RectTransform::Of(cgo);
  Canvas* canvas = cgo->AddComponent<Canvas>();
  canvasRect->anchoredPosition = {-1000, 1000};  // ignored: the engine places a root canvas
  GameObject* item = GameObject::Create("Item");
  item->SetParent(cgo);
  RectTransform* rt = RectTransform::Of(item);
  rt->anchoredPosition = {10, -20};

  // Overlay: world x and y are screen pixels.
  EXPECT_EQ(canvasRect->position(), Vector3(400, 300, 0));
  EXPECT_EQ(rt->position(), Vector3(410, 280, 0));
  canvas->scaleFactor = 2;
  EXPECT_EQ(rt->position(), Vector3(420, 260, 0));
  canvas->scaleFactor = 1;

  // A camera canvas faces its camera and fills its view: an orthographic camera 3 units up and
  // down sees 600 pixels as 6 units.
  GameObject* camGo = GameObject::Create("Camera");
  Transform::Of(camGo)->set_localPosition({0, 0, -10});
  Camera* cam = camGo->AddComponent<Camera>();
  cam->orthographic = true;
  cam->orthographicSize = 3;
  canvas->renderMode = RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = cam;
  canvas->planeDistance = 10;
  ExpectNear(canvasRect->position(), {0, 0, 0}, 1e-6f, "camera canvas");
  ExpectNear(rt->position(), {0.1f, -0.2f, 0}, 1e-6f, "camera canvas child");
  ExpectNear(cam->WorldToScreenPoint(rt->position()), {410, 280, 10}, 1e-3f, "back on screen");

  // A world canvas is where its values say.
  canvas->renderMode = RenderMode::WorldSpace;
  canvasRect->anchoredPosition = {1, 2};
  EXPECT_EQ(canvasRect->position(), Vector3(1, 2, 0));
}

}  // namespace
}  // namespace sprout::engine
