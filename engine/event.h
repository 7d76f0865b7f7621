// Callback slots and multicast events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

// Calls a callback slot through a copy, so the callback may clear or replace its own slot
// while it runs. An empty slot is no error.
template <class F, class... Args>
void Invoke(const F& slot, Args&&... args) {
  if (!slot) return;
  F copy = slot;
  copy(std::forward<Args>(args)...);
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
    subs_.push_back({id, std::make_shared<Handler>(std::move(h))});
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
      (*s.handler)(args...);
    }
  }
  void operator()(Args... args) const { Invoke(args...); }

 private:
  struct Sub {
    Id id;
    std::shared_ptr<Handler> handler;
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

}  // namespace engine
