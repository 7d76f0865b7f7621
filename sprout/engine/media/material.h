// Material: how a renderer draws, reduced to what code sets on it here: named texture properties
// ("_MainTex" is the main texture) and a colour. Nothing is drawn; renderers and UI graphics hold
// a material (std::shared_ptr, shared like a texture) and code swaps its textures.
// Main thread only, like the components that hold it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Material {
 public:
  static constexpr const char* kMainTex = "_MainTex";

  Material() = default;
  explicit Material(std::string shaderName) : shader(std::move(shaderName)) {}
  // A copy with the same shader, textures and colour; changing one leaves the other alone.
  Material(const Material&) = default;
  Material& operator=(const Material&) = default;

  std::string name;
  std::string shader = "UI/Default";
  Color color = Color::white;

  // A null texture keeps the property, empty (a property that was set and cleared still exists).
  void SetTexture(const std::string& property, std::shared_ptr<Texture2D> texture) {
    textures_[property] = std::move(texture);
  }
  // Null for a property that was never set.
  std::shared_ptr<Texture2D> GetTexture(const std::string& property) const {
    auto it = textures_.find(property);
    return it == textures_.end() ? nullptr : it->second;
  }
  bool HasProperty(const std::string& property) const { return textures_.count(property) > 0; }

  std::shared_ptr<Texture2D> mainTexture() const { return GetTexture(kMainTex); }
  void set_mainTexture(std::shared_ptr<Texture2D> t) { SetTexture(kMainTex, std::move(t)); }

 private:
  std::map<std::string, std::shared_ptr<Texture2D>> textures_;
};

}  // namespace sprout::engine

SPROUT_API_END
