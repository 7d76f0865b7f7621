// Small value types of the UI and tween code: Vector2, Vector3, Color, Color32, Rect, and the
// float helpers in Mathf.
//
// All are plain aggregates-with-constructors, cheap to copy, with no hidden state. No implicit
// conversions exist between the vector types (a Vector2 <-> Vector3 mix-up is a compile error);
// use the explicit constructors.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

struct Mathf {
  static constexpr float PI = 3.14159265358979323846f;
  static constexpr float Deg2Rad = PI / 180.0f;
  static constexpr float Rad2Deg = 180.0f / PI;

  // Both tests are false for NaN, so NaN comes back unchanged. The result lies in the range only
  // if lo <= hi.
  static constexpr float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
  }
  static constexpr float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
  // Values of t outside 0..1 extrapolate: from 10 to 20, t = 1.5 gives 25. Lerp clamps t first and
  // gives 20.
  static constexpr float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
  static constexpr float Lerp(float a, float b, float t) { return LerpUnclamped(a, b, Clamp01(t)); }
  // Where `v` lies between a and b, 0..1; 0 when a == b.
  static constexpr float InverseLerp(float a, float b, float v) {
    // The test avoids a division by zero. The range may run downwards: a = 10, b = 0, v = 2.5
    // gives -7.5 / -10 = 0.75.
    return a != b ? Clamp01((v - a) / (b - a)) : 0.0f;
  }
  // The tolerance is relative, a millionth of the larger magnitude: about 0.001 around 1000. Near
  // zero it shrinks too, so 0 and 1e-7 do not count as equal; the denormal term only keeps it
  // above zero, so that 0 matches 0.
  static bool Approximately(float a, float b) {
    return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)),
                                       std::numeric_limits<float>::denorm_min() * 8);
  }
  // `t` wrapped into [0, length). REQUIRES: length > 0.
  static float Repeat(float t, float length) {
    // floor rounds down, so negative input wraps upwards: t = -30 with length 360 gives -30 + 360
    // = 330. Clamp catches results that rounding pushes just outside the range.
    return Clamp(t - std::floor(t / length) * length, 0.0f, length);
  }
  // Shortest signed difference between two angles in degrees, in (-180, 180].
  static float DeltaAngle(float current, float target) {
    // From 350 to 10 the difference -340 wraps to 20. From 10 to 350 it wraps to 340, which is
    // over half a turn and becomes -20.
    float d = Repeat(target - current, 360.0f);
    return d > 180.0f ? d - 360.0f : d;
  }
};

struct Vector2 {
  float x = 0, y = 0;

  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

  // Only declared here, because the struct is incomplete inside its own body and cannot hold
  // constexpr members of its own type. The values follow the struct.
  static const Vector2 zero, one, up, down, left, right;

  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  // The divisor is not tested: dividing by zero gives infinite or NaN components, so a caller that
  // normalises by magnitude must handle zero length first.
  constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }
  constexpr Vector2& operator+=(Vector2 o) { return *this = *this + o; }
  constexpr Vector2& operator-=(Vector2 o) { return *this = *this - o; }
  // Exact comparison of each component, with no tolerance: a vector with a NaN component does not
  // even equal itself. Use Mathf::Approximately per component for computed values.
  constexpr bool operator==(const Vector2&) const = default;

  float magnitude() const { return std::sqrt(x * x + y * y); }
  // Component-wise product.
  static constexpr Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
  static constexpr Vector2 LerpUnclamped(Vector2 a, Vector2 b, float t) { return a + (b - a) * t; }
  static constexpr Vector2 Lerp(Vector2 a, Vector2 b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
  }
  static float Distance(Vector2 a, Vector2 b) { return (a - b).magnitude(); }
};
constexpr Vector2 operator*(float s, Vector2 v) { return v * s; }

inline constexpr Vector2 Vector2::zero{0, 0};
inline constexpr Vector2 Vector2::one{1, 1};
inline constexpr Vector2 Vector2::up{0, 1};
inline constexpr Vector2 Vector2::down{0, -1};
inline constexpr Vector2 Vector2::left{-1, 0};
inline constexpr Vector2 Vector2::right{1, 0};

struct Vector3 {
  float x = 0, y = 0, z = 0;

  constexpr Vector3() = default;
  // z may be left out, so Vector3(3, 4) lies on the z = 0 plane. Conversion from a Vector2 goes
  // through the explicit constructor below.
  constexpr Vector3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
  constexpr explicit Vector3(Vector2 v, float z_ = 0) : x(v.x), y(v.y), z(z_) {}

  static const Vector3 zero, one, up, down, left, right, forward, back;

  constexpr Vector2 xy() const { return {x, y}; }
  constexpr Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
  constexpr Vector3& operator+=(Vector3 o) { return *this = *this + o; }
  constexpr Vector3& operator-=(Vector3 o) { return *this = *this - o; }
  constexpr bool operator==(const Vector3&) const = default;

  float magnitude() const { return std::sqrt(x * x + y * y + z * z); }
  static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static constexpr Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
  static constexpr Vector3 Lerp(Vector3 a, Vector3 b, float t) {
    return LerpUnclamped(a, b, Mathf::Clamp01(t));
  }
  static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
};
constexpr Vector3 operator*(float s, Vector3 v) { return v * s; }

inline constexpr Vector3 Vector3::zero{0, 0, 0};
inline constexpr Vector3 Vector3::one{1, 1, 1};
inline constexpr Vector3 Vector3::up{0, 1, 0};
inline constexpr Vector3 Vector3::down{0, -1, 0};
inline constexpr Vector3 Vector3::left{-1, 0, 0};
inline constexpr Vector3 Vector3::right{1, 0, 0};
// The axes agree with Cross in geometry.h: Cross(right, up) is (0, 0, 1), which is forward.
inline constexpr Vector3 Vector3::forward{0, 0, 1};
inline constexpr Vector3 Vector3::back{0, 0, -1};

// Four floats; sprites keep their nine-slice borders in one (x left, y bottom, z right, w top).
struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;

  constexpr Vector4() = default;
  constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr bool operator==(const Vector4&) const = default;
};

// A colour with float channels, nominally 0..1 (values outside are kept, not clamped).
struct Color {
  // A default Color is fully transparent, the same value as clear, while the constructor with
  // three channels makes an opaque one (a = 1).
  float r = 0, g = 0, b = 0, a = 0;

  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}

  static const Color white, black, clear, red, green, blue, yellow, cyan, magenta, gray, grey;

  // The operators treat alpha like the other channels: red * 0.5f is (0.5, 0, 0, 0.5), and white +
  // white has alpha 2. Nothing is clamped until a conversion to Color32.
  constexpr Color operator+(Color o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  constexpr Color operator-(Color o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  constexpr Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  constexpr bool operator==(const Color&) const = default;

  static constexpr Color LerpUnclamped(Color x, Color y, float t) { return x + (y - x) * t; }
  static constexpr Color Lerp(Color x, Color y, float t) {
    return LerpUnclamped(x, y, Mathf::Clamp01(t));
  }
};
constexpr Color operator*(float s, Color c) { return c * s; }

inline constexpr Color Color::white{1, 1, 1, 1};
inline constexpr Color Color::black{0, 0, 0, 1};
inline constexpr Color Color::clear{0, 0, 0, 0};
inline constexpr Color Color::red{1, 0, 0, 1};
inline constexpr Color Color::green{0, 1, 0, 1};
inline constexpr Color Color::blue{0, 0, 1, 1};
// Not pure (1, 1, 0): the green and blue values are 235/255 and 4/255, so as a Color32 this is
// (255, 235, 4, 255).
inline constexpr Color Color::yellow{1, 0.92156863f, 0.015686275f, 1};
inline constexpr Color Color::cyan{0, 1, 1, 1};
inline constexpr Color Color::magenta{1, 0, 1, 1};
inline constexpr Color Color::gray{0.5f, 0.5f, 0.5f, 1};
inline constexpr Color Color::grey{0.5f, 0.5f, 0.5f, 1};

// A colour with 8-bit channels, the layout of RGBA32 texture pixels.
struct Color32 {
  // The order and size of these four bytes are the pixel layout, so adding or reordering fields
  // would break code that treats texture memory as Color32.
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  constexpr Color32() = default;
  constexpr Color32(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t a_)
      : r(r_), g(g_), b(b_), a(a_) {}
  explicit Color32(Color c) : r(ToByte(c.r)), g(ToByte(c.g)), b(ToByte(c.b)), a(ToByte(c.a)) {}
  // Dividing by 255 maps 0 and 255 to exactly 0 and 1. A byte survives the trip to Color and back,
  // but a float channel does not: 0.5 becomes 128 and returns as about 0.502.
  constexpr explicit operator Color() const {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  constexpr bool operator==(const Color32&) const = default;

 private:
  static std::uint8_t ToByte(float v) {
    // NaN lands on 0: the comparison fails and Clamp01 returns it, so test first.
    if (!(v == v)) return 0;
    // Clamping comes first so the cast cannot wrap: 2.0 gives 255 and -1 gives 0. lround rounds
    // halves away from zero, so 0.5 * 255 = 127.5 becomes 128.
    return static_cast<std::uint8_t>(std::lround(Mathf::Clamp01(v) * 255.0f));
  }
};

// An axis-aligned rectangle: (x, y) is its minimum corner (bottom-left in UI space).
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;

  constexpr Rect() = default;
  constexpr Rect(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
  constexpr Rect(Vector2 position, Vector2 size)
      : x(position.x), y(position.y), width(size.x), height(size.y) {}

  static const Rect zero;

  // A negative size is accepted, and then x is the right edge: Rect(10, 0, -4, 2) has xMin 6 and
  // xMax 10. Use these accessors instead of x and x + width when the sign is not known.
  constexpr float xMin() const { return std::min(x, x + width); }
  constexpr float xMax() const { return std::max(x, x + width); }
  constexpr float yMin() const { return std::min(y, y + height); }
  constexpr float yMax() const { return std::max(y, y + height); }
  constexpr Vector2 position() const { return {x, y}; }
  constexpr Vector2 size() const { return {width, height}; }
  constexpr Vector2 center() const { return {x + width / 2, y + height / 2}; }
  constexpr Vector2 min() const { return {xMin(), yMin()}; }
  constexpr Vector2 max() const { return {xMax(), yMax()}; }
  // Inclusive of the minimum edges, exclusive of the maximum ones.
  constexpr bool Contains(Vector2 p) const {
    // With half-open edges, two rectangles that share an edge do not both claim a point on it:
    // Rect(0, 0, 10, 10) contains (0, 5) but not (10, 5). A rectangle of zero width or height
    // contains nothing.
    return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax();
  }
  // Compares the stored fields, not the area: Rect(10, 0, -4, 2) and Rect(6, 0, 4, 2) cover the
  // same area but are unequal.
  constexpr bool operator==(const Rect&) const = default;
};

inline constexpr Rect Rect::zero{0, 0, 0, 0};

}  // namespace sprout::engine

SPROUT_API_END
