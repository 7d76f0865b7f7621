#include "sprout/engine/scene/sorting_layer.h"

#include <algorithm>

#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace {
std::vector<SortingLayer>& Layers() {
  static std::vector<SortingLayer> v{{0, "Default", 0}};
  return v;
}
const bool g_reset = [] {
  World::OnReset([] { Layers().assign({{0, "Default", 0}}); });
  return true;
}();
}  // namespace

int SortingLayer::Add(const std::string& name) {
  for (const SortingLayer& l : Layers())
    if (l.name == name) return l.id;
  int id = 0, value = 0;
  for (const SortingLayer& l : Layers()) {
    id = std::max(id, l.id);
    value = std::max(value, l.value);
  }
  Layers().push_back({id + 1, name, value + 1});
  return id + 1;
}

const std::vector<SortingLayer>& SortingLayer::layers() { return Layers(); }

int SortingLayer::NameToID(const std::string& name) {
  for (const SortingLayer& l : Layers())
    if (l.name == name) return l.id;
  return 0;
}

std::string SortingLayer::IDToName(int id) {
  for (const SortingLayer& l : Layers())
    if (l.id == id) return l.name;
  return "";
}

bool SortingLayer::IsValid(int id) {
  for (const SortingLayer& l : Layers())
    if (l.id == id) return true;
  return false;
}

int SortingLayer::GetLayerValueFromID(int id) {
  for (const SortingLayer& l : Layers())
    if (l.id == id) return l.value;
  return 0;
}

}  // namespace sprout::engine
