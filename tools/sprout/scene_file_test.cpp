/*
 * Feeds JSON documents to the scene reader and checks either the message it refuses them with or
 * the values it hands back. The fixture parses against a `scene` folder inside the test's own
 * root, so files placed directly in the root count as outside the scene. Three tests cover
 * refusals: faults matched to their JSON path, size caps, and file paths that leave the folder.
 * The last one follows a full document into its specs and then onto a live drag component.
 */
#include "tools/sprout/scene_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

namespace fs = std::filesystem;

namespace sprout::tools::ui {
namespace {

class SceneFileTest : public engine::testing::EngineTest {
 protected:
  // Only the dimensions are chosen; the pixels stay as the texture starts out. The path test
  // compares the bytes of two calls with the same size, so the encoding has to be repeatable.
  static std::string Png(int w, int h) {
    engine::Texture2D tex(w, h, engine::TextureFormat::RGBA32, false);
    return engine::EncodeToPNG(tex);
  }
  bool Parse(const std::string& json, SceneFile* out, std::string* error) {
    return ParseSceneFile(json, root / "scene", out, error);
  }
};

// An object with one component, the way most faults are shown.
std::string WithComponent(const std::string& component) {
  // The text is pasted in as it stands, without quoting or checks. That lets a caller pass a
  // non-object such as `7`, or several components joined by commas, and a lone component's faults
  // are reported under `objects[0].components[0]`.
  return R"({"objects": [{"name": "A", "components": [)" + component + "]}]}";
}

TEST_F(SceneFileTest, EveryFaultIsNamedByItsPath) {
  // This file has to exist with undecodable content: its case expects "cannot decode", while
  // `missing.png` in the case before stops earlier at "cannot read".
  WriteFile(root / "scene", "not-an-image.png", "hello");
  struct Case {
    std::string json;
    // A part of the expected message, looked up with `find`. Long lists of known keys or values
    // can therefore be cut short here and may grow at the end without breaking the case.
    std::string error;
  };
  // Keep a new case down to one fault, or the message depends on which check runs first. The
  // "jump" button, for example, names the valid target "A" so that only its action is wrong.
  // Script faults count in two ways: "step 1" in the message text is the same entry as `steps[0]`
  // in a path. The final case is 1048577 blanks, which is not valid JSON either, so "larger than"
  // shows that size is checked before parsing.
  const Case cases[] = {
      {"{", "not valid JSON"},
      {"[]", "the scene: must be an object"},
      {"{}", "the scene: must have \"objects\""},
      {R"({"objects": [], "colour": 1})", "colour: unknown key (known: description, layers"},
      {R"({"objects": 3})", "objects: must be an array"},
      {R"({"objects": [{}]})", "objects[0]: must have a \"name\""},
      {R"({"objects": [{"name": ""}]})", "objects[0].name: must not be empty"},
      {R"({"objects": [{"name": "A", "colour": [1, 0, 0]}]})", "objects[0].colour: unknown key"},
      {R"({"objects": [{"name": "A", "active": "yes"}]})",
       "objects[0].active: must be true or false"},
      {R"({"objects": [{"name": "A"}, {"name": "A"}]})",
       "objects[1].name: the name \"A\" is taken"},
      {R"({"objects": [{"name": "Canvas"}]})", "objects[0].name: the name \"Canvas\" is taken"},
      {R"({"objects": [{"name": "A", "parent": "B"}, {"name": "B"}]})",
       "objects[0].parent: no object named \"B\" before this one"},
      {R"({"objects": [{"name": "A", "children": [{"name": "B", "parent": "Table"}]}]})",
       "objects[0].children[0].parent: a child's parent is the object it is listed in"},
      {R"({"objects": [{"name": "A", "position": [1]}]})",
       "objects[0].position: must be an array of 2 numbers"},
      {R"({"objects": [{"name": "A", "size": [10, -1]}]})",
       "objects[0].size[1]: must be a number from 0 to 100000"},
      {R"({"objects": [{"name": "A", "rotation": [0, 0]}]})",
       "objects[0].rotation: must be an array of 3 numbers"},
      {R"({"objects": [{"name": "A", "scale": [1]}]})",
       "objects[0].scale: must be an array of 2 to 3 numbers"},
      {R"({"objects": [{"name": "A", "anchorMin": [0, 2]}]})",
       "objects[0].anchorMin[1]: must be a number from 0 to 1"},
      {R"({"objects": [{"name": "A", "layer": "Water2"}]})",
       "objects[0].layer: unknown layer \"Water2\""},
      {R"({"objects": [{"name": "A", "layer": 32}]})",
       "objects[0].layer: must be a number from 0 to 31"},
      {R"({"layers": {"Low": 3}, "objects": []})", "layers.Low: must be a number from 8 to 31"},
      {R"({"layers": {"Half": 8.5}, "objects": []})", "layers.Half: must be a whole number"},
      {WithComponent("7"), "objects[0].components[0]: must be an object with a \"type\""},
      {WithComponent(R"({"type": "sprite"})"),
       "objects[0].components[0].type: unknown value \"sprite\" (one of image, text"},
      {WithComponent(R"({"type": "image", "color": [2, 0, 0]})"),
       "objects[0].components[0].color[0]: must be a number from 0 to 1"},
      {WithComponent(R"({"type": "image", "color": [1, 0]})"),
       "objects[0].components[0].color: must be an array of 3 to 4 numbers"},
      {WithComponent(R"({"type": "circleCollider", "size": [1, 1]})"),
       "objects[0].components[0].size: unknown key (known: type, radius, offset, isTrigger)"},
      {WithComponent(R"({"type": "boxCollider", "radius": 3})"),
       "objects[0].components[0].radius: unknown key"},
      {WithComponent(R"({"type": "drag", "backEffect": "Fade"})"),
       "objects[0].components[0].backEffect: unknown value \"Fade\" (one of None, Immediately"},
      {WithComponent(R"({"type": "drag", "backEffect": 5})"),
       "objects[0].components[0].backEffect: must be one of None, Immediately"},
      {WithComponent(R"({"type": "drag", "triggerType": "Square"})"),
       "objects[0].components[0].triggerType: unknown value \"Square\""},
      {WithComponent(R"({"type": "drag", "tweenEase": "Wobbly"})"),
       "objects[0].components[0].tweenEase: unknown value \"Wobbly\""},
      {WithComponent(R"({"type": "drag", "backDuring": -1})"),
       "objects[0].components[0].backDuring: must be a number from 0 to 60"},
      {WithComponent(R"({"type": "drag", "dragOnPointerDown": 1})"),
       "objects[0].components[0].dragOnPointerDown: must be true or false"},
      {WithComponent(R"({"type": "drag", "dragTarget": "Ghost"})"),
       "objects[0].components[0].dragTarget: no object named \"Ghost\" in the scene"},
      {WithComponent(R"({"type": "drag", "rayCastMask": ["Nowhere"]})"),
       "objects[0].components[0].rayCastMask[0]: unknown layer \"Nowhere\""},
      {WithComponent(R"({"type": "drag", "validCheck": []})"),
       "objects[0].components[0].validCheck: must have at least one answer"},
      {WithComponent(R"({"type": "drag", "validCheck": [1]})"),
       "objects[0].components[0].validCheck[0]: must be true or false"},
      {WithComponent(R"({"type": "drag", "drag": true})"),
       "objects[0].components[0].drag: unknown key"},
      {WithComponent(R"({"type": "dropTarget", "setsBackEffect": "Away"})"),
       "objects[0].components[0].setsBackEffect: unknown value \"Away\""},
      {WithComponent(R"({"type": "button", "action": "loadPictures"})"),
       "objects[0].components[0]: the action needs a \"target\" object"},
      {WithComponent(R"({"type": "button", "action": "jump", "target": "A"})"),
       "objects[0].components[0].action: unknown value \"jump\""},
      {WithComponent(R"({"type": "buttonScale", "during": 61})"),
       "objects[0].components[0].during: must be a number from 0 to 60"},
      {WithComponent(R"({"type": "pointerListener", "onClick": 1})"),
       "objects[0].components[0].onClick: unknown key (known: type)"},
      {WithComponent(R"({"type": "picture"})"), "objects[0].components[0]: must have a \"url\""},
      {WithComponent(R"({"type": "picture", "url": "../up.png"})"),
       "objects[0].components[0].url: must be a path inside the scene's folder"},
      {WithComponent(R"({"type": "text", "fontSize": 0})"),
       "objects[0].components[0].fontSize: must be a number from 1 to 512"},
      {WithComponent(R"({"type": "image", "texture": "missing.png"})"),
       "objects[0].components[0].texture: cannot read"},
      {WithComponent(R"({"type": "image", "texture": "not-an-image.png"})"),
       "objects[0].components[0].texture: cannot decode"},
      {R"({"objects": [], "watch": {"objects": ["Ghost"], "every": 5}})",
       "watch.objects[0]: no object named \"Ghost\""},
      {R"({"objects": [{"name": "A"}], "watch": {"objects": ["A"], "every": 0}})",
       "watch.every: must be a number from 1 to 100000"},
      {R"({"objects": [], "watch": {"objects": []}})",
       "watch: must have \"objects\" and \"every\""},
      {R"({"objects": [], "steps": [{"frame": 1, "action": "tap"}]})",
       "steps: step 1: \"action\" must be"},
      {R"({"objects": [], "steps": [{"frame": 1, "action": "focus_lost", "z": 1}]})",
       "steps[0].z: unknown key (known: frame, action, x, y, pointer)"},
      {R"({"objects": [], "steps": [], "frames": 0})", "steps: \"frames\" must be"},
      {std::string(kMaxSceneBytes + 1, ' '), "larger than"},
  };
  for (const Case& c : cases) {
    // Cut to 120 characters because the oversized case would otherwise put a megabyte of blanks
    // into the failure output.
    SCOPED_TRACE(c.json.substr(0, 120));
    // A fresh scene and error for each case, so a message left from the previous one cannot
    // satisfy the search.
    SceneFile scene;
    std::string error;
    EXPECT_FALSE(Parse(c.json, &scene, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The parses share one scene and one error string. The expected messages all differ, so stale text
// from an earlier refusal cannot pass for a later one.
TEST_F(SceneFileTest, SizesHaveCaps) {
  SceneFile scene;
  std::string error;
  // Children within children, one level too deep.
  std::string deep = R"({"name": "N17"})";
  // Builds from the inside out: N17 is wrapped by N16, then N15, and so on until N1 is the
  // outermost. That makes 17 levels against a limit of 16.
  for (int i = 16; i >= 1; --i)
    deep = R"({"name": "N)" + std::to_string(i) + R"(", "children": [)" + deep + "]}";
  EXPECT_FALSE(Parse(R"({"objects": [)" + deep + "]}", &scene, &error));
  EXPECT_NE(error.find("children[0]: is nested more than 16 deep"), std::string::npos) << error;

  std::string many;
  // The `<=` gives 501 objects, O0 to O500, one over the cap for a single list. The comma goes
  // before every entry but the first.
  for (std::size_t i = 0; i <= kMaxObjects; ++i)
    many += std::string(i ? "," : "") + R"({"name": "O)" + std::to_string(i) + R"("})";
  EXPECT_FALSE(Parse(R"({"objects": [)" + many + "]}", &scene, &error));
  EXPECT_NE(error.find("objects: has more than 500 entries"), std::string::npos) << error;

  // The cap counts children too.
  std::string kids;
  // Exactly 500 children, K0 to K499, so the list itself is within its cap and only the parent P
  // makes 501 in all. The closing check cuts the text at the last `,{`, which drops K499 and
  // leaves 499 children plus P, exactly 500.
  for (std::size_t i = 0; i < kMaxObjects; ++i)
    kids += std::string(i ? "," : "") + R"({"name": "K)" + std::to_string(i) + R"("})";
  EXPECT_FALSE(
      Parse(R"({"objects": [{"name": "P", "children": [)" + kids + "]}]}", &scene, &error));
  EXPECT_NE(error.find("is one object too many (at most 500 in all)"), std::string::npos) << error;

  std::string components;
  // Seventeen components for a cap of 16. A pointer listener needs no key besides its type, so the
  // count is the only thing to object to.
  for (std::size_t i = 0; i <= kMaxComponents; ++i)
    components += std::string(i ? "," : "") + R"({"type": "pointerListener"})";
  EXPECT_FALSE(Parse(WithComponent(components), &scene, &error));
  EXPECT_NE(error.find("objects[0].components: has more than 16 entries"), std::string::npos)
      << error;

  // Exactly at the caps is fine.
  EXPECT_TRUE(Parse(
      R"({"objects": [{"name": "P", "children": [)" + kids.substr(0, kids.rfind(",{")) + "]}]}",
      &scene, &error))
      << error;
}

TEST_F(SceneFileTest, FilesStayInsideTheScenesFolder) {
  // Everything here lies inside the test's root; "outside" is the root, beside the scene folder.
  const fs::path scene = root / "scene";
  // A real, decodable image, so a refusal cannot be put down to a missing or broken file.
  WriteFile(root, "secret.png", Png(3, 3));
  WriteFile(scene, "pics/ok.png", Png(4, 2));
  // Both links have harmless names inside the scene folder; only resolving them shows where they
  // lead. `up` points at the root itself, which makes `up/secret.png` the file outside.
  fs::create_symlink(root / "secret.png", scene / "link.png");
  fs::create_directory_symlink(root, scene / "up");
  // The `..` entries need counting through: `pics/./../../secret.png` goes into `pics`, back to
  // the scene folder, then out to the root. `up/not-there-yet.png` names no existing file, yet it
  // must be refused for where it leads and not as unreadable.
  const char* hostile[] = {"../secret.png",
                           "pics/../../secret.png",
                           "link.png",
                           "up/secret.png",
                           "",
                           "./../secret.png",
                           "pics/./../../secret.png",
                           "up/not-there-yet.png"};
  std::string absolute = (root / "secret.png").string();
  std::vector<std::string> paths(std::begin(hostile), std::end(hostile));
  paths.push_back(absolute);
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    // Each string closes the type's quotes and opens the next key, so the first yields `{"type":
    // "image", "texture": ...}`. Both kinds are tried because each takes a path under a key of its
    // own.
    for (const char* kind : {"image\", \"texture", "picture\", \"url"}) {
      SceneFile out;
      std::string error;
      // `dump` adds the quotes and escapes the path, so any characters in the absolute path still
      // give valid JSON.
      std::string json = WithComponent(std::string(R"({"type": ")") + kind + R"(": )" +
                                       nlohmann::json(p).dump() + "}");
      EXPECT_FALSE(Parse(json, &out, &error));
      // Either wording will do, but an error such as "cannot read" fails the test, since it would
      // mean the path had been accepted as lying inside.
      EXPECT_TRUE(error.find("must be a path inside the scene's folder") != std::string::npos ||
                  error.find("leads out of the scene's folder") != std::string::npos)
          << error;
    }
  }
  // The secret is still there, untouched, and a file inside is read and decoded.
  EXPECT_EQ(engine::ReadFile(root / "secret.png"), Png(3, 3));
  SceneFile ok;
  std::string error;
  ASSERT_TRUE(Parse(WithComponent(R"({"type": "image", "texture": "pics/ok.png"},
                                    {"type": "picture", "url": "pics/./ok.png"})"),
                    &ok, &error))
      << error;
  const auto& image = std::get<ImageSpec>(ok.objects[0].components[0]);
  // Must be an ASSERT: the next lines dereference the texture, which is null for a plain colour.
  ASSERT_TRUE(image.texture);
  EXPECT_EQ(image.texture->width, 4);
  EXPECT_EQ(image.texture->height, 2);
  // Written as `pics/./ok.png`, the url is stored with the `.` step removed.
  EXPECT_EQ(std::get<PictureSpec>(ok.objects[0].components[1]).url, "pics/ok.png");
}

TEST_F(SceneFileTest, SettingsArriveAsWritten) {
  SceneFile scene;
  std::string error;
  // `triggerPos` names B, a child listed after the component that refers to it. Such references
  // may point forward, unlike `parent`, which needs an earlier object.
  ASSERT_TRUE(Parse(R"({"description": "d", "layers": {"Goal": 9},
    "objects": [{"name": "A", "parent": "Table", "active": false, "layer": "Goal",
                 "position": [1, 2], "size": [3, 4], "rotation": 30, "scale": [1.5, 0.5],
                 "components": [
      {"type": "drag", "dragOnPointerDown": false, "triggerType": "Circle", "triggerRadius": 2,
       "backEffect": "FadeOutDestroy", "endDragBeforeBack": true, "validCheck": [false, true],
       "rayCastMask": ["Goal", 5], "tweenEase": "OutBack", "triggerPos": "B",
       "dragingParent": "", "onDropMethodName": "Dropped"},
      {"type": "circleCollider", "radius": 7}],
                 "children": [{"name": "B", "layer": 4}]}],
    "steps": [{"frame": 2, "action": "focus_lost"}]})",
                    &scene, &error))
      << error;
  EXPECT_EQ(scene.description, "d");
  ASSERT_EQ(scene.layers.size(), 1u);
  // The file maps name to number, while the spec holds the number first.
  EXPECT_EQ(scene.layers[0], std::make_pair(9, std::string("Goal")));
  const ObjectSpec& a = scene.objects.at(0);
  EXPECT_EQ(a.parent, "Table");
  EXPECT_FALSE(a.active);
  EXPECT_EQ(a.layer, 9);
  // A single number for rotation is the angle about z; a two-number scale, checked next, gets 1
  // for z.
  EXPECT_EQ(a.rotation, engine::Vector3(0, 0, 30));
  EXPECT_EQ(a.scale, engine::Vector3(1.5f, 0.5f, 1));
  const auto& spec = std::get<DragSpec>(a.components.at(0));
  EXPECT_EQ(spec.validCheck, (std::vector<bool>{false, true}));
  EXPECT_EQ(spec.triggerPos, "B");
  // Put onto a component, the settings written change its fields; the others keep its defaults.
  UIDrag* d = engine::GameObject::Create("D")->AddComponent<UIDrag>();
  // The settings are functions that write to a component, so their effect shows only once they are
  // run on a real one.
  for (const auto& apply : spec.settings) apply(*d);
  EXPECT_FALSE(d->dragOnPointerDown);
  EXPECT_EQ(d->triggerType, TriggerType::Circle);
  EXPECT_EQ(d->triggerRadius, 2);
  EXPECT_EQ(d->backEffect, DragBackEffect::FadeOutDestroy);
  EXPECT_TRUE(d->endDragBeforeBack);
  // The mask has one bit per layer, and names and numbers can be mixed: "Goal" is layer 9 and
  // gives 512, layer 5 gives 32, together 544.
  EXPECT_EQ(int(d->rayCastMask), (1 << 9) | (1 << 5));
  EXPECT_EQ(d->tweenEase, engine::tween::Ease::OutBack);
  EXPECT_EQ(d->dragingParent, "");
  EXPECT_EQ(d->onDropMethodName, "Dropped");
  // Neither this key nor `backKeepTop` is in the JSON, so these two checks pin the component's own
  // defaults and need updating if those change.
  EXPECT_EQ(d->backDuring, 0.5f);
  EXPECT_TRUE(d->backKeepTop);
  const auto& c = std::get<ColliderSpec>(a.components.at(1));
  // Box and circle colliders share one spec type; this flag tells them apart.
  EXPECT_TRUE(c.circle);
  EXPECT_EQ(c.radius, 7);
  ASSERT_EQ(a.children.size(), 1u);
  // The child keeps the layer written for it and does not take 9 from A. Its `parent` stays empty
  // because its place in `children` already says whose it is.
  EXPECT_EQ(a.children[0].layer, 4);
  EXPECT_TRUE(a.children[0].parent.empty());
  EXPECT_TRUE(scene.hasSteps);
  // Without a "frames" key the script runs 120 frames past its last step, here 2 + 120 = 122.
  EXPECT_EQ(scene.script.frames, 2 + 120);
}

}  // namespace
}  // namespace sprout::tools::ui
