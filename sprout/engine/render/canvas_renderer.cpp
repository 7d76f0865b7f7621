#include "sprout/engine/render/canvas_renderer.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <variant>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/render/painter.h"
#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::engine::render {

struct CanvasRenderer::Batch {
  GameObject* root = nullptr;
  Canvas* canvas = nullptr;
  float alpha = 1;  // of the groups above the root (the root's own are applied when drawn)
  int rank = 0;     // 0 camera and world canvases, 1 overlays
  int layer = 0, order = 0, seq = 0;
};

struct CanvasRenderer::Frame {
  Surface* target = nullptr;
  Font* font = nullptr;
  Stats stats;
  // Surface pixels per screen pixel.
  float sx = 1, sy = 1;
  // The camera of the batch being drawn, or null for screen pixels.
  const Camera* camera = nullptr;
  // Render targets of video players with no frame yet, with what their placeholder says.
  std::unordered_map<const RenderTexture*, std::string> videos;
};

namespace {

bool Visible(const GameObject* go) { return go && go->activeSelf() && !go->destroyed(); }

template <class Frame>
std::string_view VideoLabel(const Frame& frame, const RawImage& raw) {
  auto* rt = std::get_if<std::shared_ptr<RenderTexture>>(&raw.texture);
  if (!rt || !*rt) return {};
  auto it = frame.videos.find(rt->get());
  return it == frame.videos.end() ? std::string_view() : std::string_view(it->second);
}

// The alpha of a node's enabled groups applied to what came from above.
float ApplyGroups(const GameObject* go, float alpha) {
  float own = 1;
  bool reset = false;
  for (CanvasGroup* g : go->GetComponents<CanvasGroup>()) {
    if (!g->enabled()) continue;
    own *= g->alpha;
    reset = reset || g->ignoreParentGroups;
  }
  return reset ? own : alpha * own;
}

Canvas* EnabledCanvas(const GameObject* go, bool* disabled) {
  Canvas* c = go->GetComponent<Canvas>();
  *disabled = c && !c->enabled();
  return c && c->enabled() ? c : nullptr;
}

}  // namespace

CanvasRenderer::CanvasRenderer() = default;
CanvasRenderer::~CanvasRenderer() = default;

CanvasRenderer::Stats CanvasRenderer::Render(Surface& target) {
  Frame frame;
  frame.target = &target;
  if (target.empty()) return frame.stats;
  target.Clear(background);
  std::shared_ptr<Font> f = font ? font : Font::Default();
  frame.font = f.get();
  frame.sx = Screen::width > 0 ? float(target.width()) / float(Screen::width) : 1.0f;
  frame.sy = Screen::height > 0 ? float(target.height()) / float(Screen::height) : 1.0f;
  FindVideoTargets(frame);

  // Batches: root canvases and nested canvases that sort on their own, in hierarchy order.
  std::vector<Batch> batches;
  struct Item {
    GameObject* go;
    float alpha;
    bool inCanvas;
  };
  std::vector<Item> stack;
  std::vector<GameObject*> roots = World::Roots();
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 1.0f, false});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (!Visible(item.go)) continue;
    bool disabled = false;
    Canvas* c = EnabledCanvas(item.go, &disabled);
    if (disabled) continue;
    if (c && (!item.inCanvas || c->overrideSorting)) {
      Batch b;
      b.root = item.go;
      b.canvas = c;
      b.alpha = item.alpha;
      Canvas* root = c->rootCanvas();
      b.rank = root->renderMode == RenderMode::ScreenSpaceOverlay ||
                       (root->renderMode == RenderMode::ScreenSpaceCamera && !root->worldCamera)
                   ? 1
                   : 0;
      Canvas::Sorting sorting = c->EffectiveSorting();
      b.layer = sorting.layerValue;
      b.order = sorting.order;
      b.seq = int(batches.size());
      batches.push_back(b);
    }
    const float alpha = ApplyGroups(item.go, item.alpha);
    const auto& children = item.go->children();
    for (auto ch = children.rbegin(); ch != children.rend(); ++ch)
      stack.push_back({*ch, alpha, item.inCanvas || c != nullptr});
  }
  std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.layer != b.layer) return a.layer < b.layer;
    return a.order < b.order;
  });
  for (const Batch& b : batches) DrawBatch(frame, b);
  return frame.stats;
}

void CanvasRenderer::FindVideoTargets(Frame& frame) {
  // Until its first frame is decoded, a player's target says what will play; then it is the
  // picture.
  for (Component* c : World::LiveComponents()) {
    auto* player = dynamic_cast<VideoPlayer*>(c);
    if (!player || !player->targetTexture || player->frameTime() >= 0) continue;
    frame.videos[player->targetTexture.get()] =
        "\u25B6 " + std::filesystem::path(player->url).filename().string();
  }
}

void CanvasRenderer::DrawBatch(Frame& frame, const Batch& batch) {
  Canvas* root = batch.canvas->rootCanvas();
  frame.camera = nullptr;
  if (root->renderMode == RenderMode::ScreenSpaceCamera && root->worldCamera) {
    frame.camera = root->worldCamera.get();
  } else if (root->renderMode == RenderMode::WorldSpace) {
    frame.camera = root->worldCamera ? root->worldCamera.get() : Camera::main();
    if (!frame.camera) return;  // nobody sees a world canvas without a camera
  }
  ++frame.stats.canvases;
  DrawObject(frame, batch, batch.root, batch.alpha, true);
}

void CanvasRenderer::DrawObject(Frame& frame, const Batch& batch, GameObject* go, float alpha,
                                bool isRoot) {
  if (!Visible(go)) return;
  if (!isRoot) {
    bool disabled = false;
    Canvas* c = EnabledCanvas(go, &disabled);
    if (disabled || (c && c->overrideSorting)) return;  // hidden, or a batch of its own
  }
  alpha = ApplyGroups(go, alpha);
  if (alpha > 0) {
    RectTransform* rt = go->GetComponent<RectTransform>();
    for (Graphic* graphic : rt ? go->GetComponents<Graphic>() : std::vector<Graphic*>{}) {
      if (!graphic->enabled()) continue;
      const Rect r = rt->rect();
      if (!(r.width > 0) || !(r.height > 0)) continue;
      const Matrix4x4 m = rt->localToWorldMatrix();
      // Corners through the world onto the surface.
      auto project = [&](float x, float y, bool* ok) {
        Vector3 w = m.MultiplyPoint3x4(Vector3(x, y, 0));
        Vector2 p(w.x, w.y);
        if (frame.camera) {
          Vector3 sp = frame.camera->WorldToScreenPoint(w);
          if (!(sp.z > 0)) *ok = false;
          p = Vector2(sp.x, sp.y);
        }
        return Vector2(p.x * frame.sx, float(frame.target->height()) - p.y * frame.sy);
      };
      bool ok = true;
      RectMap map;
      map.local = r;
      map.origin = project(r.x, r.y, &ok);
      map.U = project(r.x + r.width, r.y, &ok) - map.origin;
      map.V = project(r.x, r.y + r.height, &ok) - map.origin;
      if (!ok) continue;  // behind the camera
      ++frame.stats.graphics;
      if (auto* image = dynamic_cast<Image*>(graphic))
        PaintImage(*frame.target, *image, map, alpha);
      else if (auto* raw = dynamic_cast<RawImage*>(graphic))
        PaintRawImage(*frame.target, *raw, map, alpha, frame.font, VideoLabel(frame, *raw));
      else if (auto* text = dynamic_cast<Text*>(graphic); text && frame.font)
        frame.stats.glyphs += PaintText(*frame.target, *text, map, alpha, *frame.font);
    }
  }
  // Children draw even under a transparent group: one of them may ignore its parents' groups.
  for (GameObject* child : go->children()) DrawObject(frame, batch, child, alpha, false);
}

}  // namespace sprout::engine::render
