/*
 * Keeps the object tree in process-wide lists and runs the life cycle of its components. g_objects
 * owns the GameObjects, and each of those owns its components; roots, children and the pending
 * lists are plain pointers that must be unlinked before a deletion. Attaching, activating and
 * reparenting lead to Awake, OnEnable and OnDisable. Destroy and LoadScene only queue work, which
 * FlushDestroyed and ProcessPending carry out later, when no caller is in the middle of using the
 * objects. The lists have no locks, so they belong to one thread.
 */
#include "sprout/engine/core/object.h"

#include <algorithm>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/task_state.h"

namespace sprout::engine {

namespace {
std::vector<std::unique_ptr<GameObject>> g_objects;  // creation order, owns everything
std::vector<GameObject*> g_roots;                    // root order (sibling index of roots)
std::vector<GameObject*> g_pending_destroy;
std::vector<Component*> g_pending_destroy_components;
// A function-local static is built on first use, so a static initialiser in another source file
// can register a hook whatever the initialisation order. The template and scene registries use the
// same form.
std::vector<std::function<void()>>& ResetHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
std::string g_active_scene = "Main";
// Empty except while ProcessPending runs a scene's build function.
std::string g_loading_scene;  // scene that newly created objects join

// Lists parents before their children. DestroyNow depends on this order when it walks the list
// backwards to delete children first.
void CollectSubtree(GameObject* o, std::vector<GameObject*>& out) {
  out.push_back(o);
  for (GameObject* c : o->children()) CollectSubtree(c, out);
}

}  // namespace

// ---------------------------------------------------------------- Object

Object::Object() : life_(std::make_shared<const int>(0)) {}
Object::~Object() = default;

// ---------------------------------------------------------------- Component

Component::Component() = default;
Component::~Component() = default;

// Runs when a subclass has no Update of its own, and the cleared flag records that. An override
// that calls this base version clears the flag as well.
void Component::Update() { hasUpdate_ = false; }

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroyed_ && owner_ && owner_->activeInHierarchy();
}

// enabledCalled_ keeps OnEnable and OnDisable strictly paired. While the object is inactive only
// enabled_ changes, and PropagateActive makes the call when the object becomes active.
void Component::set_enabled(bool e) {
  if (e == enabled_) return;
  enabled_ = e;
  if (!owner_ || !owner_->activeInHierarchy() || destroyed_) return;
  if (e && !enabledCalled_) {
    // Set before the callback, so that an OnEnable which disables its own component gets the
    // matching OnDisable.
    enabledCalled_ = true;
    OnEnable();
  } else if (!e && enabledCalled_) {
    enabledCalled_ = false;
    OnDisable();
  }
}

TaskHandle Component::StartCoroutine(detail::TaskBase task) {
  // Drops the handles of finished tasks, or a component that keeps starting coroutines would grow
  // this list without end.
  std::erase_if(tasks_, [](const TaskHandle& h) { return !h.IsRunning(); });
  return detail::Start(this, std::move(task), &tasks_);
}

void Component::StopCoroutine(const TaskHandle& h) { scheduler::Stop(h.Lock()); }

void Component::StopAllCoroutines() {
  // The handles move to a local list first, so code that runs while a task is stopped can change
  // tasks_ without disturbing this loop.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& h : tasks) scheduler::Stop(h.Lock());
}

void Component::OnMessage(const std::string& message,
                          std::function<void(const std::string&)> handler) {
  // One handler is kept per message name, so a second registration replaces the first. The stored
  // type makes SendMessageValue refuse other arguments; a message sent without one reaches the
  // handler as an empty string.
  messages_[message] = {&typeid(std::string), [h = std::move(handler)](const std::any& v) {
                          const auto* text = std::any_cast<std::string>(&v);
                          h(text ? *text : std::string());
                        }};
}

void Component::OnMessage(const std::string& message, std::function<void()> handler) {
  // A null type marks a handler that accepts any argument and ignores it.
  messages_[message] = {nullptr, [h = std::move(handler)](const std::any&) { h(); }};
}

// ---------------------------------------------------------------- GameObject

GameObject* GameObject::Create(const std::string& name) {
  std::unique_ptr<GameObject> o(new GameObject());
  o->name = name;
  // Objects made by a scene's build function join that scene, even in an additive load, where the
  // active scene is a different one.
  o->scene_ = g_loading_scene.empty() ? g_active_scene : g_loading_scene;
  GameObject* raw = o.get();
  g_objects.push_back(std::move(o));
  g_roots.push_back(raw);
  return raw;
}

namespace {
GameObject* FindPath(const std::vector<GameObject*>& level, const std::string& path,
                     bool activeOnly) {
  auto slash = path.find('/');
  std::string head = path.substr(0, slash);
  for (GameObject* o : level) {
    if (o->destroyed() || o->name != head) continue;
    if (activeOnly && !o->activeInHierarchy()) continue;
    if (slash == std::string::npos) return o;
    // A failed branch does not end the search: for "A/B" with two siblings named A, the second is
    // tried when the first has no child B.
    if (GameObject* r = FindPath(o->children(), path.substr(slash + 1), activeOnly)) return r;
  }
  return nullptr;
}
}  // namespace

// A plain name matches at any depth, first created first. A path starts at the roots, so "/Menu"
// finds only a root while "Menu" may find a nested object. Inactive objects are passed over in
// both cases.
GameObject* GameObject::Find(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    std::string p = name[0] == '/' ? name.substr(1) : name;
    return FindPath(g_roots, p, true);
  }
  for (auto& o : g_objects)
    if (!o->destroyed_ && o->name == name && o->activeInHierarchy()) return o.get();
  return nullptr;
}

// Looks at direct children only, unless `name` is a path such as "Panel/Title". Unlike Find, it
// returns inactive objects too.
GameObject* GameObject::FindChild(const std::string& name) const {
  return FindPath(children_, name, false);
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* o = this; o; o = o->parent_)
    if (!o->active_) return false;
  return true;
}

// Takes ownership. On an inactive object neither Awake nor OnEnable runs here; PropagateActive
// runs them on the first activation.
void GameObject::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  raw->owner_ = this;
  raw->name = name;
  components_.push_back(std::move(c));
  if (activeInHierarchy()) {
    // Set before the call, so Awake does not run twice if it switches its object off and on again.
    // That nested activation may also have run OnEnable, which is why enabledCalled_ is tested
    // below.
    raw->awoken_ = true;
    raw->Awake();
    // Awake may have destroyed it (a second singleton) or deactivated the object.
    if (!raw->destroyed_ && raw->enabled_ && activeInHierarchy() && !raw->enabledCalled_) {
      raw->enabledCalled_ = true;
      raw->OnEnable();
    }
  }
}

void GameObject::SetActive(bool active) {
  if (active_ == active) return;
  // Must be read before the flag changes, since PropagateActive compares the two states. Under an
  // inactive parent both are false and no callback runs.
  bool was = activeInHierarchy();
  active_ = active;
  PropagateActive(was);
}

void GameObject::PropagateActive(bool wasActive) {
  bool now = activeInHierarchy();
  if (now == wasActive) return;
  std::vector<GameObject*> subtree;
  CollectSubtree(this, subtree);
  for (GameObject* o : subtree) {
    if (o->destroyed_) continue;
    // Only objects whose own flag allows it change state with their ancestor.
    if (!o->activeInHierarchy() && now) continue;
    // Walks a copy of the list, because Awake or OnEnable may add components and reallocate
    // components_. A component added that way gets its own callbacks from Attach.
    for (auto& up : std::vector<Component*>([&] {
           std::vector<Component*> v;
           for (auto& c : o->components_) v.push_back(c.get());
           return v;
         }())) {
      Ref<Component> c(up);
      if (!c || c->destroyed_) continue;
      if (now) {
        if (!c->awoken_) {
          c->awoken_ = true;
          c->Awake();
        }
        // Everything is tested again because Awake may have removed or disabled the component, or
        // switched its object off.
        if (c && c->enabled_ && !c->enabledCalled_ && o->activeInHierarchy()) {
          c->enabledCalled_ = true;
          c->OnEnable();
        }
      } else {
        // A task of an inactive object would act on things the game has put away: stop them.
        c->StopAllCoroutines();
        if (c->enabledCalled_) {
          c->enabledCalled_ = false;
          c->OnDisable();
        }
      }
    }
  }
}

// A null parent makes the object a root. A move under one of its own descendants is ignored: with
// A > B > C, A.SetParent(C) walks up from C, meets A and returns with nothing changed.
void GameObject::SetParent(GameObject* parent) {
  if (parent == parent_ || parent == this) return;
  for (GameObject* p = parent; p; p = p->parent_)
    if (p == this) return;  // would make a cycle
  bool was = activeInHierarchy();
  if (parent_)
    std::erase(parent_->children_, this);
  else
    std::erase(g_roots, this);
  parent_ = parent;
  if (parent_) {
    parent_->children_.push_back(this);
    scene_ = parent_->scene_;
    // Scene loads look at keep_ on roots only, so a child gives the flag up and shares the fate of
    // its new root.
    keep_ = false;
  } else {
    g_roots.push_back(this);
  }
  // Runs after the links are in place, so callbacks see the new parent. Moving from an inactive
  // parent to an active one triggers Awake and OnEnable.
  PropagateActive(was);
}

int GameObject::GetSiblingIndex() const {
  const auto& v = parent_ ? parent_->children_ : g_roots;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? 0 : int(it - v.begin());
}

void GameObject::SetSiblingIndex(int index) {
  auto& v = parent_ ? parent_->children_ : g_roots;
  // Removed first, so the index counts the remaining siblings: in A, B, C, moving A to 1 gives B,
  // A, C. Clamping turns a larger index into the last place, which SetAsLastSibling relies on.
  std::erase(v, this);
  index = std::clamp(index, 0, int(v.size()));
  v.insert(v.begin() + index, this);
}
void GameObject::SetAsLastSibling() { SetSiblingIndex(1 << 30); }
void GameObject::SetAsFirstSibling() { SetSiblingIndex(0); }

void GameObject::SendMessage(const std::string& message) { SendMessageValue(message, std::any()); }

void GameObject::SendMessage(const std::string& message, const std::string& arg) {
  SendMessageValue(message, std::any(arg));
}

// Reaches this object's own components, not its children, and includes disabled ones. Components
// that a handler adds during the call are not in the copied list and miss the message.
void GameObject::SendMessageValue(const std::string& message, const std::any& value) {
  Ref<GameObject> self(this);
  std::vector<Ref<Component>> comps;
  for (auto& c : components_) comps.emplace_back(c.get());
  for (auto& c : comps) {
    if (!c || c->destroyed_) continue;
    auto it = c->messages_.find(message);
    if (it == c->messages_.end()) continue;
    // A copy: the handler may replace or drop its own registration.
    Component::MessageHandler handler = it->second;
    // Types must match exactly, with no conversion: an int sent to a string handler is skipped
    // with a warning. A string handler also accepts a message without a value.
    bool fits = !handler.type || value.type() == *handler.type ||
                (!value.has_value() && *handler.type == typeid(std::string));
    if (!fits) {
      Log::Warning("SendMessage " + message + ": a handler on '" + name +
                   "' takes another argument type; skipped");
      continue;
    }
    handler.call(value);
    // The handler may have deleted this object, and then neither `name` nor any other member can
    // be touched.
    if (!self) return;
  }
}

// ---------------------------------------------------------------- templates

namespace {
std::map<std::string, TemplateBuilder>& TemplateRegistry() {
  static std::map<std::string, TemplateBuilder> r;
  return r;
}
}  // namespace

void Templates::Register(const std::string& name, TemplateBuilder build) {
  TemplateRegistry()[name] = std::move(build);
}
bool Templates::Has(const std::string& name) { return TemplateRegistry().count(name) > 0; }

GameObject* Templates::Build(const std::string& name) {
  auto it = TemplateRegistry().find(name);
  if (it == TemplateRegistry().end() || !it->second) return nullptr;
  // A copy, because the builder may register its own name again, which would replace the function
  // while it runs.
  auto build = it->second;
  GameObject* o = build();
  // The recorded name is what later lets Instantiate make another object from this one.
  if (o) o->templateName_ = name;
  return o;
}

GameObject* GameObject::Instantiate(const std::string& templateName, GameObject* parent) {
  GameObject* o = Templates::Build(templateName);
  if (!o) {
    Log::Error("The template '" + templateName + "' is not registered");
    return nullptr;
  }
  if (parent) o->SetParent(parent);
  return o;
}

// Runs the original's template again instead of copying its state: changes made to the original
// since it was built are not carried over.
GameObject* GameObject::Instantiate(const GameObject* original, GameObject* parent) {
  if (!original) {
    Log::Error("The Object you want to instantiate is null.");
    return nullptr;
  }
  if (original->templateName_.empty()) {
    Log::Error("Only objects built from a template can be instantiated: '" + original->name + "'");
    return nullptr;
  }
  GameObject* o = Instantiate(original->templateName_, parent);
  if (o) o->SetActive(true);
  return o;
}

// ---------------------------------------------------------------- destruction

// Runs OnDisable/OnDestroy for a subtree, stops its tasks and deletes it.
void World::DestroyNow(GameObject* root) {
  std::vector<GameObject*> subtree;
  CollectSubtree(root, subtree);
  for (GameObject* o : subtree) {
    // The whole subtree is marked and its tasks stopped before the first callback, so a callback
    // that searches with Find does not get an object that is about to go.
    o->destroyed_ = true;
    for (auto& c : o->components_) c->StopAllCoroutines();
  }
  for (GameObject* o : subtree) {
    // Callbacks may add components; walk by index.
    for (std::size_t i = 0; i < o->components_.size(); ++i)
      DetachCallbacks(o->components_[i].get());
  }
  // Unlinked only after the callbacks, so OnDisable and OnDestroy can still reach the parent.
  if (GameObject* p = root->parent_) std::erase(p->children_, root);
  std::erase(g_roots, root);
  // Delete children first so a component never outlives its descendants' owners.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    GameObject* o = *it;
    // An object may also be queued on its own, for example a child destroyed before its parent;
    // removing it here keeps a stale pointer out of the queue.
    std::erase(g_pending_destroy, o);
    auto pos =
        std::find_if(g_objects.begin(), g_objects.end(), [o](auto& p) { return p.get() == o; });
    if (pos != g_objects.end()) g_objects.erase(pos);
  }
}

void World::DetachCallbacks(Component* comp) {
  // awoken_ is cleared below, so a second call for the same component stops here. A component that
  // was never awake gets no OnDestroy.
  if (comp->destroyed_ && !comp->awoken_) return;
  if (comp->enabledCalled_) {
    comp->enabledCalled_ = false;
    comp->OnDisable();
  }
  bool awoken = std::exchange(comp->awoken_, false);
  comp->destroyed_ = true;
  if (awoken) comp->OnDestroy();
  // Stops tasks again, because OnDisable or OnDestroy may have started new ones.
  comp->StopAllCoroutines();
}

// The subtree counts as destroyed at once, but callbacks and deletion wait for FlushDestroyed.
// Only the top object is queued, since DestroyNow collects its descendants; a repeated call does
// nothing.
void Destroy(GameObject* obj) {
  if (!obj || obj->destroyed()) return;
  std::vector<GameObject*> subtree;
  CollectSubtree(obj, subtree);
  for (GameObject* o : subtree) World::MarkForDestroy(o);
  g_pending_destroy.push_back(obj);
}

void Destroy(Component* c) {
  if (!c) return;
  g_pending_destroy_components.push_back(c);
}

// Deletes before it returns, so pointers to the object and its descendants are invalid afterwards.
void DestroyImmediate(GameObject* obj) {
  if (!obj) return;
  World::DestroyNow(obj);
}

// Climbs to the root first, because a single-mode load decides root by root what survives.
void DontDestroyOnLoad(GameObject* obj) {
  if (!obj) return;
  while (obj->parent_) obj = obj->parent_;
  obj->keep_ = true;
  std::vector<GameObject*> subtree;
  CollectSubtree(obj, subtree);
  for (GameObject* o : subtree) o->scene_ = "DontDestroyOnLoad";
}

void World::MarkForDestroy(GameObject* o) { o->destroyed_ = true; }
std::vector<GameObject*> World::Roots() { return g_roots; }

std::vector<GameObject*> World::All() {
  std::vector<GameObject*> v;
  for (auto& o : g_objects) v.push_back(o.get());
  return v;
}

std::vector<Component*> World::LiveComponents() {
  std::vector<Component*> v;
  for (auto& o : g_objects)
    for (auto& c : o->components_)
      if (!c->destroyed_) v.push_back(c.get());
  return v;
}

bool World::HasPendingDestroy() {
  return !g_pending_destroy.empty() || !g_pending_destroy_components.empty();
}

void World::FlushDestroyed() {
  // Components first: their objects may still be alive.
  while (!g_pending_destroy_components.empty()) {
    // Takes the queue as a batch, since OnDestroy may queue more components; the outer loop
    // repeats until none are left.
    auto comps = std::move(g_pending_destroy_components);
    g_pending_destroy_components.clear();
    for (Component* c : comps) {
      // Only components whose object still lives; the object's own destruction handles the rest.
      bool alive = false;
      // The queued pointer may be stale, so it is only compared by address until it is found among
      // the living. A component queued twice fails this search the second time.
      for (auto& o : g_objects)
        for (auto& oc : o->components_)
          if (oc.get() == c) alive = true;
      if (!alive || c->destroyed_) continue;
      DetachCallbacks(c);
      GameObject* o = c->owner_;
      auto pos = std::find_if(o->components_.begin(), o->components_.end(),
                              [c](auto& p) { return p.get() == c; });
      if (pos != o->components_.end()) o->components_.erase(pos);
    }
  }
  while (!g_pending_destroy.empty()) {
    // Taken one at a time from the front because DestroyNow edits this queue itself. Objects
    // queued by its callbacks are handled in the same flush.
    GameObject* o = g_pending_destroy.front();
    g_pending_destroy.erase(g_pending_destroy.begin());
    bool alive =
        std::any_of(g_objects.begin(), g_objects.end(), [o](auto& p) { return p.get() == o; });
    if (alive) DestroyNow(o);
  }
}

void World::OnReset(std::function<void()> hook) { ResetHooks().push_back(std::move(hook)); }

// Tasks stop first, so none runs during the teardown. Log subscribers are dropped only after the
// roots are gone and so still receive what OnDestroy logs. Registered templates, scenes and hooks
// are not cleared here.
void World::Reset() {
  scheduler::StopAll();
  // Destroy roots in reverse creation order, so singletons made first go last.
  while (!g_roots.empty()) DestroyNow(g_roots.back());
  Log::messageReceived.Clear();
  g_objects.clear();
  g_pending_destroy.clear();
  g_pending_destroy_components.clear();
  g_active_scene = "Main";
  g_loading_scene.clear();
  SceneManager::ClearPending();
  // A hook may register another module's hook on first use: walk a copy.
  auto hooks = ResetHooks();
  for (auto& hook : hooks) hook();
}

void World::AddRoot(GameObject* obj) { g_roots.push_back(obj); }

// ---------------------------------------------------------------- scenes

namespace {
std::map<std::string, std::function<void()>>& SceneRegistry() {
  static std::map<std::string, std::function<void()>> r;
  return r;
}
std::vector<std::pair<std::string, LoadSceneMode>> g_pending_loads;
}  // namespace

Event<Scene, LoadSceneMode> SceneManager::sceneLoaded;

void SceneManager::Register(const std::string& name, std::function<void()> build) {
  SceneRegistry()[name] = std::move(build);
}

void SceneManager::LoadScene(const std::string& name, LoadSceneMode mode) {
  if (!SceneRegistry().count(name)) {
    Log::Error("Scene '" + name + "' couldn't be loaded because it has not been registered");
    return;
  }
  // Queued instead of built at once, so a component that asks for a new scene is not deleted in
  // the middle of its own call.
  g_pending_loads.emplace_back(name, mode);
}

Scene SceneManager::GetActiveScene() { return Scene{g_active_scene}; }
bool SceneManager::HasPending() { return !g_pending_loads.empty(); }
void SceneManager::ClearPending() { g_pending_loads.clear(); }

bool SceneManager::ProcessPending() {
  if (g_pending_loads.empty()) return false;
  // Moved out first: a LoadScene call made by a build function or a sceneLoaded subscriber waits
  // for the next ProcessPending.
  auto loads = std::move(g_pending_loads);
  g_pending_loads.clear();
  for (auto& [name, mode] : loads) {
    if (mode == LoadSceneMode::Single) {
      // Collected before anything is destroyed, because DestroyNow erases from g_roots and would
      // upset the loop over it.
      std::vector<GameObject*> doomed;
      for (GameObject* r : g_roots)
        if (!r->keep_) doomed.push_back(r);
      for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) World::DestroyNow(*it);
      // Changed after the old roots are destroyed, so their OnDestroy still sees the old scene as
      // active. An additive load leaves the active scene as it is.
      g_active_scene = name;
    }
    auto build = SceneRegistry()[name];
    g_loading_scene = name;
    if (build) build();
    // Cleared before the event, so objects that subscribers create join the active scene.
    g_loading_scene.clear();
    sceneLoaded.Invoke(Scene{name}, mode);
  }
  return true;
}

}  // namespace sprout::engine
