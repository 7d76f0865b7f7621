// 3D value types of the transform, camera and hit-test code: Quaternion, Matrix4x4, Ray, Plane,
// and the vector products math.h leaves out.
//
// Conventions. Euler angles are degrees, applied z first, then x, then y (a node turned by
// (x, y, z) is turned about z, then about x, then about y). Rotations follow the usual right-hand
// formulas, so turning (1, 0, 0) by 90 degrees about z gives (0, 1, 0). Matrices are affine,
// row-major, acting on column vectors (M * p). Everything is 32-bit float, like the rest of the
// scene model; plain values, no hidden state.
#pragma once

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"

SPROUT_API_BEGIN

namespace sprout::engine {

inline constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline constexpr float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
inline constexpr Vector3 Cross(Vector3 a, Vector3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector scaled to length 1; zero (or nearly zero) stays zero.
Vector3 Normalized(Vector3 v);
Vector2 Normalized(Vector2 v);
// Sine and cosine of an angle in degrees, exact (0, 1 or -1) at multiples of 90 degrees, so a
// quarter turn maps whole numbers to whole numbers.
void SinCosDeg(float degrees, float* s, float* c);

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;

  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  static const Quaternion identity;

  // The rotation of Euler angles `degrees` (z, then x, then y).
  static Quaternion Euler(Vector3 degrees);
  static Quaternion Euler(float x, float y, float z) { return Euler(Vector3(x, y, z)); }
  // `angle` degrees about `axis` (need not be normalised; a zero axis gives identity).
  static Quaternion AngleAxis(float angle, Vector3 axis);
  // The inverse of a unit quaternion.
  constexpr Quaternion Inverse() const { return {-x, -y, -z, w}; }
  // Euler angles of this rotation, each in [0, 360).
  Vector3 eulerAngles() const;
  Quaternion normalized() const;

  // Rotation composition: (a * b) turns by b first, then by a.
  constexpr Quaternion operator*(const Quaternion& q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
            w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  // Turns a vector.
  Vector3 operator*(Vector3 v) const;
  constexpr bool operator==(const Quaternion&) const = default;
  // Angle in degrees between two rotations.
  static float Angle(const Quaternion& a, const Quaternion& b);
};
inline constexpr Quaternion Quaternion::identity{0, 0, 0, 1};

// An affine transform: a 3x3 linear part and a translation (the last row is 0 0 0 1).
struct Matrix4x4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  static const Matrix4x4 identity;
  // Translation * rotation (from Euler angles, exact at quarter turns) * scale.
  static Matrix4x4 TRS(Vector3 position, Vector3 eulerDegrees, Vector3 scale);
  static Matrix4x4 TRS(Vector3 position, const Quaternion& rotation, Vector3 scale);

  Matrix4x4 operator*(const Matrix4x4& o) const;
  Vector3 MultiplyPoint3x4(Vector3 p) const;
  Vector3 MultiplyVector(Vector3 v) const;
  Vector3 GetColumn(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  Vector3 translation() const { return GetColumn(3); }
  // The inverse of the affine transform; false (and `out` untouched) when the linear part is
  // singular, as a zero scale makes it.
  bool Inverse(Matrix4x4* out) const;
  float determinant3x3() const;
};

struct Ray {
  Vector3 origin;
  Vector3 direction;  // unit length

  constexpr Ray() = default;
  Ray(Vector3 origin_, Vector3 direction_) : origin(origin_), direction(Normalized(direction_)) {}
  constexpr Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

struct Plane {
  Vector3 normal{0, 0, 1};  // unit length
  float distance = 0;       // Dot(normal, p) + distance == 0 on the plane

  constexpr Plane() = default;
  // The plane through `point` facing `normal`.
  Plane(Vector3 normal_, Vector3 point)
      : normal(Normalized(normal_)), distance(-Dot(normal, point)) {}

  // Where the ray meets the plane, as a distance along it. False when the ray runs parallel to
  // the plane (no meeting point at all) or, unless `behindToo`, meets it behind its origin.
  bool Raycast(const Ray& ray, float* enter, bool behindToo = false) const;
};

}  // namespace sprout::engine

SPROUT_API_END
