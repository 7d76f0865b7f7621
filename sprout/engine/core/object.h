// Scene objects, components and weak references.
//
// The engine owns every GameObject and Component; code holds them through Ref<T>, which turns
// false once the target is destroyed. All of this is main-thread only.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class GameObject;
class Component;

// Base of everything the world owns. The life token expires when the object is deleted.
class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::string name;
  const std::shared_ptr<const int>& LifeToken() const { return life_; }

 private:
  std::shared_ptr<const int> life_;
};

// A weak reference to a world-owned object: `if (ref)` means "it still exists".
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p) {
    if (p) life_ = static_cast<const Object*>(p)->LifeToken();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(o.get()) {}

  T* get() const { return life_.expired() ? nullptr : ptr_; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }

 private:
  T* ptr_ = nullptr;
  std::weak_ptr<const int> life_;
};

// A component: behaviour attached to a GameObject, stepped by the frame loop.
class Component : public Object {
 public:
  Component();
  ~Component() override;

  GameObject* gameObject() const { return owner_; }

  // Lifecycle steps, called by the engine: Awake when added (on an active object), OnEnable
  // when it becomes active and enabled, Start before its first Update, Update once a frame,
  // OnDisable, OnDestroy.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update();
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationFocus(bool focus) {}
  virtual void OnApplicationPause(bool paused) {}
  virtual void OnApplicationQuit() {}

  // Disabling a component stops Update and messages; its tasks go on (deactivating the object
  // stops them).
  bool enabled() const { return enabled_; }
  void set_enabled(bool e);
  // Enabled and on an object that is active in the hierarchy.
  bool isActiveAndEnabled() const;

  // Starts a task owned by this component and runs it at once to its first suspension.
  TaskHandle StartCoroutine(detail::TaskBase task);
  void StopCoroutine(const TaskHandle& h);
  void StopAllCoroutines();

  // Whether Update runs (on by default for components that override it). A component with
  // nothing to do switches it off and back on when work arrives, so an idle frame loop can sleep.
  void SetWantsUpdate(bool on) { hasUpdate_ = on; }
  // Asked by the frame loop (main thread) before each Update and when deciding whether it may
  // sleep. A component whose work arrives from other threads overrides it to look at that work.
  virtual bool wantsUpdate() const { return hasUpdate_; }

  // Fills another object's callback slot with `fn` bound to this component's life (see
  // engine/event.h); ReleaseSlot in OnDestroy empties it if it still holds this component's.
  template <class Slot, class F>
  void BindSlot(Slot& slot, F fn) {
    engine::BindSlot(slot, Life(LifeToken()), std::move(fn));
  }
  template <class Slot>
  void ReleaseSlot(Slot& slot) {
    engine::ReleaseSlot(slot, Life(LifeToken()));
  }

  // Named messages (SendMessage): a component registers the names it answers, one handler per
  // name. A text handler gets a text argument ("" when none was sent); a handler without a
  // parameter answers whatever was sent; OnMessageOf<T> takes an argument of exactly type T
  // (an object, an array of colliders, ...). A handler whose type does not match what was sent
  // is skipped with a warning.
  void OnMessage(const std::string& message, std::function<void(const std::string&)> handler);
  void OnMessage(const std::string& message, std::function<void()> handler);
  template <class T>
  void OnMessageOf(const std::string& message, std::function<void(const T&)> handler) {
    messages_[message] = {
        &typeid(T), [h = std::move(handler)](const std::any& v) { h(*std::any_cast<T>(&v)); }};
  }

 private:
  friend class GameObject;
  friend class World;
  friend class Engine;
  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable delivered and OnDisable not yet
  bool hasUpdate_ = true;       // cleared when the base Update runs: the loop may then idle
  bool destroyed_ = false;
  struct MessageHandler {
    const std::type_info* type = nullptr;  // null: takes no argument
    std::function<void(const std::any&)> call;
  };
  std::map<std::string, MessageHandler> messages_;
  std::vector<TaskHandle> tasks_;
};

// A scene object: a name, an active flag, a parent, children and components.
class GameObject : public Object {
 public:
  // Creates an active root object in the current scene.
  static GameObject* Create(const std::string& name = "GameObject");
  // The first active object with this name (a "a/b" path walks children), or null.
  static GameObject* Find(const std::string& name);
  // Builds a registered template (see Templates), or a copy of an object built from one (it is
  // rebuilt from its template and made active). Returns null, with an error, otherwise.
  static GameObject* Instantiate(const GameObject* original, GameObject* parent = nullptr);
  static GameObject* Instantiate(const std::string& templateName, GameObject* parent = nullptr);
  const std::string& templateName() const { return templateName_; }

  template <class T, class... A>
  T* AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed_) return t;
    return nullptr;
  }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (auto* t = GetComponent<T>()) return t;
    for (GameObject* ch : children_)
      if (includeInactive || ch->activeSelf())
        if (auto* t = ch->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed_) out.push_back(t);
    return out;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  void SetActive(bool active);
  bool activeSelf() const { return active_; }
  bool activeInHierarchy() const;

  GameObject* parent() const { return parent_; }
  // Moves this object under `parent` (null: a root), at the end of its children.
  void SetParent(GameObject* parent);
  const std::vector<GameObject*>& children() const { return children_; }
  GameObject* FindChild(const std::string& name) const;  // direct child, or "a/b" path
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsLastSibling();
  void SetAsFirstSibling();

  // Every live component that registered `message` gets it, in component order; none answering
  // is no error. The argument is nothing, a text, or any other value (see
  // Component::OnMessageOf); it is handed over for the length of the call.
  void SendMessage(const std::string& message);
  void SendMessage(const std::string& message, const std::string& arg);
  template <class T>
  requires(!std::is_convertible_v<const T&, std::string>) void SendMessage(
      const std::string& message, T value) {
    SendMessageValue(message, std::any(std::move(value)));
  }
  void SendMessageValue(const std::string& message, const std::any& value);

  // Compared by CompareTag and Camera::main ("MainCamera").
  std::string tag = "Untagged";
  bool CompareTag(const std::string& t) const { return tag == t; }
  // 0..31, for layer masks (2D overlap queries).
  int layer = 0;

  const std::string& scene() const { return scene_; }
  bool destroyed() const { return destroyed_; }

 private:
  friend class World;
  friend class Component;
  friend class SceneManager;
  friend class Templates;
  friend void DontDestroyOnLoad(GameObject*);
  GameObject() = default;
  void Attach(std::unique_ptr<Component> c);
  void PropagateActive(bool wasActive);

  bool active_ = true;
  bool destroyed_ = false;
  bool keep_ = false;  // DontDestroyOnLoad
  std::string templateName_;
  std::string scene_;
  GameObject* parent_ = nullptr;
  std::vector<GameObject*> children_;
  std::vector<std::unique_ptr<Component>> components_;
};

// Destroys an object (and its children) or a component at the end of the current frame.
void Destroy(GameObject* obj);
void Destroy(Component* c);
// Destroys at once. REQUIRES: not called from inside the object's own component callbacks
// unless the caller no longer touches it.
void DestroyImmediate(GameObject* obj);
// Keeps a root object (and its children) across single scene loads.
void DontDestroyOnLoad(GameObject* obj);

// The set of live objects. Static state of other modules registers a reset here, so every test
// starts from nothing.
class World {
 public:
  static std::vector<GameObject*> Roots();
  static std::vector<GameObject*> All();
  // Destroys every object at once and runs the reset hooks (tests and program shutdown).
  static void Reset();
  static void OnReset(std::function<void()> hook);

  // Engine internals.
  static void AddRoot(GameObject* obj);
  static void MarkForDestroy(GameObject* obj);
  static void DestroyNow(GameObject* root);
  static void DetachCallbacks(Component* c);
  static void FlushDestroyed();
  static bool HasPendingDestroy();
  static std::vector<Component*> LiveComponents();
};

// Templates: prefab-like objects registered in code and copied with Instantiate. A template is
// a builder that creates its object tree. Registrations survive World::Reset.
using TemplateBuilder = std::function<GameObject*()>;
class Templates {
 public:
  static void Register(const std::string& name, TemplateBuilder build);
  static bool Has(const std::string& name);
  static GameObject* Build(const std::string& name);
};

enum class LoadSceneMode { Single, Additive };

struct Scene {
  std::string name;
  bool IsValid() const { return !name.empty(); }
};

class SceneManager {
 public:
  // A scene is a named builder that creates its objects.
  static void Register(const std::string& name, std::function<void()> build);
  // Loads at the start of the next frame: Single destroys every object not kept with
  // DontDestroyOnLoad first; then the builder runs and sceneLoaded is raised.
  static void LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
  static Scene GetActiveScene();
  static Event<Scene, LoadSceneMode> sceneLoaded;

  // Engine internal: runs queued loads. Returns true if anything was loaded.
  static bool ProcessPending();
  static bool HasPending();
  static void ClearPending();
};

}  // namespace sprout::engine

SPROUT_API_END
