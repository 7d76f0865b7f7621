#include "sprout/engine/core/geometry.h"

#include <cmath>

namespace sprout::engine {

namespace {
// Below this a length counts as zero: far under any scene distance, far over float noise of
// normalised values.
constexpr float kTiny = 1e-12f;

float Wrap360(float deg) {
  float r = Mathf::Repeat(deg, 360.0f);
  return r >= 360.0f ? 0.0f : r;
}
}  // namespace

Vector3 Normalized(Vector3 v) {
  float len = v.magnitude();
  return len > kTiny ? v / len : Vector3::zero;
}

Vector2 Normalized(Vector2 v) {
  float len = v.magnitude();
  return len > kTiny ? v / len : Vector2::zero;
}

void SinCosDeg(float degrees, float* s, float* c) {
  float r = Mathf::Repeat(degrees, 360.0f);
  // Quarter turns come out exact; std::sin(pi) is not 0 in floats, and a 90-degree parent
  // would otherwise smear its children by a few ulps.
  if (r == 0 || r == 360) {
    *s = 0, *c = 1;
  } else if (r == 90) {
    *s = 1, *c = 0;
  } else if (r == 180) {
    *s = 0, *c = -1;
  } else if (r == 270) {
    *s = -1, *c = 0;
  } else {
    double rad = double(r) * 3.14159265358979323846 / 180.0;
    *s = float(std::sin(rad));
    *c = float(std::cos(rad));
  }
}

// ---------------------------------------------------------------- Quaternion

Quaternion Quaternion::Euler(Vector3 d) {
  float sx, cx, sy, cy, sz, cz;
  SinCosDeg(d.x * 0.5f, &sx, &cx);
  SinCosDeg(d.y * 0.5f, &sy, &cy);
  SinCosDeg(d.z * 0.5f, &sz, &cz);
  Quaternion qx(sx, 0, 0, cx), qy(0, sy, 0, cy), qz(0, 0, sz, cz);
  return qy * qx * qz;
}

Quaternion Quaternion::AngleAxis(float angle, Vector3 axis) {
  Vector3 n = Normalized(axis);
  if (n == Vector3::zero) return identity;
  float s, c;
  SinCosDeg(angle * 0.5f, &s, &c);
  return {n.x * s, n.y * s, n.z * s, c};
}

Quaternion Quaternion::normalized() const {
  float len = std::sqrt(x * x + y * y + z * z + w * w);
  if (!(len > kTiny)) return identity;
  return {x / len, y / len, z / len, w / len};
}

Vector3 Quaternion::operator*(Vector3 v) const {
  // v + 2w(q x v) + 2 q x (q x v), with q the vector part.
  Vector3 q(x, y, z);
  Vector3 t = Cross(q, v) * 2.0f;
  return v + t * w + Cross(q, t);
}

Vector3 Quaternion::eulerAngles() const {
  Quaternion q = normalized();
  // The rotation matrix entries that the z-x-y order needs: R = Ry * Rx * Rz.
  float m02 = 2 * (q.x * q.z + q.w * q.y);
  float m12 = 2 * (q.y * q.z - q.w * q.x);
  float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
  float m10 = 2 * (q.x * q.y + q.w * q.z);
  float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
  float m20 = 2 * (q.x * q.z - q.w * q.y);
  float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
  float sx = Mathf::Clamp(-m12, -1.0f, 1.0f);
  float ex = std::asin(sx), ey, ez;
  if (std::fabs(sx) < 0.99999f) {
    ey = std::atan2(m02, m22);
    ez = std::atan2(m10, m11);
  } else {
    // Looking straight up or down: y and z turn about the same axis; give it all to y.
    ey = std::atan2(-m20, m00);
    ez = 0;
  }
  return {Wrap360(ex * Mathf::Rad2Deg), Wrap360(ey * Mathf::Rad2Deg), Wrap360(ez * Mathf::Rad2Deg)};
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
  Quaternion qa = a.normalized(), qb = b.normalized();
  float d = std::fabs(qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w);
  return 2.0f * std::acos(std::min(d, 1.0f)) * Mathf::Rad2Deg;
}

// ---------------------------------------------------------------- Matrix4x4

const Matrix4x4 Matrix4x4::identity{};

Matrix4x4 Matrix4x4::TRS(Vector3 p, Vector3 e, Vector3 s) {
  float sx, cx, sy, cy, sz, cz;
  SinCosDeg(e.x, &sx, &cx);
  SinCosDeg(e.y, &sy, &cy);
  SinCosDeg(e.z, &sz, &cz);
  // Ry * Rx * Rz written out, so quarter turns stay exact.
  float r[3][3] = {
      {cy * cz + sy * sx * sz, -cy * sz + sy * sx * cz, sy * cx},
      {cx * sz, cx * cz, -sx},
      {-sy * cz + cy * sx * sz, sy * sz + cy * sx * cz, cy * cx},
  };
  Matrix4x4 out;
  const float sc[3] = {s.x, s.y, s.z};
  const float tr[3] = {p.x, p.y, p.z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j] * sc[j];
    out.m[i][3] = tr[i];
  }
  return out;
}

Matrix4x4 Matrix4x4::TRS(Vector3 p, const Quaternion& rotation, Vector3 s) {
  Quaternion q = rotation.normalized();
  Vector3 cols[3] = {q * Vector3(s.x, 0, 0), q * Vector3(0, s.y, 0), q * Vector3(0, 0, s.z)};
  Matrix4x4 out;
  for (int j = 0; j < 3; ++j) {
    out.m[0][j] = cols[j].x;
    out.m[1][j] = cols[j].y;
    out.m[2][j] = cols[j].z;
  }
  out.m[0][3] = p.x;
  out.m[1][3] = p.y;
  out.m[2][3] = p.z;
  return out;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
  Matrix4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += m[i][k] * o.m[k][j];
      r.m[i][j] = v;
    }
  return r;
}

Vector3 Matrix4x4::MultiplyPoint3x4(Vector3 p) const {
  return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
          m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
          m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

float Matrix4x4::determinant3x3() const {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool Matrix4x4::Inverse(Matrix4x4* out) const {
  // Doubles for the cofactors: a deep chain of small scales would otherwise lose the last
  // digits of positions read back through it.
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-30) return false;
  double inv[3][3] = {
      {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
       (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
      {(a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
       (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
      {(a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
       (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det},
  };
  Matrix4x4 r;
  for (int i = 0; i < 3; ++i) {
    double t = 0;
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = float(inv[i][j]);
      t -= inv[i][j] * m[j][3];
    }
    r.m[i][3] = float(t);
  }
  *out = r;
  return true;
}

// ---------------------------------------------------------------- Plane

bool Plane::Raycast(const Ray& ray, float* enter, bool behindToo) const {
  float along = Dot(ray.direction, normal);
  float dist = -Dot(ray.origin, normal) - distance;
  // Parallel (or a degenerate ray): no single meeting point. Reporting one would put NaN or
  // infinity into whatever the caller moves with it.
  if (std::fabs(along) < 1e-6f || !std::isfinite(along) || !std::isfinite(dist)) {
    *enter = 0;
    return false;
  }
  *enter = dist / along;
  return behindToo || *enter >= 0;
}

}  // namespace sprout::engine
