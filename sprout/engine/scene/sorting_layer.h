// Sorting layers: named drawing layers, drawn in the order they were added ("Default" first).
//
// A canvas names its layer by id; hit tests (and drawing) order canvases by layer value, then by
// their sorting order. Layers are a project setting that programs add at start; World::Reset
// goes back to "Default" alone. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class SortingLayer {
 public:
  int id = 0;
  std::string name;
  int value = 0;  // drawing position: higher is drawn later (on top)

  // Adds a layer above the others and returns its id; a name that exists returns its id.
  static int Add(const std::string& name);
  static const std::vector<SortingLayer>& layers();
  // The id of a named layer, or 0 ("Default") when there is none.
  static int NameToID(const std::string& name);
  // The name of a layer id, or "" when there is none.
  static std::string IDToName(int id);
  static bool IsValid(int id);
  // The drawing position of a layer id (0 for an unknown id).
  static int GetLayerValueFromID(int id);
};

}  // namespace sprout::engine

SPROUT_API_END
