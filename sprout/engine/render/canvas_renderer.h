// CanvasRenderer: draws the UI of the world (every active canvas tree) into a Surface.
//
// What is drawn, and how:
// - Canvases: every root canvas, and every nested canvas that overrides sorting, is a batch.
//   Batches draw camera and world canvases first, then overlay canvases; within each kind by
//   sorting layer, sorting order (Canvas::EffectiveSorting) and hierarchy order. A batch draws
//   its objects depth first in sibling order (a parent under its children); nested canvases
//   that do not override sorting draw inline. This is the order the event system hit-tests in.
// - Placement: each graphic's RectTransform rectangle goes through its world matrix (anchors,
//   pivots, rotation, scale, the root canvas's scale factor) onto the screen: overlay canvases
//   map world x and y to screen pixels, camera and world canvases go through their camera
//   (affinely per graphic: the corners are projected, the inside interpolated).
// - Visibility: inactive objects, disabled canvases (with their subtrees) and disabled graphics
//   are skipped; CanvasGroup alpha multiplies down the tree (a group that ignores its parents
//   starts over).
// - Image: no sprite is a flat colour; a sprite is texture x colour. Simple (with
//   preserveAspect), Sliced (nine slices from Sprite::border; without borders as Simple),
//   Tiled (the sprite at its native size, repeated, at most kMaxTiles pieces, else stretched)
//   and Filled (Horizontal, Vertical, Radial90/180/360 with fillOrigin, fillClockwise and
//   fillAmount; the revealed part keeps its texture in place).
// - RawImage: its texture or render target through uvRect. A video player's target shows a
//   dark placeholder labelled with the video's file name and position (nothing decodes video
//   here); so does a render target that holds no pixels, labelled with its name.
// - Text: laid out by LayoutText in the rectangle, rasterised by the UI font at the size it
//   has on screen, pixel-aligned when the text is not turned; Bold is drawn twice a pixel
//   apart, Italic is slanted.
//
// The surface stands for the whole screen (Screen::width x Screen::height); a surface of
// another size is the screen scaled to it. It is cleared to `background` first (a camera's
// clear colour). Main thread only; Render reads the scene and changes nothing in it.
#pragma once

#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/render/surface.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class GameObject;
class Canvas;
}  // namespace sprout::engine

namespace sprout::engine::render {

class Font;

class CanvasRenderer {
 public:
  static constexpr int kMaxTiles = 4096;

  struct Stats {
    int canvases = 0;  // batches drawn
    int graphics = 0;  // graphics that produced pixels or tried to
    int glyphs = 0;
  };

  CanvasRenderer();
  ~CanvasRenderer();

  Color32 background{0, 0, 0, 255};
  // The font for Text; Font::Default() when unset.
  std::shared_ptr<Font> font;

  Stats Render(Surface& target);

 private:
  struct Batch;
  struct Frame;
  static void FindVideoTargets(Frame& frame);
  void DrawBatch(Frame& frame, const Batch& batch);
  void DrawObject(Frame& frame, const Batch& batch, GameObject* go, float alpha, bool isRoot);
};

}  // namespace sprout::engine::render

SPROUT_API_END
