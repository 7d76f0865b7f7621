/*
 * Tests bundles from build to load: sources go into a folder, AssetBundleBuilder packs them, and
 * AssetBundle opens the result. Good input is checked for names, shared objects, reference counts,
 * dependency order and repeatable bytes. Bad input goes to the builder, to LoadFromMemory, to the
 * manifest parser and to LoadAsset, and must come back as false or null, with a reason where the
 * call can give one. ZipWriter makes the damaged bundles by hand, which gets past the builder's
 * own checks.
 */
#include "sprout/engine/media/asset_bundle.h"

#include <gtest/gtest.h>

#include "sprout/authoring/asset_bundle_builder.h"
#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

// The tests look only at the picture's size, so one value fills all the pixels.
std::string Png(int w, int h) {
  Texture2D t(w, h, TextureFormat::RGBA32, false);
  for (auto& p : t.pixels) p = 0x80;
  return EncodeToPNG(t);
}

// A silent mono 16-bit PCM file at 1000 samples a second, so 500 samples last the 0.5 seconds that
// the clip test expects.
std::string Wav(int samples) {
  auto put = [](std::string& s, std::uint32_t v, int n) {
    // Lowest byte first, as WAV wants it: 1000 in 4 bytes becomes E8 03 00 00.
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  std::string d(std::size_t(samples) * 2, '\0');
  std::string b = "RIFF";
  // The RIFF size leaves out its own first 8 bytes of the 44-byte header, hence 36. With 500
  // samples there are 1000 data bytes, which gives 1036.
  put(b, 36 + std::uint32_t(d.size()), 4);
  b += "WAVEfmt ";
  put(b, 16, 4);
  put(b, 1, 2);
  put(b, 1, 2);
  put(b, 1000, 4);
  // Bytes per second: 1000 samples of 2 bytes each. The next value is the size of one such sample.
  put(b, 2000, 4);
  put(b, 2, 2);
  put(b, 16, 2);
  b += "data";
  put(b, std::uint32_t(d.size()), 4);
  return b + d;
}

class AssetBundleTest : public testing::EngineTest {
 protected:
  fs::path src() { return root / "src"; }
  // The builder names the manifest bundle after this last folder, which is why the tests open
  // "mainapp" inside it.
  fs::path out() { return root / "out" / "mainapp"; }
  bool Build(std::string* error = nullptr,
             authoring::AssetBundleBuilder::Result* result = nullptr) {
    authoring::AssetBundleBuilder::Options o;
    o.log = [this](const std::string& l) { buildLog.push_back(l); };
    return authoring::AssetBundleBuilder::BuildFolder(src(), out(), o, result, error);
  }
  // Grows over all Build calls of a test; nothing clears it in between.
  std::vector<std::string> buildLog;
};

TEST_F(AssetBundleTest, FolderBundlesHoldTheirAssetsByName) {
  WriteFile(src(), "comm/ui/Title.png", Png(4, 2));
  WriteFile(src(), "comm/sfx/Button.wav", Wav(500));
  WriteFile(src(), "comm/data/levels.json", "{\"n\": 3}");
  // A hidden file must not become an asset: the name list below has three entries, not four.
  WriteFile(src(), "comm/.DS_Store", "junk");
  WriteFile(src(), "Room_UI/bg.jpg", EncodeToJPG(Texture2D(8, 8)));
  std::string error;
  authoring::AssetBundleBuilder::Result result;
  ASSERT_TRUE(Build(&error, &result)) << error;
  // Bundle names are put in lower case, so Room_UI gives room_ui.assetpk. Asset names keep their
  // case and lose their extension, as the list further down shows.
  EXPECT_EQ(result.bundles, (std::vector<std::string>{"comm.assetpk", "room_ui.assetpk"}));
  EXPECT_EQ(result.manifest, "mainapp");

  auto b = AssetBundle::LoadFromFile((out() / "comm.assetpk").string());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "comm.assetpk");
  EXPECT_EQ(b->GetAllAssetNames(),
            (std::vector<std::string>{"data/levels", "sfx/Button", "ui/Title"}));

  auto tex = b->LoadAsset<Texture2D>("ui/Title");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 4);
  EXPECT_EQ(tex->name, "Title");
  EXPECT_EQ(b->LoadAsset<Texture2D>("UI/TITLE"), tex);  // any case, same object
  auto sprite = b->LoadAsset<Sprite>("title");          // by its last segment
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->texture, tex);
  EXPECT_EQ(sprite->rect, Rect(0, 0, 4, 2));
  auto clip = b->LoadAsset<AudioClip>("Button");
  ASSERT_TRUE(clip);
  EXPECT_FLOAT_EQ(clip->length(), 0.5f);
  auto text = b->LoadAsset<TextAsset>("levels");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "{\"n\": 3}");
  EXPECT_FALSE(b->LoadAsset<AudioClip>("ui/Title"));  // wrong type
  EXPECT_FALSE(b->LoadAsset<Texture2D>("missing"));

  b->Unload(true);
  EXPECT_TRUE(b->isUnloaded());
  EXPECT_FALSE(b->LoadAsset<Texture2D>("ui/Title"));
  EXPECT_TRUE(b->GetAllAssetNames().empty());
  EXPECT_EQ(tex->width, 4);  // what was handed out lives with its holder
}

TEST_F(AssetBundleTest, ReleaseUnusedAssetsForgetsWhatOnlyTheBundleHolds) {
  auto title = WriteFile(src(), "Title.png", Png(4, 2));
  auto words = WriteFile(src(), "words.txt", "hello");
  auto bytes =
      authoring::AssetBundleBuilder::BuildBundle("comm", {{"ui/title", title}, {"words", words}});
  ASSERT_TRUE(bytes);
  {
    auto gone = AssetBundle::LoadFromMemory(*bytes);  // a bundle that no longer exists is skipped
    ASSERT_TRUE(gone && gone->LoadAsset<TextAsset>("words"));
  }
  auto b = AssetBundle::LoadFromMemory(*bytes);
  ASSERT_TRUE(b);
  // A weak_ptr is no holder, so once the returned temporary is gone the bundle alone owns the
  // text.
  std::weak_ptr<TextAsset> text = b->LoadAsset<TextAsset>("words");
  std::weak_ptr<Texture2D> texture = b->LoadAsset<Texture2D>("ui/title");
  auto sprite = b->LoadAsset<Sprite>("ui/title");
  ASSERT_TRUE(sprite && !text.expired() && !texture.expired());

  // Only the text has a single owner. The test holds the sprite, and the cached sprite holds the
  // texture besides the bundle. The count covers every living bundle, so a stray one with loose
  // assets would change it.
  EXPECT_EQ(AssetBundle::ReleaseUnusedAssets(), 1);
  EXPECT_TRUE(text.expired());
  EXPECT_FALSE(texture.expired());  // the held sprite's
  EXPECT_EQ(b->LoadAsset<Sprite>("ui/title"), sprite);
  auto again = b->LoadAsset<TextAsset>("words");  // decoded afresh
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "hello");

  sprite.reset();
  again.reset();
  // The text and the sprite go in the first pass. That leaves the texture with one owner, so it
  // goes in the second.
  EXPECT_EQ(AssetBundle::ReleaseUnusedAssets(), 3);
  EXPECT_TRUE(texture.expired());
  // An unloaded bundle's leftovers go too; the objects a caller holds never do.
  auto held = b->LoadAsset<Texture2D>("ui/title");
  b->Unload(false);
  // The texture has two owners here, `held` and the cache, which Unload(false) leaves filled.
  // Dropping `held` below leaves one, and the next call lets it go.
  EXPECT_EQ(AssetBundle::ReleaseUnusedAssets(), 0);
  EXPECT_EQ(held->width, 4);
  held.reset();
  EXPECT_EQ(AssetBundle::ReleaseUnusedAssets(), 1);
}

TEST_F(AssetBundleTest, ManifestListsAllDependenciesDependenciesFirst) {
  WriteFile(src(), "comm/a.txt", "a");
  WriteFile(src(), "ui/b.txt", "b");
  WriteFile(src(), "room3_bgm/c.txt", "c");
  // A group can list a folder or a single file. The group "UI" is matched by the dependency name
  // "ui", and "shared" belongs to no group, which brings the warning checked below.
  WriteFile(src(), "bundles.json",
            R"({"groups": {"comm": ["comm"], "UI": ["ui"], "room3_bgm": ["room3_bgm/c.txt"]},
    "dependencies": {"room3_bgm": ["ui", "shared"], "ui": ["comm"]}})");
  std::string error;
  ASSERT_TRUE(Build(&error)) << error;
  // A dependency built elsewhere (the main app's common bundle may stand in) is only a warning.
  EXPECT_TRUE(std::any_of(buildLog.begin(), buildLog.end(), [](const std::string& l) {
    // rfind from position 0 can only match at the start, so this asks whether the line begins with
    // "warning:".
    return l.rfind("warning:", 0) == 0 && l.find("shared.assetpk") != std::string::npos;
  }));
  auto mb = AssetBundle::LoadFromFile((out() / "mainapp").string());
  ASSERT_TRUE(mb);
  auto m = mb->LoadAsset<AssetBundleManifest>("AssetBundleManifest");
  ASSERT_TRUE(m);
  // shared.assetpk was not built, so it is no bundle of this manifest, though it stays in the
  // dependency lists below.
  EXPECT_EQ(m->GetAllAssetBundles(),
            (std::vector<std::string>{"comm.assetpk", "room3_bgm.assetpk", "ui.assetpk"}));
  EXPECT_EQ(m->GetDirectDependencies("room3_bgm.assetpk"),
            (std::vector<std::string>{"ui.assetpk", "shared.assetpk"}));
  // room3_bgm never names comm, but ui needs it, so comm is added and comes before ui.
  EXPECT_EQ(m->GetAllDependencies("room3_bgm.assetpk"),
            (std::vector<std::string>{"comm.assetpk", "ui.assetpk", "shared.assetpk"}));
  EXPECT_TRUE(m->GetAllDependencies("comm.assetpk").empty());
  EXPECT_TRUE(m->GetAllDependencies("nope.assetpk").empty());
  auto c = AssetBundle::LoadFromFile((out() / "room3_bgm.assetpk").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetAllAssetNames(), std::vector<std::string>{"c"});
}

TEST_F(AssetBundleTest, BuildsAreDeterministic) {
  WriteFile(src(), "comm/ui/a.png", Png(2, 2));
  WriteFile(src(), "comm/b.txt", "b");
  ASSERT_TRUE(Build());
  // Both files are read into memory before the output folder is deleted, so the second build
  // starts from nothing. The sources are not rewritten, so both builds read the same input.
  std::string first = *engine::ReadFile(out() / "comm.assetpk");
  std::string manifest = *engine::ReadFile(out() / "mainapp");
  fs::remove_all(out());
  ASSERT_TRUE(Build());
  EXPECT_EQ(*engine::ReadFile(out() / "comm.assetpk"), first);
  EXPECT_EQ(*engine::ReadFile(out() / "mainapp"), manifest);
}

TEST_F(AssetBundleTest, BadSourcesFailAndWriteNothing) {
  // Each case has one fault. In "same name twice" the files differ only by extension, and since
  // asset names drop the extension both would be "x". The broken image and audio show that the
  // builder looks into the files and does not just pack them.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"cycle",
       {{"a/x.txt", "x"},
        {"b/y.txt", "y"},
        {"bundles.json", R"({"dependencies": {"a": ["b"], "b": ["a"]}})"}}},
      {"self", {{"a/x.txt", "x"}, {"bundles.json", R"({"dependencies": {"a": ["a"]}})"}}},
      {"group outside", {{"a/x.txt", "x"}, {"bundles.json", R"({"groups": {"a": ["../etc"]}})"}}},
      {"group missing", {{"a/x.txt", "x"}, {"bundles.json", R"({"groups": {"a": ["nope"]}})"}}},
      {"deps of unknown",
       {{"a/x.txt", "x"}, {"bundles.json", R"({"dependencies": {"zzz": ["a"]}})"}}},
      {"broken json", {{"a/x.txt", "x"}, {"bundles.json", "{"}}},
      {"broken image", {{"a/x.png", "not a png"}}},
      {"broken audio", {{"a/x.wav", "RIFFxxxxWAVE"}}},
      {"same name twice", {{"a/x.txt", "x"}, {"a/x.json", "y"}}},
  };
  for (auto& c : cases) {
    // Both folders are cleared first, so leftovers of the case before cannot cause the failure,
    // and an output folder found afterwards must come from this build.
    fs::remove_all(src());
    fs::remove_all(out());
    for (auto& [rel, bytes] : c.files) WriteFile(src(), rel, bytes);
    std::string error;
    EXPECT_FALSE(Build(&error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_FALSE(fs::exists(out())) << c.what;
  }
}

TEST_F(AssetBundleTest, CorruptOrForeignBytesOpenAsNull) {
  WriteFile(src(), "comm/a.txt", "a");
  ASSERT_TRUE(Build());
  std::string good = *engine::ReadFile(out() / "comm.assetpk");
  auto zip = [](Zip::Entries e) { return *authoring::ZipWriter::CreateInMemory(e); };
  // A zip keeps its directory at the end, so the half file cannot be opened. In "unknown type" the
  // archive does hold the entry "a", so only the type can be the reason for the refusal; "missing
  // entry" is the reverse, a known type without its file.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "hello world"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"zip without index", zip({{"a.txt", "a"}})},
      {"foreign index",
       zip({{"assetpk.json", R"({"format": "other", "version": 1, "assets": []})"}})},
      {"format not a string",
       zip({{"assetpk.json", R"({"format": ["sprout-assetpk"], "version": 1, "assets": []})"}})},
      {"newer version",
       zip({{"assetpk.json", R"({"format": "sprout-assetpk", "version": 9, "assets": []})"}})},
      {"index not json", zip({{"assetpk.json", "{{{"}})},
      {"missing entry", zip({{"assetpk.json", R"({"format": "sprout-assetpk", "version": 1,
          "assets": [{"name": "a", "type": "TextAsset", "entry": "assets/a.txt"}]})"}})},
      {"unknown type", zip({{"assetpk.json", R"({"format": "sprout-assetpk", "version": 1,
          "assets": [{"name": "a", "type": "Mesh", "entry": "a"}]})"},
                            {"a", "x"}})},
  };
  for (auto& [what, bytes] : cases) {
    std::string error;
    EXPECT_FALSE(AssetBundle::LoadFromMemory(bytes, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
  // The whole file must open, which shows that the truncated case failed because of the cut.
  EXPECT_TRUE(AssetBundle::LoadFromMemory(good));
}

TEST_F(AssetBundleTest, ManifestsOfAnotherShapeAreRefusedWithAReason) {
  // Values of the wrong JSON type matter here because reading them without a type test would make
  // the JSON library throw, where Parse must return null with a reason.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "{{"},
      {"format not a string", R"({"format": {"a": 1}, "version": 1, "bundles": {}})"},
      {"version not a number", R"({"format": "sprout-assetpk-manifest", "version": "1",
                                   "bundles": {}})"},
      {"bundles not an object", R"({"format": "sprout-assetpk-manifest", "version": 1,
                                    "bundles": []})"},
  };
  for (auto& [what, text] : cases) {
    std::string error;
    EXPECT_FALSE(AssetBundleManifest::Parse(text, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

TEST_F(AssetBundleTest, UndecodableAssetsInsideAWellFormedBundleLoadAsNull) {
  // Opening checks only that the named entries exist, so this garbage gets through and fails later
  // in LoadAsset. m.json leaves out "dependencies", which is allowed; the slashes in its "all"
  // list are what get it refused.
  auto bytes = authoring::ZipWriter::CreateInMemory(
      {{"assetpk.json", R"({"format": "sprout-assetpk", "version": 1, "assets": [
      {"name": "img", "type": "Texture2D", "entry": "assets/img.png"},
      {"name": "snd", "type": "AudioClip", "entry": "assets/snd.wav"},
      {"name": "AssetBundleManifest", "type": "AssetBundleManifest", "entry": "m.json"}]})"},
       {"assets/img.png", "garbage"},
       {"assets/snd.wav", "garbage"},
       {"m.json", R"({"format": "sprout-assetpk-manifest", "version": 1,
                                        "bundles": {"a.assetpk": {"all": ["../../etc/passwd"]}}})"}});
  ASSERT_TRUE(bytes);
  auto b = AssetBundle::LoadFromMemory(*bytes);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->LoadAsset<Texture2D>("img"));
  // The failed texture load left its slot empty, so the sprite path decodes the image again and
  // fails the same way.
  EXPECT_FALSE(b->LoadAsset<Sprite>("img"));
  EXPECT_FALSE(b->LoadAsset<AudioClip>("snd"));
  // A manifest naming paths instead of bundle files of its folder is refused.
  EXPECT_FALSE(b->LoadAsset<AssetBundleManifest>("AssetBundleManifest"));
}

}  // namespace
}  // namespace sprout::engine
