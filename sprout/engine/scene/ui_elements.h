// UI elements: Canvas, CanvasGroup, Graphic (Image, Text) and Button.
//
// These hold the state the system's UI code reads and writes; nothing is drawn. Layout lives in
// RectTransform, animation in engine::tween, pointer input in engine::EventSystem (which clicks
// a Button through its click handler). All of it is
// main-thread only, like every component.
#pragma once

#include <memory>
#include <string>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/material.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/rect_transform.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

// A UI root. It carries the scaler settings as well: a screen-space root canvas covers
// Screen::width x Screen::height divided by EffectiveScaleFactor().
class Canvas : public Component {
 public:
  enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
  enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  int sortingOrder = 0;
  // A nested canvas draws with its parent's sorting unless it overrides it.
  bool overrideSorting = false;
  // Drawing layer (see SortingLayer); 0 is "Default".
  int sortingLayerID = 0;
  std::string sortingLayerName() const;
  // An unknown name selects "Default".
  void set_sortingLayerName(const std::string& name);
  // The camera a ScreenSpaceCamera canvas faces (without one it behaves as an overlay), and
  // the camera that sees a WorldSpace canvas (the main camera when unset).
  Ref<Camera> worldCamera;
  // World units between a ScreenSpaceCamera canvas and its camera.
  float planeDistance = 100;

  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  Vector2 referenceResolution{800, 600};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  // 0 matches the width, 1 the height, between blends them (in log space).
  float matchWidthOrHeight = 0;
  // The factor of ConstantPixelSize.
  float scaleFactor = 1;
  float referencePixelsPerUnit = 100;

  // The scale the canvas lays out with: from the scaler settings and the screen for a root
  // screen-space canvas, the root's for a nested one, 1 in world space. Settings that make no
  // sense (sizes <= 0, NaN) give 1.
  float EffectiveScaleFactor() const;
  // No Canvas on any ancestor object.
  bool isRootCanvas() const;
  // The outermost Canvas on this object's chain (this one when it is the root).
  Canvas* rootCanvas() const;
  // The nearest Canvas on an ancestor object, or null.
  Canvas* parentCanvas() const;

  // The sorting this canvas draws and is hit-tested with: its own when it is a root or
  // overrides sorting, else its parent canvas's.
  struct Sorting {
    int layerValue = 0;  // SortingLayer value of the layer
    int layerID = 0;
    int order = 0;
  };
  Sorting EffectiveSorting() const;
};

// Opacity and interaction switch over an object and its children.
class CanvasGroup : public Component {
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;

  // Whether the enabled groups on `obj` and its ancestors allow interaction (walking up stops
  // after a group that ignores its parents).
  static bool AllowsInteraction(const GameObject* obj);
  // Whether the groups over the same chain let pointer rays hit `obj` (see EventSystem).
  static bool BlocksRaycasts(const GameObject* obj);
  // The product of the enabled groups' alpha over the same chain.
  static float EffectiveAlpha(const GameObject* obj);
};

// Something visible: a colour and whether it catches pointer rays.
class Graphic : public Component {
 public:
  Color color = Color::white;
  bool raycastTarget = true;
  // Null draws with the default UI material.
  std::shared_ptr<Material> material;

  // The object's RectTransform, added on first use when missing.
  RectTransform* rectTransform();
  // The nearest Canvas on this object or an ancestor, or null.
  Canvas* canvas() const;
};

class Image : public Graphic {
 public:
  enum class Type { Simple, Sliced, Tiled, Filled };
  enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };

  std::shared_ptr<Sprite> sprite;
  Type type = Type::Simple;
  FillMethod fillMethod = FillMethod::Radial360;
  int fillOrigin = 0;
  bool fillClockwise = true;
  bool fillCenter = true;
  bool preserveAspect = false;
  float pixelsPerUnitMultiplier = 1;

  // 0..1: setting clamps; a NaN is ignored (the value stays).
  float fillAmount() const { return fillAmount_; }
  void set_fillAmount(float v);

  // Sprite pixels per canvas unit: sprite->pixelsPerUnit over the canvas's reference (1 without
  // a sprite or canvas).
  float pixelsPerUnit() const;
  // Sizes the rectangle to the sprite's pixel size (over pixelsPerUnit) and collapses the anchors
  // to anchorMin, for Simple and Filled images. No sprite: nothing changes.
  void SetNativeSize();

 private:
  float fillAmount_ = 1;
};

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight,
};
enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };

class Text : public Graphic {
 public:
  std::string text;  // UTF-8
  std::string font;  // font name, informational
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  float lineSpacing = 1;
  bool supportRichText = true;
};

// Clicked by the event system (a pointer click on it or on a child without a click handler of
// its own) or by Click().
class Button : public Component, public IPointerClickHandler {
 public:
  Event<> onClick;
  bool interactable = true;
  Ref<Graphic> targetGraphic;

  // `interactable`, and every CanvasGroup over it allows interaction.
  bool IsInteractable() const;
  // A press: raises onClick when the button is active, enabled and interactable. Returns whether
  // it was raised.
  bool Click();
  void OnPointerClick(PointerEventData&) override { Click(); }
};

}  // namespace sprout::engine

SPROUT_API_END
