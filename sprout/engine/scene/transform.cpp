#include "sprout/engine/scene/transform.h"

namespace sprout::engine {

namespace {
Transform* ParentOf(const Transform* t) {
  // An ancestor without a transform changes nothing; the chain goes on through it.
  for (GameObject* p = t->gameObject() ? t->gameObject()->parent() : nullptr; p; p = p->parent())
    if (Transform* pt = p->GetComponent<Transform>()) return pt;
  return nullptr;
}

// The rotation part of Euler angles as a matrix (exact at quarter turns).
Matrix4x4 RotationMatrix(Vector3 euler) {
  return Matrix4x4::TRS(Vector3::zero, euler, Vector3::one);
}
}  // namespace

// The world composition, in one place so the getters and setters cannot disagree.
struct TransformChain {
  static bool Driven(const Transform* t, Vector3* p, Vector3* e, Vector3* s) {
    // A driven pose may read other transforms (a camera canvas reads its camera); a camera
    // placed inside its own canvas would loop, so a nested ask uses the stored values.
    static int depth = 0;
    if (depth > 0) return false;
    ++depth;
    bool driven = t->DrivenWorldPose(p, e, s);
    --depth;
    return driven;
  }

  static Matrix4x4 World(const Transform* t) {
    Vector3 p, e, s;
    if (Driven(t, &p, &e, &s)) return Matrix4x4::TRS(p, e, s);
    Matrix4x4 local = Matrix4x4::TRS(t->localPosition(), t->localEulerAngles, t->localScale);
    if (Transform* parent = ParentOf(t)) return World(parent) * local;
    return local;
  }

  static Quaternion Rotation(const Transform* t) {
    Vector3 p, e, s;
    if (Driven(t, &p, &e, &s)) return Quaternion::Euler(e);
    Quaternion local = t->localRotation();
    if (Transform* parent = ParentOf(t)) return (Rotation(parent) * local).normalized();
    return local;
  }

  // True when the chain turns about z only; `z` is then the sum of the z angles, unwrapped.
  static bool ZOnly(const Transform* t, float* z) {
    Vector3 p, e, s;
    if (Driven(t, &p, &e, &s)) {
      *z = e.z;
      return e.x == 0 && e.y == 0;
    }
    if (t->localEulerAngles.x != 0 || t->localEulerAngles.y != 0) return false;
    float above = 0;
    if (Transform* parent = ParentOf(t))
      if (!ZOnly(parent, &above)) return false;
    *z = above + t->localEulerAngles.z;
    return true;
  }

  // The world rotation as a matrix: from the summed angle when the chain is flat, so quarter
  // turns stay exact.
  static Matrix4x4 RotationMatrixOf(const Transform* t) {
    float z;
    if (ZOnly(t, &z)) return RotationMatrix({0, 0, z});
    return Matrix4x4::TRS(Vector3::zero, Rotation(t), Vector3::one);
  }

  static bool IsDriven(const Transform* t) {
    Vector3 p, e, s;
    return Driven(t, &p, &e, &s);
  }
};

// ---------------------------------------------------------------- world values

Matrix4x4 Transform::localToWorldMatrix() const { return TransformChain::World(this); }

Matrix4x4 Transform::worldToLocalMatrix() const {
  Matrix4x4 inv;
  return localToWorldMatrix().Inverse(&inv) ? inv : Matrix4x4::identity;
}

Vector3 Transform::position() const { return localToWorldMatrix().translation(); }

void Transform::set_position(Vector3 p) {
  if (TransformChain::IsDriven(this)) return;
  Transform* parent = ParentOf(this);
  if (!parent) {
    set_localPosition(p);
    return;
  }
  Matrix4x4 inv;
  if (!TransformChain::World(parent).Inverse(&inv)) return;
  set_localPosition(inv.MultiplyPoint3x4(p));
}

Quaternion Transform::rotation() const { return TransformChain::Rotation(this); }

void Transform::set_rotation(const Quaternion& q) {
  if (TransformChain::IsDriven(this)) return;
  Transform* parent = ParentOf(this);
  Quaternion local = parent ? TransformChain::Rotation(parent).Inverse() * q : q;
  set_localRotation(local.normalized());
}

Vector3 Transform::eulerAngles() const {
  float z;
  if (TransformChain::ZOnly(this, &z)) {
    float r = Mathf::Repeat(z, 360.0f);
    return {0, 0, r >= 360.0f ? 0.0f : r};
  }
  return rotation().eulerAngles();
}

void Transform::set_eulerAngles(Vector3 e) {
  if (TransformChain::IsDriven(this)) return;
  Transform* parent = ParentOf(this);
  float pz = 0;
  if (e.x == 0 && e.y == 0 && (!parent || TransformChain::ZOnly(parent, &pz))) {
    localEulerAngles = {0, 0, e.z - pz};
    return;
  }
  set_rotation(Quaternion::Euler(e));
}

Vector3 Transform::lossyScale() const {
  // The world axes' lengths measured along this node's own turned axes.
  Matrix4x4 m = localToWorldMatrix();
  Matrix4x4 r = TransformChain::RotationMatrixOf(this);
  return {Dot(r.GetColumn(0), m.GetColumn(0)), Dot(r.GetColumn(1), m.GetColumn(1)),
          Dot(r.GetColumn(2), m.GetColumn(2))};
}

// ---------------------------------------------------------------- hierarchy

Transform* Transform::Get(const GameObject* obj) {
  return obj ? obj->GetComponent<Transform>() : nullptr;
}

Transform* Transform::Of(GameObject* obj) {
  if (!obj) return nullptr;
  if (Transform* t = obj->GetComponent<Transform>()) return t;
  return obj->AddComponent<Transform>();
}

Transform* Transform::parent() const {
  GameObject* go = gameObject();
  return go && go->parent() ? go->parent()->GetComponent<Transform>() : nullptr;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  GameObject* go = gameObject();
  if (!go) return;
  GameObject* target = parent ? parent->gameObject() : nullptr;
  for (GameObject* p = target; p; p = p->parent())
    if (p == go) return;  // would make a cycle
  if (!worldPositionStays || TransformChain::IsDriven(this)) {
    go->SetParent(target);
    return;
  }
  Vector3 worldPos = position();
  Quaternion worldRot = rotation();
  Matrix4x4 world = localToWorldMatrix();
  float worldZ = 0;
  bool flat = TransformChain::ZOnly(this, &worldZ);

  go->SetParent(target);

  Transform* np = ParentOf(this);
  float parentZ = 0;
  if (flat && (!np || TransformChain::ZOnly(np, &parentZ)))
    // Angles stay as written (a -30 under an unturned parent stays -30), with no float noise.
    localEulerAngles = {0, 0, worldZ - parentZ};
  else
    set_localRotation(
        ((np ? TransformChain::Rotation(np).Inverse() : Quaternion::identity) * worldRot)
            .normalized());

  Matrix4x4 parentWorld = np ? TransformChain::World(np) : Matrix4x4::identity;
  Matrix4x4 inv;
  if (!parentWorld.Inverse(&inv)) return;  // a zero-scale parent: nothing can be kept
  // The old world frame seen from the new parent, with the new local turn taken out, leaves the
  // local scale on its diagonal (exactly, unless the new parent skews the node).
  Matrix4x4 rel = inv * world;
  Matrix4x4 turn = RotationMatrix(localEulerAngles);
  localScale = {Dot(turn.GetColumn(0), rel.GetColumn(0)), Dot(turn.GetColumn(1), rel.GetColumn(1)),
                Dot(turn.GetColumn(2), rel.GetColumn(2))};
  set_localPosition(inv.MultiplyPoint3x4(worldPos));
}

Transform* Transform::root() const {
  const Transform* top = this;
  for (Transform* p = ParentOf(this); p; p = ParentOf(p)) top = p;
  return const_cast<Transform*>(top);
}

Transform* Transform::Find(const std::string& name) const {
  GameObject* go = gameObject();
  GameObject* child = go ? go->FindChild(name) : nullptr;
  return child ? child->GetComponent<Transform>() : nullptr;
}

int Transform::childCount() const {
  return gameObject() ? int(gameObject()->children().size()) : 0;
}

Transform* Transform::GetChild(int index) const {
  if (!gameObject()) return nullptr;
  const auto& ch = gameObject()->children();
  if (index < 0 || index >= int(ch.size())) return nullptr;
  return ch[std::size_t(index)]->GetComponent<Transform>();
}

bool Transform::IsChildOf(const Transform* ancestor) const {
  if (!ancestor || !ancestor->gameObject()) return false;
  for (GameObject* o = gameObject(); o; o = o->parent())
    if (o == ancestor->gameObject()) return true;
  return false;
}

int Transform::GetSiblingIndex() const {
  return gameObject() ? gameObject()->GetSiblingIndex() : 0;
}
void Transform::SetSiblingIndex(int index) {
  if (gameObject()) gameObject()->SetSiblingIndex(index);
}
void Transform::SetAsFirstSibling() {
  if (gameObject()) gameObject()->SetAsFirstSibling();
}
void Transform::SetAsLastSibling() {
  if (gameObject()) gameObject()->SetAsLastSibling();
}

}  // namespace sprout::engine
