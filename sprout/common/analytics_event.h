// The analytics event record every subsystem reports through AnalyticsManager::SendEvent_v417:
// a name, text parameters in the order they were added, and whether the advertising layer
// relayed it (isSDK).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

// Text parameters of an event, kept in the order added. Setting a name that is already there
// replaces its value in place (a dictionary's indexer), so the order stays that of first use.
// An empty map and the null of the callers' API (nullptr) are the same: no parameters.
class EventParams {
 public:
  using Entry = std::pair<std::string, std::string>;

  EventParams() = default;
  EventParams(std::nullptr_t) {}
  EventParams(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) Set(e.first, e.second);
  }

  void Set(const std::string& name, std::string value) {
    for (Entry& e : entries_)
      if (e.first == name) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(name, std::move(value));
  }
  std::string& operator[](const std::string& name) {
    for (Entry& e : entries_)
      if (e.first == name) return e.second;
    return entries_.emplace_back(name, std::string()).second;
  }
  const std::string* Find(const std::string& name) const {
    for (const Entry& e : entries_)
      if (e.first == name) return &e.second;
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const EventParams& o) const { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;
};

// One event waiting for the analytics client.
struct eventStruct {
  std::string eventName;
  EventParams param;
  bool isSDK = false;

  eventStruct(std::string eventName, EventParams param, bool isSDK)
      : eventName(std::move(eventName)), param(std::move(param)), isSDK(isSDK) {}
};

}  // namespace sprout

SPROUT_API_END
