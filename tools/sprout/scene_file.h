// Scene files for `sprout ui`: a JSON description of a UI scene (objects, their rect transforms
// and components with their settings) and, optionally, the pointer script to replay on it. The
// format is in docs/ui_scenes.md. Reading a file checks everything that can be wrong with it
// (keys, types, ranges, names it refers to, texture files) before a world is touched, so a bad
// file is refused with the JSON path of the fault and nothing runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sprout/engine/core/math.h"
#include "sprout/engine/media/texture.h"
#include "sprout/ui/ui_drag.h"
#include "tools/sprout/ui_command.h"

namespace sprout::tools::ui {

// Limits on a scene file: it is read whole, and so is every texture it names.
inline constexpr std::size_t kMaxSceneBytes = 1 << 20;
inline constexpr std::size_t kMaxObjects = 500;
inline constexpr std::size_t kMaxComponents = 16;  // on one object
inline constexpr int kMaxNesting = 16;             // children within children
inline constexpr std::uintmax_t kMaxTextureBytes = 8 << 20;
// Names of the objects every scene starts with (see BuildStage); file objects may not take them.
inline constexpr const char* kStageNames[] = {"EventSystem", "Main Camera", "Canvas", "Table"};

struct ImageSpec {
  engine::Color color = engine::Color::white;
  std::shared_ptr<engine::Texture2D> texture;  // decoded from the file; null: a plain colour
  bool raycastTarget = true;
};

struct TextSpec {
  std::string text;
  int fontSize = 28;
  engine::Color color = engine::Color::white;
  bool raycastTarget = false;
};

struct ColliderSpec {
  bool circle = false;
  engine::Vector2 size{100, 100};  // box
  float radius = 50;               // circle
  engine::Vector2 offset;
  bool isTrigger = false;
};

struct DragSpec {
  // The settings written in the file, each put onto the component as it is added.
  std::vector<std::function<void(UIDrag&)>> settings;
  std::string dragTarget;  // object names; "": the component's defaults
  std::string triggerPos;
  // Answers of the validity check, one each time it is asked, the last repeated; empty: none.
  std::vector<bool> validCheck;
};

// A collider's object that answers a drop: the dropped element's return effect is changed.
struct DropTargetSpec {
  std::optional<DragBackEffect> setsBackEffect;
};

struct ButtonSpec {
  enum class Action { None, LoadPictures, ClearPictures };
  Action action = Action::None;
  std::string target;  // the object whose pictures the action loads or clears
};

struct ButtonScaleSpec {
  float changeScale = 0.14f;
  float during = 0.5f;
};

struct PointerListenerSpec {};

struct PictureSpec {
  std::string url;  // relative to the scene's folder
  std::string frame;
  bool autoLoad = true;
  bool autoSize = false;
};

using ComponentSpec = std::variant<ImageSpec, TextSpec, ColliderSpec, DragSpec, DropTargetSpec,
                                   ButtonSpec, ButtonScaleSpec, PointerListenerSpec, PictureSpec>;

struct ObjectSpec {
  std::string name;
  std::string parent;  // top-level objects: a stage object or an earlier object
  bool active = true;
  int layer = 0;
  engine::Vector2 position, size{100, 100};
  engine::Vector2 anchorMin{0.5f, 0.5f}, anchorMax{0.5f, 0.5f}, pivot{0.5f, 0.5f};
  engine::Vector3 rotation;  // Euler degrees
  engine::Vector3 scale = engine::Vector3::one;
  std::vector<ComponentSpec> components;
  std::vector<ObjectSpec> children;
};

// Objects whose transform (and fade, when they have a canvas group) is written to the transcript
// every `every` frames, so animations show between events.
struct WatchSpec {
  std::vector<std::string> objects;
  int every = 0;  // 0: none
};

struct SceneFile {
  std::string description;
  std::filesystem::path folder;  // the package root of its pictures
  std::vector<std::pair<int, std::string>> layers;
  std::vector<ObjectSpec> objects;
  WatchSpec watch;
  bool hasSteps = false;
  Script script;
};

// Reads a scene document whose relative files lie in `folder`. False with "path: reason" (the
// JSON path of the fault) on bad input.
bool ParseSceneFile(std::string_view json, const std::filesystem::path& folder, SceneFile* out,
                    std::string* error);
// Reads the file (capped at kMaxSceneBytes) and parses it with its own folder.
bool LoadSceneFile(const std::filesystem::path& file, SceneFile* out, std::string* error);

// Reads a whole file of at most `cap` bytes; false with a reason naming the file.
bool ReadCapped(const std::filesystem::path& file, std::uintmax_t cap, std::string* out,
                std::string* error);

// Whether `scene` is a file path (it has a '/' or ends in .json) rather than a sample name.
bool IsScenePath(const std::string& scene);
// The sample scenes shipped with the program: ui/<name>.json in its data folder.
std::optional<std::filesystem::path> SampleFolder();
std::vector<SceneInfo> SampleScenes();

}  // namespace sprout::tools::ui
