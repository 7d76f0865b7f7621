// `sprout ui`: the sample scenes, the transcript and the headless run.
#include <stdlib.h>

#include <charconv>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/physics2d.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/ui/button_scale.h"
#include "sprout/ui/dynamic_load.h"
#include "sprout/ui/pointer_listener.h"
#include "sprout/ui/ui_drag.h"
#include "tools/sprout/ui_command.h"

namespace sprout::tools::ui {

namespace {

using sprout::engine::GameObject;
using sprout::engine::Vector2;
using sprout::engine::Vector3;

// Three decimals, the same on every machine: enough to follow a drag, coarse enough that the
// last bits of float arithmetic never show.
std::string Num(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  return s == "-0.000" ? "0.000" : s;
}

std::string Vec(Vector3 v) { return "[" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "]"; }
std::string Quote(const std::string& s) { return nlohmann::json(s).dump(); }

class Transcript {
 public:
  // One line: the frame, what happened, to whom, where it is and how large.
  void Add(const char* kind, const std::string& name, GameObject* target,
           const std::string& arg = "") {
    std::string line = "{\"frame\":" + std::to_string(engine::Time::frameCount()) + ",\"kind\":\"" +
                       kind + "\",\"name\":" + Quote(name);
    engine::Transform* t = engine::Transform::Get(target);
    line += ",\"target\":" + (target ? Quote(target->name) : std::string("null"));
    line += ",\"position\":" + (t ? Vec(t->position()) : std::string("null"));
    line += ",\"scale\":" + (t ? Vec(t->localScale) : std::string("null"));
    if (!arg.empty()) line += ",\"arg\":" + arg;
    line += "}\n";
    text += line;
    engine::Invoke(onLine, line);
  }
  std::string text;
  std::function<void(const std::string&)> onLine;
};

std::string ColliderNames(const UIDrag::Colliders& cols) {
  std::string s = "[";
  for (std::size_t i = 0; i < cols.size(); ++i)
    s += (i ? "," : "") + Quote(cols[i]->gameObject()->name);
  return s + "]";
}

void RecordDrag(UIDrag* d, Transcript* t) {
  auto target = [d] { return d->dragTarget ? d->dragTarget->gameObject() : d->gameObject(); };
  auto withEvent = [t, target](const char* name) {
    return [t, target, name](UIDrag*, engine::PointerEventData* e) {
      t->Add("event", name, target(), e ? "" : "\"no pointer event\"");
    };
  };
  auto plain = [t, target](const char* name) {
    return [t, target, name](UIDrag*) { t->Add("event", name, target()); };
  };
  d->OnPrevBeginDragAction += withEvent("OnPrevBeginDragAction");
  d->OnBeginDragAction += withEvent("OnBeginDragAction");
  d->OnDragAction += withEvent("OnDragAction");
  d->OnDragTargetMoveAction += plain("OnDragTargetMoveAction");
  d->OnPrevEndDragAction += withEvent("OnPrevEndDragAction");
  d->OnEndDragAction += withEvent("OnEndDragAction");
  d->OnTweenStartAction += plain("OnTweenStartAction");
  d->OnTweenOverAction += plain("OnTweenOverAction");
}

// The dragged element hears of collider arrays; a drop target of the dragged object.
void RecordMessages(GameObject* go, bool arrays, Transcript* t,
                    std::function<void(GameObject*)> onDrop = nullptr) {
  auto* c = go->AddComponent<engine::Component>();
  for (std::string m : {"OnHover", "OnDrop"}) {
    if (arrays) {
      c->OnMessageOf<UIDrag::Colliders>(m, [t, go, m](const UIDrag::Colliders& cols) {
        t->Add("message", m, go, ColliderNames(cols));
      });
    } else {
      c->OnMessageOf<GameObject*>(m, [t, go, m, onDrop](GameObject* const& dropped) {
        t->Add("message", m, go, Quote(dropped->name));
        if (m == "OnDrop" && onDrop) onDrop(dropped);
      });
    }
  }
  c->OnMessage("OnHoverOut", [t, go] { t->Add("message", "OnHoverOut", go); });
}

GameObject* Element(const std::string& name, GameObject* parent, Vector2 pos, Vector2 size,
                    bool image = true) {
  GameObject* go = GameObject::Create(name);
  if (parent) go->SetParent(parent);
  engine::RectTransform* rt = engine::RectTransform::Of(go);
  rt->anchoredPosition = pos;
  rt->sizeDelta = size;
  if (image) go->AddComponent<engine::Image>();
  return go;
}

// Event system, an orthographic main camera seeing 8x6 world units, and a camera canvas that
// fills its view (100 pixels a world unit, world origin at the screen centre).
struct Stage {
  engine::EventSystem* es;
  GameObject* canvas;
  GameObject* table;
};

Stage BuildStage() {
  Stage s;
  s.es = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
  GameObject* camObj = GameObject::Create("Main Camera");
  camObj->tag = "MainCamera";
  engine::Transform::Of(camObj)->set_localPosition({0, 0, -10});
  engine::Camera* cam = camObj->AddComponent<engine::Camera>();
  cam->orthographic = true;
  cam->orthographicSize = 3;
  s.canvas = GameObject::Create("Canvas");
  engine::RectTransform::Of(s.canvas);
  engine::Canvas* canvas = s.canvas->AddComponent<engine::Canvas>();
  canvas->renderMode = engine::RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = cam;
  canvas->planeDistance = 10;
  s.canvas->AddComponent<engine::GraphicRaycaster>();
  s.table = Element("Table", s.canvas, {0, 0}, {float(kScreenWidth), float(kScreenHeight)}, false);
  return s;
}

engine::EventSystem* BuildBasket(Transcript* t) {
  Stage s = BuildStage();
  engine::LayerMask::SetLayerName(8, "Basket");
  GameObject* apple = Element("Apple", s.table, {-200, 0}, {100, 100});
  apple->GetComponent<engine::Image>()->color =
      engine::Color(0.9f, 0.25f, 0.2f);  // as drawn (--window)
  UIDrag* d = apple->AddComponent<UIDrag>();
  d->sendHoverEvent = true;
  d->rayCastMask = engine::LayerMask::GetMask({"Basket"});
  d->dragChangeScale = 1.2f;
  d->releaseAutoBack = true;
  d->backEffect = DragBackEffect::TweenPosition;
  RecordDrag(d, t);
  RecordMessages(apple, true, t);

  GameObject* basket = Element("Basket", s.canvas, {200, 0}, {200, 200});
  basket->GetComponent<engine::Image>()->color = engine::Color(0.62f, 0.42f, 0.22f);
  basket->layer = 8;
  basket->AddComponent<engine::BoxCollider2D>()->size = {200, 200};
  // The basket keeps what is dropped into it: instead of flying home, it shrinks away inside.
  RecordMessages(basket, false, t, [](GameObject* dropped) {
    if (auto* drag = dropped->GetComponent<UIDrag>())
      drag->backEffect = DragBackEffect::ScaleDestroy;
  });
  return s.es;
}

engine::EventSystem* BuildRotated(Transcript* t) {
  Stage s = BuildStage();
  engine::LayerMask::SetLayerName(8, "Lock");
  GameObject* key = Element("Key", s.table, {-200, -100}, {160, 40});
  key->GetComponent<engine::Image>()->color = engine::Color(0.95f, 0.8f, 0.2f);
  key->GetComponent<engine::RectTransform>()->localEulerAngles = {0, 0, 30};
  UIDrag* d = key->AddComponent<UIDrag>();
  d->triggerType = TriggerType::Range;
  d->triggerRange = {0.8f, 0.2f};
  d->dragChangeRotate = 15;
  d->sendHoverEvent = true;
  d->rayCastMask = engine::LayerMask::GetMask({"Lock"});
  d->releaseAutoBack = true;
  d->backEffect = DragBackEffect::TweenScale;
  RecordDrag(d, t);
  RecordMessages(key, true, t);

  GameObject* lock = Element("Lock", s.canvas, {200, 100}, {100, 100});
  lock->GetComponent<engine::Image>()->color = engine::Color(0.45f, 0.45f, 0.55f);
  lock->GetComponent<engine::RectTransform>()->localEulerAngles = {0, 0, 45};
  lock->layer = 8;
  lock->AddComponent<engine::BoxCollider2D>()->size = {100, 100};
  RecordMessages(lock, false, t);
  return s.es;
}

engine::EventSystem* BuildButton(Transcript* t) {
  Stage s = BuildStage();
  GameObject* play = Element("Play", s.canvas, {0, 0}, {200, 80});
  play->GetComponent<engine::Image>()->color = engine::Color(0.3f, 0.7f, 0.35f);
  engine::Button* button = play->AddComponent<engine::Button>();
  play->AddComponent<ButtonScale>();
  button->onClick += [t, play] { t->Add("event", "onClick", play); };
  IPointerListener* l = IPointerListener::Get(play);
  auto note = [t](const char* name) {
    return [t, name](GameObject* go, engine::PointerEventData&) { t->Add("event", name, go); };
  };
  l->OnClick += note("OnClick");
  l->OnDown += note("OnDown");
  l->OnEnter += note("OnEnter");
  l->OnExit += note("OnExit");
  l->OnUp += note("OnUp");
  l->OnDragging += note("OnDragging");
  return s.es;
}

// The pictures scene reads its files from a package folder of its own, made with the scene and
// removed with it (the package path goes back to what it was).
class PictureFolder : public engine::Component {
 public:
  std::filesystem::path dir;
  std::string previousPackage;
  void OnDestroy() override {
    engine::Application::settings().streamingAssetsPath = previousPackage;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string Stripes(int w, int h, engine::Color32 a, engine::Color32 b) {
  engine::Texture2D tex(w, h, engine::TextureFormat::RGBA32, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) tex.SetPixel32(x, y, ((x + y) / 6) % 2 ? a : b);
  return engine::EncodeToPNG(tex);
}

bool WritePictures(const std::filesystem::path& dir) {
  const engine::Color32 sun{255, 193, 7, 255}, red{244, 67, 54, 255}, navy{26, 35, 126, 255},
      grey{224, 224, 224, 255};
  std::string atlas = Stripes(64, 32, sun, navy);
  const char* xml = R"(<TextureAtlas imagePath="icons.png">
  <SubTexture name="star" x="0" y="0" width="32" height="32"/>
  <SubTexture name="heart" x="32" y="0" width="32" height="32"/>
</TextureAtlas>
)";
  return engine::WriteFileAtomic(dir / "ui/sun.png", Stripes(48, 48, sun, red)).ok() &&
         engine::WriteFileAtomic(dir / "ui/moon.png", Stripes(64, 32, navy, grey)).ok() &&
         engine::WriteFileAtomic(dir / "ui/icons.png", atlas).ok() &&
         engine::WriteFileAtomic(dir / "ui/icons.xml", xml).ok();
}

engine::EventSystem* BuildPictures(Transcript* t) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "sprout-ui-pictures-XXXXXX").string();
  if (!mkdtemp(tmpl.data()) || !WritePictures(tmpl)) {
    engine::Log::Error("sprout ui: cannot write the pictures scene's files in " + tmpl);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return nullptr;
  }
  Stage s = BuildStage();
  auto* folder = s.canvas->AddComponent<PictureFolder>();
  folder->dir = tmpl;
  folder->previousPackage = engine::Application::settings().streamingAssetsPath;
  engine::Application::settings().streamingAssetsPath = tmpl;

  // The gallery waits, inactive, for the Load button: its pictures load as one group then.
  GameObject* gallery = Element("Gallery", s.canvas, {0, 60}, {800, 300}, false);
  gallery->SetActive(false);
  struct Pic {
    const char* name;
    const char* url;
    const char* frame;
    Vector2 at;
  };
  const Pic pics[] = {{"Sun", "ui/sun.png", "", {-270, 0}},
                      {"Moon", "ui/moon.png", "", {-90, 0}},
                      {"SunAgain", "ui/sun.png", "", {90, 0}},
                      {"Star", "ui/icons.xml", "star", {270, 0}}};
  auto loads = std::make_shared<std::vector<engine::Ref<DynamicLoad>>>();
  for (const Pic& p : pics) {
    GameObject* go = Element(p.name, gallery, p.at, {120, 120});
    auto* d = go->AddComponent<DynamicLoad>();
    d->autoLoad = true;
    d->set_url(p.url);
    d->set_frameName(p.frame);
    loads->emplace_back(d);
  }
  auto shown = [loads] {
    std::string names = "[";
    for (std::size_t i = 0; i < loads->size(); ++i) {
      engine::Image* img = (*loads)[i] ? (*loads)[i]->image() : nullptr;
      bool has = img && img->sprite && img->sprite != DynamicLoad::transparentSprite();
      names += (i ? "," : "") + (has ? Quote(img->sprite->name) : std::string("null"));
    }
    return names + "]";
  };
  auto button = [&](const char* name, Vector2 at, std::function<void()> onClick) {
    GameObject* go = Element(name, s.canvas, at, {160, 60});
    go->GetComponent<engine::Image>()->color = engine::Color(0.3f, 0.55f, 0.85f);
    GameObject* label = Element("Label", go, {0, 0}, {160, 60}, false);
    auto* text = label->AddComponent<engine::Text>();
    text->text = name;
    text->fontSize = 28;
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->raycastTarget = false;
    go->AddComponent<engine::Button>()->onClick += [t, go, onClick] {
      t->Add("event", "onClick", go);
      onClick();
    };
  };
  button("Load", {-150, -220}, [t, gallery, loads, shown] {
    gallery->SetActive(true);
    DynamicLoad::Init(
        *loads, [t, gallery, shown] { t->Add("event", "OnGroupInited", gallery, shown()); },
        [t, gallery](float f) { t->Add("event", "OnProgress", gallery, Num(f)); });
  });
  // Releases the pictures in the loader, so the next Load reads them again.
  button("Clear", {150, -220}, [t, gallery, loads, shown] {
    for (auto& d : *loads)
      if (d) d->RemoveSprite(true);
    t->Add("event", "OnCleared", gallery, shown());
  });
  return s.es;
}

struct SceneEntry {
  SceneInfo info;
  engine::EventSystem* (*build)(Transcript*);
};

const std::vector<SceneEntry>& Entries() {
  static const std::vector<SceneEntry> entries = {
      {{"basket",
        "an apple (UIDrag, point trigger) to drop into a basket collider; dropped elsewhere it "
        "flies home"},
       BuildBasket},
      {{"rotated",
        "a key turned 30 degrees with a turned rectangle trigger, and a lock collider turned 45 "
        "degrees"},
       BuildRotated},
      {{"button", "a press-scale button (ButtonScale) with a pointer listener"}, BuildButton},
      {{"pictures",
        "four DynamicLoad images (two share a url, one is an atlas frame) that the Load button "
        "preloads as one group; Clear releases them"},
       BuildPictures},
  };
  return entries;
}

}  // namespace

const std::vector<SceneInfo>& Scenes() {
  static const std::vector<SceneInfo> infos = [] {
    std::vector<SceneInfo> v;
    for (const auto& e : Entries()) v.push_back(e.info);
    return v;
  }();
  return infos;
}

bool HasScene(const std::string& name) {
  for (const auto& e : Entries())
    if (name == e.info.name) return true;
  return false;
}

std::string Run(const std::string& scene, const Script& script, const RunView* view) {
  engine::World::Reset();
  engine::Engine::UseClock(std::make_unique<engine::ManualClock>());
  engine::Application::SetFocus(true);
  engine::Screen::SetResolution(kScreenWidth, kScreenHeight);
  Transcript t;
  engine::EventSystem* es = nullptr;
  for (const auto& e : Entries())
    if (scene == e.info.name) es = e.build(&t);
  if (es && (!view || !view->start || view->start())) {
    if (view) t.onLine = view->onLine;
    es->Schedule(script.steps);
    if (view && view->live) {
      engine::Engine::UseClock(std::make_unique<engine::RealClock>());
      engine::Engine::Run();
    } else {
      for (long i = 0; i < script.frames; ++i) engine::Engine::Step();
    }
    if (view && view->finish) view->finish();
  }
  engine::World::Reset();
  engine::Application::SetFocus(true);
  return t.text;
}

}  // namespace sprout::tools::ui
