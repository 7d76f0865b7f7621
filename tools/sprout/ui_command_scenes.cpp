// `sprout ui`: the sample scenes, the transcript and the headless run.
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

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
#include "tools/sprout/scene_file.h"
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
  // A tiny negative such as -0.0004 rounds to the text "-0.000"; dropping the sign keeps a value
  // that wavers around zero from changing the transcript.
  return s == "-0.000" ? "0.000" : s;
}

std::string Vec(Vector3 v) { return "[" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "]"; }
std::string Quote(const std::string& s) { return nlohmann::json(s).dump(); }

// Collects the run's output in `text`. Callbacks hung on the scene's objects hold a plain pointer
// to it, so it has to outlive the world; Run sees to that by resetting the world before its
// Transcript goes out of scope.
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
    // `arg` is pasted in as finished JSON, so a caller with a string passes it through Quote
    // first. An empty string means no "arg" key at all, whereas an empty list arrives as "[]" and
    // is written.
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

// The handlers keep `name` as a bare pointer, so it must be a string literal or something else
// that lives as long as the drag.
void RecordDrag(UIDrag* d, Transcript* t) {
  // Worked out when an event is raised, not now: Build sets dragTarget after this subscription,
  // through links_. With a drag target the line shows the object being moved; without one, the
  // object that carries the drag.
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

// The message names the scene's drag components send.
struct MessageNames {
  std::set<std::string> hover, hoverOut, drop;
};

// The dragged element hears of collider arrays; a drop target of the dragged object.
void RecordMessages(GameObject* go, bool arrays, Transcript* t, const MessageNames& names,
                    std::function<void(GameObject*)> onDrop = nullptr) {
  auto* c = go->AddComponent<engine::Component>();
  std::vector<std::pair<std::string, bool>> typed;  // name, is a drop
  for (const auto& m : names.hover) typed.emplace_back(m, false);
  for (const auto& m : names.drop) typed.emplace_back(m, true);
  for (const auto& [m, drop] : typed) {
    if (arrays) {
      c->OnMessageOf<UIDrag::Colliders>(m, [t, go, m](const UIDrag::Colliders& cols) {
        t->Add("message", m, go, ColliderNames(cols));
      });
    } else {
      // The line goes in before onDrop runs, so whatever onDrop changes on the dropped object
      // comes after the record of the drop.
      c->OnMessageOf<GameObject*>(m, [t, go, m, drop, onDrop](GameObject* const& dropped) {
        t->Add("message", m, go, Quote(dropped->name));
        if (drop && onDrop) onDrop(dropped);
      });
    }
  }
  for (const auto& m : names.hoverOut) c->OnMessage(m, [t, go, m] { t->Add("message", m, go); });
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
  // Half the view's height: 3 gives 6 units for 600 pixels, which is 100 pixels a unit, and 800
  // pixels make the 8 units of width. Pixel (450, 400) is thus world (0.5, 1), counted from the
  // centre at (400, 300).
  cam->orthographicSize = 3;
  s.canvas = GameObject::Create("Canvas");
  engine::RectTransform::Of(s.canvas);
  engine::Canvas* canvas = s.canvas->AddComponent<engine::Canvas>();
  canvas->renderMode = engine::RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = cam;
  // The camera stands at z -10, so a plane 10 units in front of it lies at z 0, and elements
  // resting on the canvas are written with z 0.000.
  canvas->planeDistance = 10;
  s.canvas->AddComponent<engine::GraphicRaycaster>();
  s.table = Element("Table", s.canvas, {0, 0}, {float(kScreenWidth), float(kScreenHeight)}, false);
  return s;
}

// Writes where the watched objects are every few frames; a destroyed one drops out.
class Watcher : public engine::Component {
 public:
  Transcript* t = nullptr;
  int every = 1;
  std::vector<std::pair<std::string, engine::Ref<GameObject>>> objects;
  void Update() override {
    // `every` must not be 0 here; Build adds a Watcher just for a positive setting. With 10, lines
    // come on frames 10, 20, 30 and so on.
    if (engine::Time::frameCount() % every != 0) return;
    for (auto& [name, go] : objects) {
      // A Ref tests false once its object is destroyed; a name Find did not know gives null from
      // the start and is passed over the same way.
      if (!go) continue;
      // A fade shows in a CanvasGroup's alpha and not in position or scale, so the alpha becomes
      // the arg where there is a group.
      auto* group = go->GetComponent<engine::CanvasGroup>();
      t->Add("watch", name, go.get(), group ? Num(group->alpha) : "");
    }
  }
};

// Builds a scene file's objects on the stage, with a transcript line for everything the toolkit
// raises on them.
class Builder {
 public:
  // Keeps a reference to the file and, in built_, pointers into it, so the SceneFile must outlive
  // the Builder. The Builder itself may go once Build returns: the callbacks left on the objects
  // hold copies or shared pointers, and the links that capture `this` have already run.
  Builder(const SceneFile& file, Transcript* t) : file_(file), t_(t) {}

  // Goes in passes: the stage, the objects depth first, the links between them, the message
  // recorders, the watcher. The later passes look up names and components that the earlier ones
  // leave behind, so the order matters.
  engine::EventSystem* Build() {
    for (const auto& [number, name] : file_.layers) engine::LayerMask::SetLayerName(number, name);
    Stage s = BuildStage();
    for (GameObject* go : {s.es->gameObject(), s.canvas, s.table}) named_[go->name] = go;
    named_["Main Camera"] = engine::Camera::main() ? engine::Camera::main()->gameObject() : nullptr;
    // A parent has to be built before its child's turn: operator[] gives null for a name not seen
    // yet, and the object is then left without a parent.
    for (const ObjectSpec& o : file_.objects) Object(o, named_[o.parent]);
    for (auto& link : links_) link();
    Record();
    if (file_.watch.every > 0) {
      auto* w = s.es->gameObject()->AddComponent<Watcher>();
      w->t = t_;
      w->every = file_.watch.every;
      for (const auto& name : file_.watch.objects) w->objects.emplace_back(name, Find(name));
    }
    return s.es;
  }

 private:
  // Every object hears the messages the scene's drags send (their names are settings), once all
  // are built: a dragged element the collider arrays, a collider's object the dragged object.
  void Record() {
    MessageNames names;
    for (const auto& [go, spec] : built_)
      if (auto* d = go->GetComponent<UIDrag>()) {
        names.hover.insert(d->onHoverMethodName);
        names.hoverOut.insert(d->onHoverOutMethodName);
        names.drop.insert(d->onDropMethodName);
      }
    for (const auto& [go, spec] : built_) {
      bool collides = false;
      std::optional<DragBackEffect> dropSets;
      for (const ComponentSpec& c : spec->components) {
        collides |= std::holds_alternative<ColliderSpec>(c);
        if (const auto* d = std::get_if<DropTargetSpec>(&c)) dropSets = d->setsBackEffect;
      }
      // The drag is tested first, so an object with both a drag and a collider is recorded as a
      // dragged element. A drop target's effect therefore takes hold just on an object with a
      // collider and no drag.
      if (go->GetComponent<UIDrag>()) {
        RecordMessages(go, true, t_, names);
      } else if (collides) {
        std::function<void(GameObject*)> onDrop;
        if (dropSets)
          onDrop = [effect = *dropSets](GameObject* dropped) {
            if (auto* drag = dropped->GetComponent<UIDrag>()) drag->backEffect = effect;
          };
        RecordMessages(go, false, t_, names, onDrop);
      }
    }
  }

  GameObject* Find(const std::string& name) {
    auto it = named_.find(name);
    return it == named_.end() ? nullptr : it->second;
  }

  void Object(const ObjectSpec& o, GameObject* parent) {
    GameObject* go = GameObject::Create(o.name);
    named_[o.name] = go;
    if (parent) go->SetParent(parent);
    // Before its components, so they wake only when it is switched on.
    if (!o.active) go->SetActive(false);
    engine::RectTransform* rt = engine::RectTransform::Of(go);
    rt->anchorMin = o.anchorMin;
    rt->anchorMax = o.anchorMax;
    rt->pivot = o.pivot;
    rt->anchoredPosition = o.position;
    rt->sizeDelta = o.size;
    rt->localEulerAngles = o.rotation;
    rt->localScale = o.scale;
    go->layer = o.layer;
    // The type held by the variant picks the Add overload; a new kind of ComponentSpec needs an
    // Add of its own before this compiles.
    for (const ComponentSpec& c : o.components)
      std::visit([&](const auto& spec) { Add(go, spec); }, c);
    built_.emplace_back(go, &o);
    for (const ObjectSpec& child : o.children) Object(child, go);
  }

  void Add(GameObject* go, const ImageSpec& s) {
    auto* img = go->AddComponent<engine::Image>();
    img->color = s.color;
    img->raycastTarget = s.raycastTarget;
    if (s.texture)
      img->sprite = engine::Sprite::Create(
          s.texture, engine::Rect(0, 0, float(s.texture->width), float(s.texture->height)),
          {0.5f, 0.5f});
  }
  void Add(GameObject* go, const TextSpec& s) {
    auto* text = go->AddComponent<engine::Text>();
    text->text = s.text;
    text->fontSize = s.fontSize;
    text->color = s.color;
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->raycastTarget = s.raycastTarget;
  }
  void Add(GameObject* go, const ColliderSpec& s) {
    engine::Collider2D* c = nullptr;
    if (s.circle) {
      auto* circle = go->AddComponent<engine::CircleCollider2D>();
      circle->radius = s.radius;
      c = circle;
    } else {
      auto* box = go->AddComponent<engine::BoxCollider2D>();
      box->size = s.size;
      c = box;
    }
    c->offset = s.offset;
    c->isTrigger = s.isTrigger;
  }
  void Add(GameObject* go, const DragSpec& s) {
    UIDrag* d = go->AddComponent<UIDrag>();
    for (const auto& apply : s.settings) apply(*d);
    RecordDrag(d, t_);
    if (!s.validCheck.empty()) {
      // A lambda's captures are const unless it is marked mutable, so the count sits behind a
      // pointer, which copies of the handler share too.
      auto asked = std::make_shared<std::size_t>(0);
      Transcript* t = t_;
      d->DragValidCheckEvent += [t, go, answers = s.validCheck, asked](engine::PointerEventData*) {
        // Past the end of the list the last answer is repeated: with [false, false, true], calls 1
        // and 2 are refused, call 3 and those after it allowed. The list is not empty here, so
        // size() - 1 does not wrap round.
        bool yes = answers[std::min(*asked, answers.size() - 1)];
        ++*asked;
        t->Add("event", "DragValidCheck", go, yes ? "true" : "false");
        return yes;
      };
    }
    // The objects it names may come later in the file.
    engine::Ref<UIDrag> ref(d);
    // An empty or unknown name leaves the drag's own setting as it was.
    links_.push_back([this, ref, target = s.dragTarget, trigger = s.triggerPos] {
      if (!ref) return;
      if (GameObject* g = target.empty() ? nullptr : Find(target))
        ref->dragTarget = engine::RectTransform::Of(g);
      if (GameObject* g = trigger.empty() ? nullptr : Find(trigger))
        ref->triggerPos = engine::Transform::Get(g);
    });
  }
  void Add(GameObject*, const DropTargetSpec&) {}  // answered by the object's recorder
  void Add(GameObject* go, const ButtonSpec& s) {
    auto* button = go->AddComponent<engine::Button>();
    Transcript* t = t_;
    if (s.action == ButtonSpec::Action::None) {
      button->onClick += [t, go] { t->Add("event", "onClick", go); };
      return;
    }
    // The pictures under the target, in file order, once every object is there.
    auto loads = std::make_shared<std::vector<engine::Ref<DynamicLoad>>>();
    // Runs after the whole tree is built, so pictures declared after the button are found too. An
    // unknown target leaves the list empty, and a click then works on no pictures.
    links_.push_back([this, loads, target = s.target] {
      GameObject* g = Find(target);
      for (auto& [owner, load] : pictures_)
        if (g && owner->IsChildOf(engine::Transform::Get(g))) loads->push_back(load);
    });
    // Lists what each picture shows at the moment of the call: the sprite's name, or null if the
    // loader is gone, has no image or sprite, or still shows the transparent sprite. Two pictures,
    // the first showing a sprite named a and the second not loaded, give ["a",null].
    auto shown = [loads] {
      std::string names = "[";
      for (std::size_t i = 0; i < loads->size(); ++i) {
        engine::Image* img = (*loads)[i] ? (*loads)[i]->image() : nullptr;
        bool has = img && img->sprite && img->sprite != DynamicLoad::transparentSprite();
        names += (i ? "," : "") + (has ? Quote(img->sprite->name) : std::string("null"));
      }
      return names + "]";
    };
    // Empty until its link runs. The click handler is made before that, so both share the Ref
    // through this pointer; a plain copy would stay null.
    auto holder = std::make_shared<engine::Ref<GameObject>>();
    links_.push_back([this, holder, target = s.target] { *holder = Find(target); });
    if (s.action == ButtonSpec::Action::LoadPictures) {
      button->onClick += [t, go, holder, loads, shown] {
        t->Add("event", "onClick", go);
        GameObject* gallery = holder->get();
        if (!gallery) return;
        gallery->SetActive(true);
        // The callbacks hold a Ref and not the pointer, so if the gallery is destroyed before one
        // of them is called, it writes nothing.
        engine::Ref<GameObject> g(gallery);
        DynamicLoad::Init(
            *loads,
            [t, g, shown] {
              if (g) t->Add("event", "OnGroupInited", g.get(), shown());
            },
            [t, g](float f) {
              if (g) t->Add("event", "OnProgress", g.get(), Num(f));
            });
      };
    } else {
      // Releases the pictures in the loader, so the next load reads them again.
      button->onClick += [t, go, holder, loads, shown] {
        t->Add("event", "onClick", go);
        for (auto& d : *loads)
          if (d) d->RemoveSprite(true);
        // Called after the loop, so the list tells what is left on the images once the sprites are
        // removed.
        t->Add("event", "OnCleared", holder->get(), shown());
      };
    }
  }
  void Add(GameObject* go, const ButtonScaleSpec& s) {
    auto* b = go->AddComponent<ButtonScale>();
    b->changeScale = s.changeScale;
    b->during = s.during;
  }
  void Add(GameObject* go, const PointerListenerSpec&) {
    IPointerListener* l = IPointerListener::Get(go);
    Transcript* t = t_;
    auto note = [t](const char* name) {
      return [t, name](GameObject* g, engine::PointerEventData&) { t->Add("event", name, g); };
    };
    using P = IPointerListener;
    // Pairs the name written in the transcript with the member to subscribe to; another event of
    // this type needs just one more row.
    const std::pair<const char*, P::PointerEvent P::*> events[] = {
        {"OnClick", &P::OnClick}, {"OnDown", &P::OnDown}, {"OnEnter", &P::OnEnter},
        {"OnExit", &P::OnExit},   {"OnUp", &P::OnUp},     {"OnDragging", &P::OnDragging}};
    for (const auto& [name, event] : events) l->*event += note(name);
  }
  void Add(GameObject* go, const PictureSpec& s) {
    auto* d = go->AddComponent<DynamicLoad>();
    d->autoLoad = s.autoLoad;
    d->autoSize = s.autoSize;
    d->set_url(s.url);
    d->set_frameName(s.frame);
    // The raw Transform is used by the links, during Build. The loader is kept as a Ref because
    // clicks reach it much later, when it may have been destroyed.
    pictures_.emplace_back(engine::Transform::Get(go), engine::Ref<DynamicLoad>(d));
  }

  const SceneFile& file_;
  Transcript* t_;
  std::vector<std::pair<GameObject*, const ObjectSpec*>> built_;  // in build order
  std::map<std::string, GameObject*> named_;
  std::vector<std::pair<engine::Transform*, engine::Ref<DynamicLoad>>> pictures_;
  std::vector<std::function<void()>> links_;  // run once every object is built
};

}  // namespace

std::string Run(const SceneFile& scene, const Script& script, const RunView* view) {
  engine::World::Reset();
  engine::Engine::UseClock(std::make_unique<engine::ManualClock>());
  engine::Application::SetFocus(true);
  engine::Screen::SetResolution(kScreenWidth, kScreenHeight);
  // The scene's pictures load from its own folder; the package path goes back afterwards.
  std::string previousPackage = engine::Application::settings().streamingAssetsPath;
  engine::Application::settings().streamingAssetsPath = scene.folder.string();
  Transcript t;
  engine::EventSystem* es = Builder(scene, &t).Build();
  // A refused start skips the steps, the frames and `finish`, but not the cleanup below; the
  // caller gets whatever was recorded while building.
  if (es && (!view || !view->start || view->start())) {
    // Set this late, lines recorded while the scene was built or inside `start` stay in the text
    // but are not handed on.
    if (view) t.onLine = view->onLine;
    es->Schedule(script.steps);
    if (view && view->live) {
      // The scene was built on the manual clock, and a live run changes to the real one just
      // before its loop. A later Run begins by putting a manual clock back.
      engine::Engine::UseClock(std::make_unique<engine::RealClock>());
      engine::Engine::Run();
    } else {
      for (long i = 0; i < script.frames; ++i) engine::Engine::Step();
    }
    if (view && view->finish) view->finish();
  }
  // Has to come while `t` is still alive: handlers on the objects point at it, and tearing the
  // objects down may still raise events.
  engine::World::Reset();
  engine::Application::settings().streamingAssetsPath = previousPackage;
  // A script may end on focus_lost; the next user of the engine should not start without focus.
  engine::Application::SetFocus(true);
  return t.text;
}

}  // namespace sprout::tools::ui
