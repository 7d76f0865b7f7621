/*
 * Works out which colliders a point, circle or turned box meets by reducing both sides to a flat
 * Shape in the world x-y plane. Colliders enter a shared list in their constructor and leave it in
 * their destructor, and the queries walk that list. The public queries build a Shape and pass it
 * to Query, which filters by state, layer and depth before it asks a collider for its WorldShape
 * and runs Overlap. World shapes are rebuilt on every call, so nothing needs refreshing after a
 * transform moves. Layer names sit in a second shared table.
 */
#include "sprout/engine/scene/physics2d.h"

#include <array>
#include <cmath>

#include "sprout/engine/core/geometry.h"
#include "sprout/engine/scene/transform.h"

namespace sprout::engine {

namespace {

using Shape = Collider2D::Shape;

// Creation order; colliders register themselves, so World::Reset empties it as it destroys them.
std::vector<Collider2D*>& Colliders() {
  // Built on first use, so it exists before the first constructor pushes to it. The pointers are
  // not owned; they stay valid because the destructor erases them.
  static std::vector<Collider2D*> v;
  return v;
}

std::array<std::string, 32> BuiltInLayers() {
  std::array<std::string, 32> names;
  names[0] = "Default";
  names[1] = "TransparentFX";
  names[2] = "Ignore Raycast";
  names[4] = "Water";
  names[5] = "UI";
  return names;
}

std::array<std::string, 32>& LayerNames() {
  static std::array<std::string, 32> names = BuiltInLayers();
  return names;
}

// The bool exists only so that its initialiser registers the reset hook during static
// initialisation.
const bool g_reset = [] {
  World::OnReset([] { LayerNames() = BuiltInLayers(); });
  return true;
}();

Vector2 Perp(Vector2 v) { return {-v.y, v.x}; }
// For unit vectors this is the sine of the angle between them, so it is near zero when they are
// parallel.
float Cross2(Vector2 a, Vector2 b) { return a.x * b.y - a.y * b.x; }
bool Finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

bool Finite(const Shape& s) {
  if (s.circle) return Finite(s.centre) && std::isfinite(s.radius);
  for (const Vector2& c : s.corners)
    if (!Finite(c)) return false;
  return Finite(s.axisU) && Finite(s.axisV);
}

// At most two edge normals per polygon, two length directions when it is flat, and the
// circle's corner axis.
struct Axes {
  // Two flat polygons give 4 + 4 = 8 axes and a flat polygon with a circle 4 + 1 = 5, so Add needs
  // no bounds check.
  Vector2 v[9];
  int n = 0;
  void Add(Vector2 a) {
    // Every shape projects to the single value 0 on a zero axis, so it could never separate
    // anything.
    if (a != Vector2::zero) v[n++] = a;
  }
};

void AddPolygonAxes(const Shape& s, Axes* axes) {
  Vector2 u = Normalized(s.axisU), w = Normalized(s.axisV);
  axes->Add(Perp(u));
  axes->Add(Perp(w));
  // A box seen edge-on or with a zero scale is a segment (or a point): its normals alone cannot
  // separate it from a shape lying further along its length.
  if (std::fabs(Cross2(u, w)) < 1e-6f) {
    axes->Add(u);
    axes->Add(w);
    // A point has no direction of its own; the x and y axes make the test compare plain
    // coordinates.
    if (u == Vector2::zero && w == Vector2::zero) {
      axes->Add({1, 0});
      axes->Add({0, 1});
    }
  }
}

void Project(const Shape& s, Vector2 axis, float* lo, float* hi) {
  if (s.circle) {
    float c = Dot(s.centre, axis);
    *lo = c - s.radius;
    *hi = c + s.radius;
    return;
  }
  *lo = *hi = Dot(s.corners[0], axis);
  for (int i = 1; i < 4; ++i) {
    float d = Dot(s.corners[i], axis);
    *lo = std::min(*lo, d);
    *hi = std::max(*hi, d);
  }
}

// Separating-axis test of two convex shapes. Circles need unit axes (their radius is measured
// along them), so every axis is normalised.
bool Overlap(const Shape& a, const Shape& b) {
  if (a.circle && b.circle) {
    Vector2 d = a.centre - b.centre;
    float r = a.radius + b.radius;
    // Squared lengths avoid a square root, and <= lets touching circles count: radii 1 and 1 at
    // distance 2 give 4 <= 4.
    return Dot(d, d) <= r * r;
  }
  Axes axes;
  if (!a.circle) AddPolygonAxes(a, &axes);
  if (!b.circle) AddPolygonAxes(b, &axes);
  if (a.circle || b.circle) {
    // Against a circle the one axis a polygon's edges miss runs from the circle's centre to the
    // polygon's nearest corner.
    const Shape& c = a.circle ? a : b;
    const Shape& p = a.circle ? b : a;
    int nearest = 0;
    float best = 0;
    for (int i = 0; i < 4; ++i) {
      Vector2 d = p.corners[i] - c.centre;
      float dd = Dot(d, d);
      if (i == 0 || dd < best) best = dd, nearest = i;
    }
    // With the centre exactly on a corner this axis is zero and Add drops it; the polygon's own
    // axes then decide.
    axes.Add(Normalized(p.corners[nearest] - c.centre));
  }
  for (int i = 0; i < axes.n; ++i) {
    float alo, ahi, blo, bhi;
    Project(a, axes.v[i], &alo, &ahi);
    Project(b, axes.v[i], &blo, &bhi);
    // One axis with a gap proves the shapes apart. The comparisons are strict, so intervals that
    // share an end still overlap.
    if (ahi < blo || bhi < alo) return false;
  }
  return true;
}

Shape Polygon(Vector2 centre, Vector2 halfSize, float angle) {
  Shape s;
  float sn, cs;
  SinCosDeg(angle, &sn, &cs);
  // The axes stay unit length whatever halfSize is, so a query box of zero size still supplies two
  // perpendicular normals.
  s.axisU = {cs, sn};
  s.axisV = {-sn, cs};
  Vector2 u = s.axisU * std::fabs(halfSize.x), v = s.axisV * std::fabs(halfSize.y);
  s.corners[0] = centre - u - v;
  s.corners[1] = centre + u - v;
  s.corners[2] = centre + u + v;
  s.corners[3] = centre - u + v;
  return s;
}

std::vector<Collider2D*> Query(const Shape& query, int mask, float minDepth, float maxDepth) {
  std::vector<Collider2D*> hits;
  // NaN would make every projection comparison false, which reads as "not separated".
  if (!Finite(query) || std::isnan(minDepth) || std::isnan(maxDepth)) return hits;
  for (Collider2D* c : Colliders()) {
    if (!c->isActiveAndEnabled()) continue;
    int layer = c->gameObject()->layer;
    // The range check must come before the shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    if (layer < 0 || layer > 31 || !((unsigned(mask) >> unsigned(layer)) & 1u)) continue;
    float z = c->depth();
    // Written as a negation so that a NaN depth is rejected too.
    if (!(z >= minDepth && z <= maxDepth)) continue;
    Shape s = c->WorldShape();
    if (Finite(s) && Overlap(query, s)) hits.push_back(c);
  }
  return hits;
}

Matrix4x4 WorldOf(const Component* c) {
  Transform* t = Transform::Get(c->gameObject());
  return t ? t->localToWorldMatrix() : Matrix4x4::identity;
}

}  // namespace

// ---------------------------------------------------------------- LayerMask

int LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  // The bits are shifted as unsigned so that layer 31 is reachable. "Default" and "UI" give 1 | 32
  // = 33.
  int mask = 0;
  for (std::string_view n : names)
    if (int l = NameToLayer(n); l >= 0) mask |= int(1u << unsigned(l));
  return mask;
}

int LayerMask::NameToLayer(std::string_view name) {
  // Unnamed slots hold empty strings, so without this check an empty name would match the first of
  // them.
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (LayerNames()[std::size_t(i)] == name) return i;
  return -1;
}

std::string LayerMask::LayerToName(int layer) {
  if (layer < 0 || layer > 31) return "";
  return LayerNames()[std::size_t(layer)];
}

void LayerMask::SetLayerName(int layer, std::string name) {
  if (layer < 0 || layer > 31) return;
  LayerNames()[std::size_t(layer)] = std::move(name);
}

// ---------------------------------------------------------------- colliders

Collider2D::Collider2D() { Colliders().push_back(this); }
// std::erase keeps the order of the rest, which the creation order of query results depends on.
Collider2D::~Collider2D() { std::erase(Colliders(), this); }

float Collider2D::depth() const {
  Transform* t = Transform::Get(gameObject());
  return t ? t->position().z : 0.0f;
}

bool Collider2D::OverlapPoint(Vector2 point) const {
  // A point is a circle whose radius stays at its default 0. Query is not involved here, so the
  // finite checks are repeated.
  Shape p;
  p.circle = true;
  p.centre = point;
  Shape s = WorldShape();
  return Finite(point) && Finite(s) && Overlap(p, s);
}

Collider2D::Shape BoxCollider2D::WorldShape() const {
  Matrix4x4 m = WorldOf(this);
  Shape s;
  float hx = std::fabs(size.x) * 0.5f, hy = std::fabs(size.y) * 0.5f;
  const Vector2 local[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  for (int i = 0; i < 4; ++i) s.corners[i] = m.MultiplyPoint3x4(Vector3(offset + local[i])).xy();
  // Taken from the transform rather than the corners, so a box of zero size keeps usable edge
  // directions.
  s.axisU = m.MultiplyVector(Vector3::right).xy();
  s.axisV = m.MultiplyVector(Vector3::up).xy();
  return s;
}

Collider2D::Shape CircleCollider2D::WorldShape() const {
  Shape s;
  s.circle = true;
  Transform* t = Transform::Get(gameObject());
  Matrix4x4 m = t ? t->localToWorldMatrix() : Matrix4x4::identity;
  s.centre = m.MultiplyPoint3x4(Vector3(offset)).xy();
  Vector3 scale = t ? t->lossyScale() : Vector3::one;
  // A negative radius becomes 0, which leaves a point at the centre. Radius 1 under scale (1, 3)
  // gives 3.
  s.radius = std::max(radius, 0.0f) * std::max(std::fabs(scale.x), std::fabs(scale.y));
  return s;
}

// ---------------------------------------------------------------- queries

std::vector<Collider2D*> Physics2D::OverlapPoint(Vector2 point, int layerMask, float minDepth,
                                                 float maxDepth) {
  Shape p;
  p.circle = true;
  p.centre = point;
  return Query(p, layerMask, minDepth, maxDepth);
}

std::vector<Collider2D*> Physics2D::OverlapCircle(Vector2 point, float radius, int layerMask,
                                                  float minDepth, float maxDepth) {
  if (!(radius >= 0)) return {};
  Shape c;
  c.circle = true;
  c.centre = point;
  c.radius = radius;
  return Query(c, layerMask, minDepth, maxDepth);
}

std::vector<Collider2D*> Physics2D::OverlapBox(Vector2 point, Vector2 size, float angle,
                                               int layerMask, float minDepth, float maxDepth) {
  // Only the angle is checked here; a non-finite point or size reaches the corners and is refused
  // by Query.
  if (!std::isfinite(angle)) return {};
  return Query(Polygon(point, size * 0.5f, angle), layerMask, minDepth, maxDepth);
}

}  // namespace sprout::engine
