/*
 * Reads a scene described in JSON into a SceneFile. LoadSceneFile reads the file under a size cap
 * and passes the text and its folder to ParseSceneFile, which parses it and lets a Reader walk the
 * document. Each value travels as a Node that knows its path, and a check that fails throws a
 * Fault, which ParseSceneFile turns into false and a message. The Reader gathers layers and names
 * as it goes and later steps look them up, so layers come before objects, and references are
 * checked after them. SampleScenes lists the scenes found in the program's ui folder.
 */
#include "tools/sprout/scene_file.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "sprout/engine/core/program_dir.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/json.h"

namespace sprout::tools::ui {

namespace fs = std::filesystem;
using engine::json::Value;

namespace {

// A fault at a JSON path; thrown inside the reader only, caught at its one entry.
struct Fault {
  std::string path, reason;
};

std::string Quoted(const std::string& s) { return nlohmann::json(s).dump(); }

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// One JSON value and where it is in the document.
struct Node {
  const Value& v;
  std::string path;

  [[noreturn]] void Fail(const std::string& reason) const { throw Fault{path, reason}; }
  // The key has to be present, so callers ask Has first: ParseSceneFile catches Fault and nothing
  // else. From the root the path is just the key, then a dot or an index is added, as in
  // objects[0].position.
  Node At(const char* key) const { return {v.at(key), path.empty() ? key : path + "." + key}; }
  Node At(std::size_t i) const { return {v.at(i), path + "[" + std::to_string(i) + "]"}; }
  bool Has(const char* key) const { return v.contains(key); }

  // An object whose keys are all among `known`.
  const Node& Object(const std::vector<std::string>& known) const {
    // A misspelt key would otherwise be ignored and its default used without a word, so it is a
    // fault, reported under the key's own path.
    if (!v.is_object()) Fail("must be an object");
    for (auto it = v.begin(); it != v.end(); ++it)
      if (std::find(known.begin(), known.end(), it.key()) == known.end())
        throw Fault{path.empty() ? it.key() : path + "." + it.key(),
                    "unknown key (known: " + Join(known) + ")"};
    return *this;
  }
  std::size_t Array(std::size_t max) const {
    if (!v.is_array()) Fail("must be an array");
    if (v.size() > max) Fail("has more than " + std::to_string(max) + " entries");
    return v.size();
  }
  bool Bool() const {
    if (!v.is_boolean()) Fail("must be true or false");
    return v.get<bool>();
  }
  double Number(double min, double max) const {
    // The type is tested first because the later tests read the value as a double. Both bounds are
    // allowed.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < min ||
        v.get<double>() > max) {
      char range[96];
      std::snprintf(range, sizeof range, "must be a number from %g to %g", min, max);
      Fail(range);
    }
    return v.get<double>();
  }
  // Goes through Number first, so the value is known to fit before it is cast to int. 8.0 passes
  // as 8 and 8.5 is refused.
  int Whole(int min, int max) const {
    double d = Number(min, max);
    if (d != std::floor(d)) Fail("must be a whole number");
    return int(d);
  }
  std::string Text(std::size_t max = 256) const {
    if (!v.is_string()) Fail("must be a text");
    std::string s = v.get<std::string>();
    if (s.size() > max) Fail("is longer than " + std::to_string(max) + " bytes");
    return s;
  }
  std::string Name() const {
    std::string s = Text(128);
    if (s.empty()) Fail("must not be empty");
    return s;
  }
  // `count` numbers in an array (or `lo..hi` numbers when hi > lo).
  std::vector<float> Numbers(std::size_t lo, std::size_t hi, double min, double max) const {
    if (!v.is_array() || v.size() < lo || v.size() > hi)
      Fail(lo == hi ? "must be an array of " + std::to_string(lo) + " numbers"
                    : "must be an array of " + std::to_string(lo) + " to " + std::to_string(hi) +
                          " numbers");
    std::vector<float> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(float(At(i).Number(min, max)));
    return out;
  }
  engine::Vector2 Vec2(double min = -1e6, double max = 1e6) const {
    auto n = Numbers(2, 2, min, max);
    return {n[0], n[1]};
  }
  template <class E>
  E Choice(const std::vector<std::pair<std::string, E>>& table) const {
    // Collected up front for the messages, which list every allowed word. The match is exact,
    // including case, and Fail does not return, so the function needs no value at its end.
    std::vector<std::string> names;
    for (const auto& [name, e] : table) names.push_back(name);
    if (!v.is_string()) Fail("must be one of " + Join(names));
    for (const auto& [name, e] : table)
      if (v.get<std::string>() == name) return e;
    Fail("unknown value " + Quoted(v.get<std::string>()) + " (one of " + Join(names) + ")");
  }
};

const std::vector<std::pair<std::string, DragBackEffect>> kBackEffects = {
    {"None", DragBackEffect::None},
    {"Immediately", DragBackEffect::Immediately},
    {"TweenPosition", DragBackEffect::TweenPosition},
    {"TweenScale", DragBackEffect::TweenScale},
    {"ScaleDestroy", DragBackEffect::ScaleDestroy},
    {"FadeOutDestroy", DragBackEffect::FadeOutDestroy},
    {"Destroy", DragBackEffect::Destroy},
    {"Keep", DragBackEffect::Keep}};

const std::vector<std::pair<std::string, TriggerType>> kTriggers = {
    {"Point", TriggerType::Point}, {"Circle", TriggerType::Circle}, {"Range", TriggerType::Range}};

std::vector<std::pair<std::string, engine::tween::Ease>> Eases() {
  // The position in this array is the enumerator's number: Linear is 0, InSine 1, OutSine 2. The
  // order therefore has to follow engine::tween::Ease, and a name added in the middle would shift
  // all after it.
  const char* names[] = {"Linear",     "InSine",    "OutSine",    "InOutSine",  "InQuad",
                         "OutQuad",    "InOutQuad", "InCubic",    "OutCubic",   "InOutCubic",
                         "InQuart",    "OutQuart",  "InOutQuart", "InQuint",    "OutQuint",
                         "InOutQuint", "InExpo",    "OutExpo",    "InOutExpo",  "InCirc",
                         "OutCirc",    "InOutCirc", "InElastic",  "OutElastic", "InOutElastic",
                         "InBack",     "OutBack",   "InOutBack",  "InBounce",   "OutBounce",
                         "InOutBounce"};
  std::vector<std::pair<std::string, engine::tween::Ease>> out;
  for (int i = 0; i < int(std::size(names)); ++i)
    out.emplace_back(names[i], engine::tween::Ease(i));
  return out;
}

engine::Color ReadColor(const Node& n) {
  auto c = n.Numbers(3, 4, 0, 1);
  return {c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f};
}

// A relative path that stays inside `folder`: no absolute paths, no "..", and (for what exists)
// no link leading out.
fs::path InsideFolder(const Node& n, const fs::path& folder) {
  // Normalising first lets pics/../a.png through as a.png, while pics/../../a.png becomes ../a.png
  // and is refused.
  fs::path rel = fs::path(n.Text(512)).lexically_normal();
  // The empty test comes first because begin must not be read on an empty path. has_root_name also
  // stops C:a.png, which Windows does not count as absolute.
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || *rel.begin() == "..")
    n.Fail("must be a path inside the scene's folder");
  for (const auto& part : rel)
    if (part == "..") n.Fail("must be a path inside the scene's folder");
  fs::path full = folder / rel;
  // Links are followed as far as they exist, so one leading out is caught before the file is.
  std::error_code baseError, fullError;
  fs::path base = fs::weakly_canonical(folder, baseError);
  fs::path real = fs::weakly_canonical(full, fullError);
  // The comparison goes part by part, so /data/ui2 does not pass as being inside /data/ui, as it
  // would with a text prefix. base has to be used up entirely. A file that does not exist gets
  // through here and is left to whoever opens it.
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  if (baseError || fullError || b != base.end()) n.Fail("leads out of the scene's folder");
  return full;
}

class Reader {
 public:
  explicit Reader(fs::path folder) : folder_(std::move(folder)) {}

  SceneFile Scene(const Node& doc) {
    doc.Object({"description", "layers", "objects", "watch", "steps", "frames"});
    SceneFile scene;
    scene.folder = folder_;
    if (doc.Has("description")) scene.description = doc.At("description").Text(1024);
    if (doc.Has("layers")) {
      Node layers = doc.At("layers");
      if (!layers.v.is_object()) layers.Fail("must be an object of layer names and numbers");
      for (auto it = layers.v.begin(); it != layers.v.end(); ++it) {
        Node layer{it.value(), layers.path + "." + it.key()};
        if (it.key().empty() || it.key().size() > 64) layer.Fail("a layer name has 1 to 64 bytes");
        int number = layer.Whole(8, 31);
        scene.layers.emplace_back(number, it.key());
        layers_.emplace_back(number, it.key());
      }
    }
    // The stage's own names count as taken, so no object can reuse one, yet parents and references
    // may point to them.
    for (const char* s : kStageNames) names_.insert(s);
    if (!doc.Has("objects")) doc.Fail("must have \"objects\"");
    Node objects = doc.At("objects");
    for (std::size_t i = 0, n = objects.Array(kMaxObjects); i < n; ++i)
      scene.objects.push_back(Object(objects.At(i), 1, true));
    if (doc.Has("watch")) {
      Node w = doc.At("watch");
      w.Object({"objects", "every"});
      if (!w.Has("objects") || !w.Has("every")) w.Fail("must have \"objects\" and \"every\"");
      Node list = w.At("objects");
      for (std::size_t i = 0, n = list.Array(kMaxObjects); i < n; ++i)
        Refer(list.At(i), &scene.watch.objects.emplace_back());
      scene.watch.every = w.At("every").Whole(1, int(kMaxFrames));
    }
    // Left until the whole tree has been read, so a drag or button may name an object listed after
    // it. A parent, in contrast, must come earlier.
    for (const auto& [path, name] : references_)
      if (!names_.count(name))
        throw Fault{path, "no object named " + Quoted(name) + " in the scene"};
    if (doc.Has("steps") || doc.Has("frames")) {
      if (doc.Has("steps")) {
        Node steps = doc.At("steps");
        for (std::size_t i = 0, n = steps.Array(kMaxSteps); i < n; ++i)
          steps.At(i).Object({"frame", "action", "x", "y", "pointer"});
      }
      // ParseScript takes text, so the two keys are written out again as a document of their own.
      // Frames without steps go in with an empty list of steps.
      Value script = Value::object();
      script["steps"] = doc.v.contains("steps") ? doc.v["steps"] : Value::array();
      if (doc.Has("frames")) script["frames"] = doc.v["frames"];
      std::string why;
      if (!ParseScript(engine::json::Dump(script), &scene.script, &why)) throw Fault{"steps", why};
      scene.hasSteps = true;
    }
    return scene;
  }

 private:
  // Reads an object and, through children, everything below it, an object before its children.
  // Keys that are absent leave the ObjectSpec's own defaults in place. depth starts at 1 for the
  // entries of objects.
  ObjectSpec Object(const Node& n, int depth, bool topLevel) {
    n.Object({"name", "parent", "active", "layer", "position", "size", "anchorMin", "anchorMax",
              "pivot", "rotation", "scale", "components", "children"});
    if (depth > kMaxNesting) n.Fail("is nested more than " + std::to_string(kMaxNesting) + " deep");
    // Array limits one list at a time; this count runs over all lists together.
    if (++objects_ > kMaxObjects)
      n.Fail("is one object too many (at most " + std::to_string(kMaxObjects) + " in all)");
    ObjectSpec o;
    if (!n.Has("name")) n.Fail("must have a \"name\"");
    o.name = n.At("name").Name();
    // insert reports false when the name is already there. Names are unique over the whole scene,
    // not just among siblings, because parents and references go by name alone.
    if (!names_.insert(o.name).second)
      n.At("name").Fail("the name " + Quoted(o.name) + " is taken");
    if (n.Has("parent")) {
      if (!topLevel) n.At("parent").Fail("a child's parent is the object it is listed in");
      o.parent = n.At("parent").Name();
      // The object's own name is in names_ by now, so naming itself as parent needs the second
      // test. Demanding an earlier object also rules out cycles.
      if (!names_.count(o.parent) || o.parent == o.name)
        n.At("parent").Fail("no object named " + Quoted(o.parent) + " before this one");
    } else if (topLevel) {
      o.parent = "Canvas";
    }
    if (n.Has("active")) o.active = n.At("active").Bool();
    if (n.Has("layer")) o.layer = Layer(n.At("layer"));
    if (n.Has("position")) o.position = n.At("position").Vec2();
    if (n.Has("size")) o.size = n.At("size").Vec2(0, 1e5);
    if (n.Has("anchorMin")) o.anchorMin = n.At("anchorMin").Vec2(0, 1);
    if (n.Has("anchorMax")) o.anchorMax = n.At("anchorMax").Vec2(0, 1);
    if (n.Has("pivot")) o.pivot = n.At("pivot").Vec2(-10, 10);
    if (n.Has("rotation")) {
      Node r = n.At("rotation");
      // A single number sets z and leaves x and y at their defaults; an array must have all three.
      if (r.v.is_number()) {
        o.rotation.z = float(r.Number(-3600, 3600));
      } else {
        auto e = r.Numbers(3, 3, -3600, 3600);
        o.rotation = {e[0], e[1], e[2]};
      }
    }
    if (n.Has("scale")) {
      Node s = n.At("scale");
      // A single number scales all three axes, so 2 gives (2, 2, 2), while [2, 3] gives (2, 3, 1).
      if (s.v.is_number()) {
        float k = float(s.Number(-1000, 1000));
        o.scale = {k, k, k};
      } else {
        auto e = s.Numbers(2, 3, -1000, 1000);
        o.scale = {e[0], e[1], e.size() == 3 ? e[2] : 1.0f};
      }
    }
    if (n.Has("components")) {
      Node cs = n.At("components");
      for (std::size_t i = 0, count = cs.Array(kMaxComponents); i < count; ++i)
        o.components.push_back(Component(cs.At(i)));
    }
    if (n.Has("children")) {
      Node ch = n.At("children");
      for (std::size_t i = 0, count = ch.Array(kMaxObjects); i < count; ++i)
        o.children.push_back(Object(ch.At(i), depth + 1, false));
    }
    return o;
  }

  // Turns a layer number or name into a number. The scene's own names are searched first, so they
  // win over a built-in layer of the same name; a result below 0 from NameToLayer is taken as an
  // unknown name.
  int Layer(const Node& n) {
    if (n.v.is_number()) return n.Whole(0, 31);
    std::string name = n.Name();
    for (const auto& [number, layer] : layers_)
      if (layer == name) return number;
    int builtIn = engine::LayerMask::NameToLayer(name);
    if (builtIn < 0) n.Fail("unknown layer " + Quoted(name) + " (name it in \"layers\")");
    return builtIn;
  }

  // The name is handed over at once but checked only near the end of Scene, with the path kept so
  // that the fault still points here.
  void Refer(const Node& n, std::string* out) {
    *out = n.Name();
    references_.emplace_back(n.path, *out);
  }

  ComponentSpec Component(const Node& n) {
    if (!n.v.is_object() || !n.Has("type")) n.Fail("must be an object with a \"type\"");
    // The type decides which keys are known, so it is read before the rest. The numbers only tie a
    // name to a case below. picture ends in default, so a type added here without a case would be
    // read as a picture.
    const std::vector<std::pair<std::string, int>> types = {
        {"image", 0},          {"text", 1},        {"boxCollider", 2},
        {"circleCollider", 3}, {"drag", 4},        {"dropTarget", 5},
        {"button", 6},         {"buttonScale", 7}, {"pointerListener", 8},
        {"picture", 9}};
    switch (n.At("type").Choice(types)) {
      case 0: {
        n.Object({"type", "color", "texture", "raycastTarget"});
        ImageSpec s;
        if (n.Has("color")) s.color = ReadColor(n.At("color"));
        if (n.Has("raycastTarget")) s.raycastTarget = n.At("raycastTarget").Bool();
        if (n.Has("texture")) s.texture = Texture(n.At("texture"));
        return s;
      }
      case 1: {
        n.Object({"type", "text", "fontSize", "color", "raycastTarget"});
        TextSpec s;
        if (n.Has("text")) s.text = n.At("text").Text(1024);
        if (n.Has("fontSize")) s.fontSize = n.At("fontSize").Whole(1, 512);
        if (n.Has("color")) s.color = ReadColor(n.At("color"));
        if (n.Has("raycastTarget")) s.raycastTarget = n.At("raycastTarget").Bool();
        return s;
      }
      case 2:
      case 3: {
        // Both colliders share a spec and differ in one key: a circle with a size, or a box with a
        // radius, is refused as an unknown key, so only one of the two reads below can apply.
        bool circle = n.v.at("type") == "circleCollider";
        n.Object({"type", circle ? "radius" : "size", "offset", "isTrigger"});
        ColliderSpec s;
        s.circle = circle;
        if (n.Has("size")) s.size = n.At("size").Vec2(0, 1e5);
        if (n.Has("radius")) s.radius = float(n.At("radius").Number(0, 1e5));
        if (n.Has("offset")) s.offset = n.At("offset").Vec2();
        if (n.Has("isTrigger")) s.isTrigger = n.At("isTrigger").Bool();
        return s;
      }
      case 4:
        return Drag(n);
      case 5: {
        n.Object({"type", "setsBackEffect"});
        DropTargetSpec s;
        if (n.Has("setsBackEffect")) s.setsBackEffect = n.At("setsBackEffect").Choice(kBackEffects);
        return s;
      }
      case 6: {
        n.Object({"type", "action", "target"});
        ButtonSpec s;
        if (n.Has("action"))
          s.action = n.At("action").Choice<ButtonSpec::Action>(
              {{"none", ButtonSpec::Action::None},
               {"loadPictures", ButtonSpec::Action::LoadPictures},
               {"clearPictures", ButtonSpec::Action::ClearPictures}});
        if (s.action != ButtonSpec::Action::None && !n.Has("target"))
          n.Fail("the action needs a \"target\" object");
        if (n.Has("target")) Refer(n.At("target"), &s.target);
        return s;
      }
      case 7: {
        n.Object({"type", "changeScale", "during"});
        ButtonScaleSpec s;
        if (n.Has("changeScale")) s.changeScale = float(n.At("changeScale").Number(-10, 10));
        if (n.Has("during")) s.during = float(n.At("during").Number(0, 60));
        return s;
      }
      case 8:
        n.Object({"type"});
        return PointerListenerSpec{};
      default: {
        n.Object({"type", "url", "frame", "autoLoad", "autoSize"});
        PictureSpec s;
        if (!n.Has("url")) n.Fail("must have a \"url\"");
        // Called for its checks alone; the result is dropped because the spec keeps the path
        // relative to the folder. Unlike a texture, the picture is not opened here. ./pics//a.png
        // is stored as pics/a.png.
        InsideFolder(n.At("url"), folder_);
        s.url = fs::path(n.At("url").Text(512)).lexically_normal().generic_string();
        if (n.Has("frame")) s.frame = n.At("frame").Text(128);
        if (n.Has("autoLoad")) s.autoLoad = n.At("autoLoad").Bool();
        if (n.Has("autoSize")) s.autoSize = n.At("autoSize").Bool();
        return s;
      }
    }
  }

  // The drag's settings go straight onto the component's fields, so its defaults stay its own.
  DragSpec Drag(const Node& n) {
    // Each row of the tables below ties a JSON key to a field of UIDrag, with limits where they
    // apply. The same row makes the key known and gets it read, so a further setting of these
    // kinds takes one line.
    struct Number {
      const char* key;
      float UIDrag::*field;
      double min, max;
    };
    static const Number numbers[] = {{"raycastDepth", &UIDrag::raycastDepth, 0, 1e6},
                                     {"dragOffsetZ", &UIDrag::dragOffsetZ, -1e4, 1e4},
                                     {"dragChangeScale", &UIDrag::dragChangeScale, 0, 100},
                                     {"dragChangeRotate", &UIDrag::dragChangeRotate, -3600, 3600},
                                     {"triggerRadius", &UIDrag::triggerRadius, 0, 1e4},
                                     {"backDuring", &UIDrag::backDuring, 0, 60}};
    struct Pair {
      const char* key;
      engine::Vector2 UIDrag::*field;
      double min, max;
    };
    static const Pair pairs[] = {{"dragOffset", &UIDrag::dragOffset, -1e6, 1e6},
                                 {"triggerRange", &UIDrag::triggerRange, 0, 1e4}};
    struct Flag {
      const char* key;
      bool UIDrag::*field;
    };
    static const Flag flags[] = {{"isDragOriginPoint", &UIDrag::isDragOriginPoint},
                                 {"dragOnPointerDown", &UIDrag::dragOnPointerDown},
                                 {"sendHoverEvent", &UIDrag::sendHoverEvent},
                                 {"releaseAutoBack", &UIDrag::releaseAutoBack},
                                 {"backKeepTop", &UIDrag::backKeepTop},
                                 {"endDragBeforeBack", &UIDrag::endDragBeforeBack}};
    struct Words {
      const char* key;
      std::string UIDrag::*field;
      bool mayBeEmpty;
    };
    static const Words words[] = {{"dragingParent", &UIDrag::dragingParent, true},
                                  {"onHoverMethodName", &UIDrag::onHoverMethodName, false},
                                  {"onHoverOutMethodName", &UIDrag::onHoverOutMethodName, false},
                                  {"onDropMethodName", &UIDrag::onDropMethodName, false}};
    std::vector<std::string> known = {"type",        "dragTarget", "triggerPos", "rayCastMask",
                                      "triggerType", "backEffect", "tweenEase",  "validCheck"};
    for (const auto& x : numbers) known.push_back(x.key);
    for (const auto& x : pairs) known.push_back(x.key);
    for (const auto& x : flags) known.push_back(x.key);
    for (const auto& x : words) known.push_back(x.key);
    n.Object(known);

    DragSpec s;
    // Stores an assignment to be carried out later on the real component. Field and value are
    // captured by copy, since the locals are gone when it runs, and a key that is not given stores
    // nothing.
    auto set = [&s](auto field, auto value) {
      s.settings.push_back([field, value](UIDrag& d) { d.*field = value; });
    };
    for (const auto& x : numbers)
      if (n.Has(x.key)) set(x.field, float(n.At(x.key).Number(x.min, x.max)));
    for (const auto& x : pairs)
      if (n.Has(x.key)) set(x.field, n.At(x.key).Vec2(x.min, x.max));
    for (const auto& x : flags)
      if (n.Has(x.key)) set(x.field, n.At(x.key).Bool());
    for (const auto& x : words)
      if (n.Has(x.key)) set(x.field, x.mayBeEmpty ? n.At(x.key).Text(128) : n.At(x.key).Name());
    if (n.Has("triggerType")) set(&UIDrag::triggerType, n.At("triggerType").Choice(kTriggers));
    if (n.Has("backEffect")) set(&UIDrag::backEffect, n.At("backEffect").Choice(kBackEffects));
    if (n.Has("tweenEase")) set(&UIDrag::tweenEase, n.At("tweenEase").Choice(Eases()));
    if (n.Has("rayCastMask")) {
      Node m = n.At("rayCastMask");
      int mask = 0;
      // One bit per layer: [5, 8] gives 32 + 256 = 288, and an empty list gives 0. Entries may be
      // names, and a repeated layer changes nothing.
      for (std::size_t i = 0, count = m.Array(32); i < count; ++i) mask |= 1 << Layer(m.At(i));
      set(&UIDrag::rayCastMask, engine::LayerMask(mask));
    }
    if (n.Has("dragTarget")) Refer(n.At("dragTarget"), &s.dragTarget);
    if (n.Has("triggerPos")) Refer(n.At("triggerPos"), &s.triggerPos);
    if (n.Has("validCheck")) {
      Node c = n.At("validCheck");
      std::size_t count = c.Array(1000);
      if (count == 0) c.Fail("must have at least one answer");
      for (std::size_t i = 0; i < count; ++i) s.validCheck.push_back(c.At(i).Bool());
    }
    return s;
  }

  // Loads the image while the scene is read, so a missing, oversized or undecodable file is a
  // fault at this key and not a surprise later.
  std::shared_ptr<engine::Texture2D> Texture(const Node& n) {
    fs::path file = InsideFolder(n, folder_);
    std::string bytes, why;
    if (!ReadCapped(file, kMaxTextureBytes, &bytes, &why)) n.Fail(why);
    auto tex = std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32, false);
    if (!tex->LoadImage(bytes, false, &why)) n.Fail("cannot decode " + file.string() + ": " + why);
    tex->name = file.filename().string();
    return tex;
  }

  fs::path folder_;
  std::set<std::string> names_;
  std::vector<std::pair<int, std::string>> layers_;
  std::vector<std::pair<std::string, std::string>> references_;  // path, object name
  std::size_t objects_ = 0;
};

}  // namespace

// Reads a whole file of at most cap bytes; exactly cap still passes. out is written only on
// success, error only on failure.
bool ReadCapped(const fs::path& file, std::uintmax_t cap, std::string* out, std::string* error) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) {
    *error = "cannot read " + file.string() + ": " + ec.message();
    return false;
  }
  // Checked again while reading: the file may grow in between, and what is held stays capped.
  bool tooLarge = size > cap;
  std::string text;
  // The size test comes first, so a file known to be too large is not read at all. The callback
  // returns nothing, so after going over the cap it just drops the remaining chunks: with a cap of
  // 10 and 8 bytes held, a chunk of 4 is not added.
  bool read = !tooLarge && engine::ReadFileChunks(file, nullptr, [&](const char* p, std::size_t n) {
    if (tooLarge || text.size() + n > cap) {
      tooLarge = true;
      return;
    }
    text.append(p, n);
  });
  if (tooLarge) {
    *error = file.string() + " is larger than " + std::to_string(cap) + " bytes";
    return false;
  }
  if (!read) {
    *error = "cannot read " + file.string();
    return false;
  }
  *out = std::move(text);
  return true;
}

// Reads the text as a scene whose paths are relative to folder. out is assigned after the whole
// document has passed, so a fault leaves it as it was.
bool ParseSceneFile(std::string_view json, const fs::path& folder, SceneFile* out,
                    std::string* error) {
  if (json.size() > kMaxSceneBytes) {
    *error = "the scene file is larger than " + std::to_string(kMaxSceneBytes) + " bytes";
    return false;
  }
  Value doc;
  std::string why;
  if (!engine::json::Parse(json, &doc, &why)) {
    *error = "not valid JSON: " + why;
    return false;
  }
  try {
    Reader reader(folder);
    *out = reader.Scene(Node{doc, ""});
    return true;
  } catch (const Fault& f) {
    *error = (f.path.empty() ? "the scene" : f.path) + ": " + f.reason;
    return false;
  }
}

bool LoadSceneFile(const fs::path& file, SceneFile* out, std::string* error) {
  std::string text;
  if (!ReadCapped(file, kMaxSceneBytes, &text, error)) return false;
  std::error_code ec;
  // Made absolute first, since a bare a.json has an empty parent path.
  fs::path folder = fs::absolute(file, ec).parent_path();
  return ParseSceneFile(text, folder, out, error);
}

// Tells a path from the plain name of a scene: demo is a name, demo.json and ui/demo are paths.
// The length test keeps the subtraction from wrapping below zero, and leaves .json alone as a
// name.
bool IsScenePath(const std::string& scene) {
  return scene.find('/') != std::string::npos ||
         (scene.size() > 5 && scene.compare(scene.size() - 5, 5, ".json") == 0);
}

std::optional<fs::path> SampleFolder() { return engine::FindProgramData("ui"); }

std::vector<SceneInfo> SampleScenes() {
  std::vector<SceneInfo> out;
  auto folder = SampleFolder();
  if (!folder) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".json" || !entry.is_regular_file(ec)) continue;
    SceneFile scene;
    std::string error;
    // A scene that fails to load stays in the list with its error as the summary. Loading it in
    // full, textures included, is the price of the description.
    std::string summary = LoadSceneFile(p, &scene, &error) ? scene.description : error;
    out.push_back({p.stem().string(), summary});
  }
  std::sort(out.begin(), out.end(),
            [](const SceneInfo& a, const SceneInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace sprout::tools::ui
