// Callback slots and multicast events.
//
// Lifetime rule: a callback that a component hands to an object that outlives it (a singleton
// service's slot, a static event) is bound to the component's life. Fill the slot through
// BindSlot (or Component::BindSlot) and subscribe through Subscribe(life, handler): once the
// receiver is destroyed the callback does nothing and clears itself, so the longer-lived object
// can never call into freed memory. A component that fills another object's slots also clears
// them in OnDestroy, so nothing of it is left behind for a later caller to find.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// Calls a callback slot through a copy, so the callback may clear or replace its own slot
// while it runs. An empty slot is no error.
template <class F, class... Args>
void Invoke(const F& slot, Args&&... args) {
  if (!slot) return;
  F copy = slot;
  copy(std::forward<Args>(args)...);
}

// A receiver's life: expires when the receiver is destroyed (Object::LifeToken()).
using Life = std::weak_ptr<const int>;

namespace detail {
template <class Fn>
struct LifeBound;
template <class R, class... A>
struct LifeBound<std::function<R(A...)>> {
  std::function<R(A...)>* slot;  // the slot that holds this callback, cleared once dead
  Life life;
  std::shared_ptr<std::function<R(A...)>> fn;
  R operator()(A... args) const {
    if (life.expired()) {
      // Clear the slot only while it still holds this very callback (Invoke calls a copy, so
      // clearing here is safe); then the callback's captures go with it.
      if (slot && *slot) {
        if (auto* mine = slot->template target<LifeBound>(); mine && mine->fn == fn)
          *slot = nullptr;
      }
      if constexpr (!std::is_void_v<R>)
        return R{};
      else
        return;
    }
    return (*fn)(std::forward<A>(args)...);
  }
};
}  // namespace detail

// Fills `slot` with `fn` bound to `life`: after the receiver is destroyed, calling the slot does
// nothing (returns a default value) and empties the slot. REQUIRES: `slot` lives as long as the
// callback stored in it (it is a member of the object that will call it).
template <class R, class... A, class F>
void BindSlot(std::function<R(A...)>& slot, Life life, F fn) {
  slot = detail::LifeBound<std::function<R(A...)>>{
      &slot, std::move(life), std::make_shared<std::function<R(A...)>>(std::move(fn))};
}

// Empties `slot` when it holds a callback bound to `life` (a receiver's OnDestroy uses this, so
// it clears what it filled and leaves alone what someone else put there since).
template <class R, class... A>
void ReleaseSlot(std::function<R(A...)>& slot, const Life& life) {
  auto* mine = slot ? slot.template target<detail::LifeBound<std::function<R(A...)>>>() : nullptr;
  if (mine && !mine->life.owner_before(life) && !life.owner_before(mine->life)) slot = nullptr;
}

// A callback bound to `life` without a slot to clear: does nothing once the receiver is gone.
template <class R, class... A, class F>
std::function<R(A...)> Bound(Life life, F fn) {
  return detail::LifeBound<std::function<R(A...)>>{
      nullptr, std::move(life), std::make_shared<std::function<R(A...)>>(std::move(fn))};
}

// Bound(life, fn), or an empty function when `fn` is empty, so an optional callback stays optional.
template <class R, class... A>
std::function<R(A...)> BoundIfSet(Life life, std::function<R(A...)> fn) {
  if (!fn) return nullptr;
  return Bound<R, A...>(std::move(life), std::move(fn));
}

// A multicast event. Subscribers are called in subscription order over a snapshot taken when
// the event is raised, so a subscriber may subscribe or unsubscribe (itself or others) safely.
// Raising, subscribing and unsubscribing may happen on different threads; the subscribers run on
// the thread that raises the event.
template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using Id = std::uint64_t;

  Id Subscribe(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    Id id = ++next_;
    subs_.push_back({id, std::make_shared<Handler>(std::move(h)), {}, false});
    return id;
  }
  // Subscribes for as long as `life` lasts: the subscription is dropped, uncalled, the first
  // time the event is raised after the receiver was destroyed.
  Id Subscribe(Life life, Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    Id id = ++next_;
    subs_.push_back({id, std::make_shared<Handler>(std::move(h)), std::move(life), true});
    return id;
  }
  Id operator+=(Handler h) { return Subscribe(std::move(h)); }
  void Unsubscribe(Id id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(subs_, [id](const Sub& s) { return s.id == id; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    subs_.clear();
  }
  bool Empty() const {
    std::lock_guard<std::mutex> lock(mu_);
    return subs_.empty();
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return subs_.size();
  }

  void Invoke(Args... args) const {
    std::vector<Sub> snapshot;
    {
      std::lock_guard<std::mutex> lock(mu_);
      snapshot = subs_;
    }
    for (const Sub& s : snapshot) {
      // A subscriber removed by an earlier one in this round is not called.
      if (!StillSubscribed(s.id)) continue;
      if (s.bound && s.life.expired()) {
        const_cast<Event*>(this)->Unsubscribe(s.id);
        continue;
      }
      (*s.handler)(args...);
    }
  }
  void operator()(Args... args) const { Invoke(args...); }

 private:
  struct Sub {
    Id id;
    std::shared_ptr<Handler> handler;
    Life life;
    bool bound = false;
  };
  bool StillSubscribed(Id id) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Sub& s : subs_)
      if (s.id == id) return true;
    return false;
  }
  mutable std::mutex mu_;
  std::vector<Sub> subs_;
  Id next_ = 0;
};

}  // namespace sprout::engine

SPROUT_API_END
