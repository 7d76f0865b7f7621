#include "sprout/engine/render/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sprout::engine::render {

namespace {

inline int Div255(int x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Pixels as 32-bit words (bytes R, G, B, A in memory). Two channels are worked on at once in
// the 16-bit lanes of 0x00FF00FF: every product below stays under 65536, so lanes never mix.
constexpr std::uint32_t kLanes = 0x00FF00FF;
constexpr std::uint32_t kHalf = 0x00800080;

inline std::uint32_t Load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint32_t Pack(int r, int g, int b, int a) {
  return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) |
         (std::uint32_t(a) << 24);
}

// a * (256 - f) + b * f, over 256, rounded; f is 0..256.
inline std::uint32_t Lerp(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
  const std::uint32_t g = 256 - f;
  std::uint32_t rb = (((a & kLanes) * g + (b & kLanes) * f + kHalf) >> 8) & kLanes;
  std::uint32_t ag = ((((a >> 8) & kLanes) * g + ((b >> 8) & kLanes) * f + kHalf) >> 8) & kLanes;
  return rb | (ag << 8);
}

// `src` (its alpha in the top byte) over the pixel at d, in sRGB space. The result's alpha is
// src alpha + dst alpha x (1 - src alpha), so an opaque surface stays opaque.
inline void BlendWord(std::uint8_t* d, std::uint32_t src) {
  const std::uint32_t a = src >> 24;
  if (a == 0) return;
  if (a == 255) {
    Store(d, src);
    return;
  }
  Store(d, Lerp(Load(d), src | 0xFF000000u, a + (a >> 7)));
}

inline void Blend(std::uint8_t* d, int r, int g, int b, int a) {
  if (a <= 0) return;
  BlendWord(d, Pack(r, g, b, a > 255 ? 255 : a));
}

// Texel x tint, each channel (c * (t + 1)) / 256: exact for a white or black tint.
inline std::uint32_t Tinted(std::uint32_t c, std::uint32_t tint) {
  if (tint == 0xFFFFFFFFu) return c;
  const std::uint32_t r = ((c & 0xFF) * ((tint & 0xFF) + 1)) >> 8;
  const std::uint32_t g = (((c >> 8) & 0xFF) * (((tint >> 8) & 0xFF) + 1)) >> 8;
  const std::uint32_t b = (((c >> 16) & 0xFF) * (((tint >> 16) & 0xFF) + 1)) >> 8;
  const std::uint32_t a = ((c >> 24) * ((tint >> 24) + 1)) >> 8;
  return r | (g << 8) | (b << 16) | (a << 24);
}

// The pixel columns whose centres x + 0.5 satisfy lo <= a + b * (x + 0.5) <= hi, intersected
// with [*x0, *x1]; empty when *x0 > *x1 afterwards.
void Solve(float a, float b, float lo, float hi, int* x0, int* x1) {
  if (!(lo <= hi)) {
    *x1 = *x0 - 1;
    return;
  }
  if (std::fabs(b) < 1e-12f) {
    if (a < lo || a > hi) *x1 = *x0 - 1;
    return;
  }
  float p = (lo - a) / b, r = (hi - a) / b;
  if (p > r) std::swap(p, r);
  // Centres are at x + 0.5: the first column is ceil(p - 0.5), the last floor(r - 0.5).
  float first = std::ceil(p - 0.5f), last = std::floor(r - 0.5f);
  if (first > float(*x0)) *x0 = first > float(*x1) ? *x1 + 1 : int(first);
  if (last < float(*x1)) *x1 = last < float(*x0) ? *x0 - 1 : int(last);
}

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Coverage of a pixel across one axis of the rectangle: both edges, for strips under a pixel. An
// edge without antialiasing covers all of every pixel inside the span.
inline float EdgeCoverage(float v, float lo, float hi, float k, bool aaLo, bool aaHi) {
  float c = (aaLo ? Clamp01((v - lo) * k + 0.5f) : 1.0f) +
            (aaHi ? Clamp01((hi - v) * k + 0.5f) : 1.0f) - 1.0f;
  return c < 0 ? 0 : c;
}

struct Radial {
  bool on = false;
  float cx = 0, cy = 0;  // centre in the unit square
  float dx = 1, dy = 0;  // start direction
  float sweep = 0;       // radians revealed
  float sign = 1;        // -1: clockwise

  explicit Radial(const RadialFill& f) {
    if (f.kind == RadialFill::Kind::None) return;
    on = true;
    const float kPi = 3.14159265358979f;
    int o = ((f.origin % 4) + 4) % 4;
    // Start directions of a clockwise sweep; a counter-clockwise one starts at the other end.
    float total = 0, ix = 0, iy = 0;  // inward direction from the centre
    switch (f.kind) {
      case RadialFill::Kind::Radial90: {
        static const float c[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        cx = c[o][0], cy = c[o][1];
        ix = cx == 0 ? 1.0f : -1.0f, iy = cy == 0 ? 1.0f : -1.0f;
        total = kPi / 2;
        break;
      }
      case RadialFill::Kind::Radial180: {
        static const float c[4][2] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
        static const float n[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
        cx = c[o][0], cy = c[o][1], ix = n[o][0], iy = n[o][1];
        total = kPi;
        break;
      }
      default: {
        static const float d[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        cx = cy = 0.5f;
        // For the full circle the start is the origin's direction itself; expressed as an
        // "inward" direction turned back by half the sweep below, it stays that direction.
        ix = d[o][0], iy = d[o][1];
        total = 2 * kPi;
        break;
      }
    }
    float half = f.kind == RadialFill::Kind::Radial360 ? 0.0f : total / 2;
    float turn = f.clockwise ? half : -half;  // clockwise starts counter-clockwise of inward
    float c = std::cos(turn), s = std::sin(turn);
    float len = std::sqrt(ix * ix + iy * iy);
    dx = (ix * c - iy * s) / len;
    dy = (ix * s + iy * c) / len;
    sign = f.clockwise ? -1.0f : 1.0f;
    sweep = Clamp01(f.amount) * total;
  }

  bool Inside(float s, float t) const {
    float wx = s - cx, wy = t - cy;
    if (wx == 0 && wy == 0) return sweep > 0;
    float a = std::atan2(dx * wy - dy * wx, dx * wx + dy * wy) * sign;
    if (a < -1e-6f) a += 2 * 3.14159265358979f;
    return a <= sweep + 1e-6f;
  }
};

enum class Mode { Solid, Rgba, RgbaPoint, Coverage };

struct Sampler {
  const std::uint8_t* px;
  int w;
  int uLo, uHi, vLo, vHi;  // clamp box in whole texels

  const std::uint8_t* At(int x, int y) const {
    return px + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
  }
  // Bilinear RGBA at texel coordinate (u, v): out[0..3].
  inline void Rgba(float u, float v, int* out) const {
    float x = u - 0.5f, y = v - 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    std::uint32_t fx = std::uint32_t((x - fx0) * 256.0f), fy = std::uint32_t((y - fy0) * 256.0f);
    int x0 = int(fx0), y0 = int(fy0), x1 = x0 + 1, y1 = y0 + 1;
    x0 = std::clamp(x0, uLo, uHi), x1 = std::clamp(x1, uLo, uHi);
    y0 = std::clamp(y0, vLo, vHi), y1 = std::clamp(y1, vLo, vHi);
    std::uint32_t c = Lerp(Lerp(Load(At(x0, y0)), Load(At(x1, y0)), fx),
                           Lerp(Load(At(x0, y1)), Load(At(x1, y1)), fx), fy);
    out[0] = int(c & 0xFF), out[1] = int((c >> 8) & 0xFF), out[2] = int((c >> 16) & 0xFF),
    out[3] = int(c >> 24);
  }
  inline void Point(float u, float v, int* out) const {
    int x = std::clamp(int(std::floor(u)), uLo, uHi), y = std::clamp(int(std::floor(v)), vLo, vHi);
    const std::uint8_t* a = px + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
    out[0] = a[0], out[1] = a[1], out[2] = a[2], out[3] = a[3];
  }
  inline int Coverage(float u, float v) const {
    float x = u - 0.5f, y = v - 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    int fx = int((x - fx0) * 256.0f), fy = int((y - fy0) * 256.0f);
    int x0 = int(fx0), y0 = int(fy0), x1 = x0 + 1, y1 = y0 + 1;
    x0 = std::clamp(x0, uLo, uHi), x1 = std::clamp(x1, uLo, uHi);
    y0 = std::clamp(y0, vLo, vHi), y1 = std::clamp(y1, vLo, vHi);
    const std::size_t r0 = std::size_t(y0) * std::size_t(w), r1 = std::size_t(y1) * std::size_t(w);
    int top = px[r0 + x0] * (256 - fx) + px[r0 + x1] * fx;
    int bot = px[r1 + x0] * (256 - fx) + px[r1 + x1] * fx;
    return (top * (256 - fy) + bot * fy + 32768) >> 16;
  }
};

struct Setup {
  // s and t at the centre of pixel (0, 0) and their steps per pixel.
  float sA, sdx, sdy, tA, tdx, tdy;
  float ks, kt;  // pixels per unit of s and t (across the edges)
};

template <Mode M>
void Span(std::uint8_t* row, int xa, int xb, int innerA, int innerB, float s, float t,
          const Setup& g, const Quad& q, const Sampler& smp, const Radial& radial) {
  const int tr = q.color.r, tg = q.color.g, tb = q.color.b, ta = q.color.a;
  const float dudx = q.du * g.sdx, dvdx = q.dv * g.tdx;
  float u = q.u0 + q.du * s, v = q.v0 + q.dv * t;
  for (int x = xa; x <= xb; ++x, s += g.sdx, t += g.tdx, u += dudx, v += dvdx) {
    int cov = 256;
    if (x < innerA || x > innerB) {
      float c = EdgeCoverage(s, q.s0, q.s1, g.ks, q.aa & Quad::kS0, q.aa & Quad::kS1) *
                EdgeCoverage(t, q.t0, q.t1, g.kt, q.aa & Quad::kT0, q.aa & Quad::kT1);
      cov = int(c * 256.0f + 0.5f);
      if (cov <= 0) continue;
    }
    if (radial.on && !radial.Inside(s, t)) continue;
    std::uint8_t* d = row + std::size_t(x) * 4;
    int r, gr, b, a;
    if constexpr (M == Mode::Solid) {
      r = tr, gr = tg, b = tb, a = ta;
    } else if constexpr (M == Mode::Coverage) {
      r = tr, gr = tg, b = tb;
      a = Div255(ta * smp.Coverage(u, v));
    } else {
      int c[4];
      if constexpr (M == Mode::Rgba)
        smp.Rgba(u, v, c);
      else
        smp.Point(u, v, c);
      std::uint32_t w = Tinted(Pack(c[0], c[1], c[2], c[3]), Pack(tr, tg, tb, ta));
      r = int(w & 0xFF), gr = int((w >> 8) & 0xFF), b = int((w >> 16) & 0xFF), a = int(w >> 24);
    }
    if (cov < 256) a = (a * cov) >> 8;
    Blend(d, r, gr, b, a);
  }
}

// The fully covered middle of a row without a radial fill: fixed-point texel steps and word
// blending, one texel row pair fetched once for an upright quad, one colour for a texture one
// texel across (a gradient). False when the texel coordinates are too large for 16.16 fixed
// point (a texture squeezed hard) or for glyphs; the caller then takes the per-pixel path.
bool Inner(Mode mode, std::uint8_t* row, int xa, int xb, float u, float v, float dudx, float dvdx,
           const Quad& q, const Sampler& smp) {
  const std::uint32_t tint = Pack(q.color.r, q.color.g, q.color.b, q.color.a);
  std::uint8_t* d = row + std::size_t(xa) * 4;
  const int n = xb - xa + 1;
  if (mode == Mode::Solid) {
    if (q.color.a == 255)
      for (int i = 0; i < n; ++i, d += 4) Store(d, tint);
    else
      for (int i = 0; i < n; ++i, d += 4) BlendWord(d, tint);
    return true;
  }
  if (mode == Mode::Coverage) return false;
  const float uEnd = u + dudx * float(n - 1), vEnd = v + dvdx * float(n - 1);
  constexpr float kLimit = 30000;
  if (!(std::fabs(u) < kLimit && std::fabs(uEnd) < kLimit && std::fabs(v) < kLimit &&
        std::fabs(vEnd) < kLimit))
    return false;
  const bool bilinear = mode == Mode::Rgba;
  const float off = bilinear ? 0.5f : 0.0f;
  std::int32_t U = std::int32_t(std::lrint((u - off) * 65536.0f)),
               dU = std::int32_t(std::lrint(dudx * 65536.0f));
  std::int32_t V = std::int32_t(std::lrint((v - off) * 65536.0f)),
               dV = std::int32_t(std::lrint(dvdx * 65536.0f));
  auto frac = [bilinear](std::int32_t f) { return bilinear ? (std::uint32_t(f) >> 8) & 0xFF : 0u; };
  auto sample = [&](const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t fy,
                    std::int32_t at) {
    const int xi = at >> 16;
    const int x0 = std::clamp(xi, smp.uLo, smp.uHi), x1 = std::clamp(xi + 1, smp.uLo, smp.uHi);
    const std::uint32_t a = Load(r0 + std::size_t(x0) * 4);
    if (!bilinear) return a;
    const std::uint32_t b = Load(r0 + std::size_t(x1) * 4), c = Load(r1 + std::size_t(x0) * 4),
                        e = Load(r1 + std::size_t(x1) * 4);
    // Inside a flat area of a magnified sprite the four texels agree: nothing to mix.
    if (a == b && a == c && a == e) return a;
    const std::uint32_t fx = frac(at);
    return Lerp(Lerp(a, b, fx), Lerp(c, e, fx), fy);
  };
  // Consecutive pixels mostly read the same colour; tint it once.
  std::uint32_t lastIn = 0, lastOut = Tinted(0, tint);
  auto tinted = [&](std::uint32_t c) {
    if (c != lastIn) lastIn = c, lastOut = Tinted(c, tint);
    return lastOut;
  };
  if (dV == 0 || smp.vLo == smp.vHi) {
    const int yi = V >> 16;
    const std::uint8_t* r0 = smp.At(0, std::clamp(yi, smp.vLo, smp.vHi));
    const std::uint8_t* r1 = smp.At(0, std::clamp(yi + 1, smp.vLo, smp.vHi));
    const std::uint32_t fy = frac(V);
    if (dU == 0 || smp.uLo == smp.uHi) {
      const std::uint32_t c = Tinted(sample(r0, r1, fy, U), tint);
      if ((c >> 24) == 255)
        for (int i = 0; i < n; ++i, d += 4) Store(d, c);
      else
        for (int i = 0; i < n; ++i, d += 4) BlendWord(d, c);
      return true;
    }
    for (int i = 0; i < n; ++i, d += 4, U += dU) BlendWord(d, tinted(sample(r0, r1, fy, U)));
    return true;
  }
  for (int i = 0; i < n; ++i, d += 4, U += dU, V += dV) {
    const int yi = V >> 16;
    const std::uint8_t* r0 = smp.At(0, std::clamp(yi, smp.vLo, smp.vHi));
    const std::uint8_t* r1 = smp.At(0, std::clamp(yi + 1, smp.vLo, smp.vHi));
    BlendWord(d, tinted(sample(r0, r1, frac(V), U)));
  }
  return true;
}

bool Finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

void MapWholeTexture(Quad& q, const TextureView& view, bool flipV) {
  q.texture = &view;
  q.u0 = 0;
  q.du = float(view.width);
  q.v0 = flipV ? float(view.height) : 0.0f;
  q.dv = flipV ? -float(view.height) : float(view.height);
  q.uMin = 0, q.uMax = float(view.width);
  q.vMin = 0, q.vMax = float(view.height);
}

void DrawQuad(Surface& target, const Quad& q) {
  if (target.empty() || q.color.a == 0) return;
  if (!Finite(q.origin) || !Finite(q.axisU) || !Finite(q.axisV)) return;
  if (!(q.s1 > q.s0) || !(q.t1 > q.t0)) return;
  const float det = q.axisU.x * q.axisV.y - q.axisV.x * q.axisU.y;
  if (!(std::fabs(det) > 1e-6f)) return;
  if (q.radial.kind != RadialFill::Kind::None && !(q.radial.amount > 0)) return;

  Mode mode = Mode::Solid;
  Sampler smp{};
  if (q.texture) {
    const TextureView& tv = *q.texture;
    if (!tv.valid()) return;
    mode = tv.channels == 1 ? Mode::Coverage : (tv.bilinear ? Mode::Rgba : Mode::RgbaPoint);
    smp.px = tv.pixels;
    smp.w = tv.width;
    // Whole texels of the clamp box, kept inside the view.
    auto lo = [](float v, int n) { return std::clamp(int(std::floor(v)), 0, n - 1); };
    auto hi = [](float v, int n) { return std::clamp(int(std::ceil(v)) - 1, 0, n - 1); };
    smp.uLo = lo(std::min(q.uMin, q.uMax), tv.width),
    smp.uHi = hi(std::max(q.uMin, q.uMax), tv.width);
    smp.vLo = lo(std::min(q.vMin, q.vMax), tv.height),
    smp.vHi = hi(std::max(q.vMin, q.vMax), tv.height);
    if (smp.uHi < smp.uLo) smp.uHi = smp.uLo;
    if (smp.vHi < smp.vLo) smp.vHi = smp.vLo;
  }

  // Inverse of the affine map: (s, t) of a surface point p.
  Setup g{};
  g.sdx = q.axisV.y / det, g.sdy = -q.axisV.x / det;
  g.tdx = -q.axisU.y / det, g.tdy = q.axisU.x / det;
  // Pixel (0, 0)'s centre relative to the origin.
  g.sA = g.sdx * (0.5f - q.origin.x) + g.sdy * (0.5f - q.origin.y);
  g.tA = g.tdx * (0.5f - q.origin.x) + g.tdy * (0.5f - q.origin.y);
  g.ks = 1.0f / std::sqrt(g.sdx * g.sdx + g.sdy * g.sdy);
  g.kt = 1.0f / std::sqrt(g.tdx * g.tdx + g.tdy * g.tdy);
  // Half a pixel in s and t, on the edges that are antialiased.
  const float hs = 0.5f / g.ks, ht = 0.5f / g.kt;
  const float hs0 = (q.aa & Quad::kS0) ? hs : 0, hs1 = (q.aa & Quad::kS1) ? hs : 0;
  const float ht0 = (q.aa & Quad::kT0) ? ht : 0, ht1 = (q.aa & Quad::kT1) ? ht : 0;

  // Bounding box of the drawn part, one pixel wider for the fringe.
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (float s : {q.s0, q.s1})
    for (float t : {q.t0, q.t1}) {
      float x = q.origin.x + s * q.axisU.x + t * q.axisV.x;
      float y = q.origin.y + s * q.axisU.y + t * q.axisV.y;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  const int W = target.width(), H = target.height();
  int y0 = std::max(0, int(std::floor(minY - 1))), y1 = std::min(H - 1, int(std::ceil(maxY + 1)));
  int bx0 = std::max(0, int(std::floor(minX - 1))), bx1 = std::min(W - 1, int(std::ceil(maxX + 1)));
  if (y0 > y1 || bx0 > bx1) return;

  const Radial radial(q.radial);
  for (int y = y0; y <= y1; ++y) {
    // Along this row, s = sRow + sdx * (x + 0.5) - sdx * 0.5 ... expressed at column centres.
    const float sRow = g.sA + g.sdy * float(y) - g.sdx * 0.5f;
    const float tRow = g.tA + g.tdy * float(y) - g.tdx * 0.5f;
    int xa = bx0, xb = bx1;
    Solve(sRow, g.sdx, q.s0 - hs0, q.s1 + hs1, &xa, &xb);
    if (xa > xb) continue;
    Solve(tRow, g.tdx, q.t0 - ht0, q.t1 + ht1, &xa, &xb);
    if (xa > xb) continue;
    int ia = xa, ib = xb;
    if (q.aa) {
      Solve(sRow, g.sdx, q.s0 + hs0, q.s1 - hs1, &ia, &ib);
      if (ia <= ib) Solve(tRow, g.tdx, q.t0 + ht0, q.t1 - ht1, &ia, &ib);
      if (ia > ib) ia = xb + 1, ib = xb;  // no fully covered pixel on this row
    }
    std::uint8_t* row = target.Row(y);
    // Per-pixel path over [a, b]: coverage, radial test and float sampling.
    auto perPixel = [&](int a, int b) {
      if (a > b) return;
      const float s = sRow + g.sdx * (float(a) + 0.5f), t = tRow + g.tdx * (float(a) + 0.5f);
      switch (mode) {
        case Mode::Solid:
          Span<Mode::Solid>(row, a, b, ia, ib, s, t, g, q, smp, radial);
          break;
        case Mode::Rgba:
          Span<Mode::Rgba>(row, a, b, ia, ib, s, t, g, q, smp, radial);
          break;
        case Mode::RgbaPoint:
          Span<Mode::RgbaPoint>(row, a, b, ia, ib, s, t, g, q, smp, radial);
          break;
        case Mode::Coverage:
          Span<Mode::Coverage>(row, a, b, ia, ib, s, t, g, q, smp, radial);
          break;
      }
    };
    if (radial.on || ia > ib) {
      perPixel(xa, xb);
      continue;
    }
    perPixel(xa, ia - 1);
    const float s = sRow + g.sdx * (float(ia) + 0.5f), t = tRow + g.tdx * (float(ia) + 0.5f);
    if (!Inner(mode, row, ia, ib, q.u0 + q.du * s, q.v0 + q.dv * t, q.du * g.sdx, q.dv * g.tdx, q,
               smp))
      perPixel(ia, ib);
    perPixel(ib + 1, xb);
  }
}

}  // namespace sprout::engine::render
