/*
 * Drives the real-name dialog from its registered template through opening, acceptance, refusal
 * and closing, on a host that records calls. Most tests get an opened dialog from the fixture,
 * fill the two inputs, then press a button or call its handler. The outcome is read from what the
 * dialog leaves behind: log lines, recorded host calls, the stored flag, playing sounds and
 * whether the object is still alive. Since destruction and animation take effect over later
 * frames, the tests must run frames or time before they check either.
 */
#include "sprout/launch/identification.h"

#include <gtest/gtest.h>

#include <memory>

#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/launch/consent_dialog_test_support.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;

// The error text, spelled out in bytes so an editor's re-encoding cannot slip through.
const std::string kInvalid =
    "\xE8\xAF\xB7\xE8\xBE\x93\xE5\x85\xA5\xE6\xAD\xA3\xE7\xA1\xAE\xE6\xA0\xBC\xE5\xBC\x8F\xE7\x9A"
    "\x84"
    "\xE5\xA7\x93\xE5\x90\x8D\xE5\x92\x8C\xE8\xBA\xAB\xE4\xBB\xBD\xE8\xAF\x81\xE5\x8F\xB7\xEF\xBC"
    "\x81";

class IdentificationTest : public testing::ConsentDialogTest {
 protected:
  Identification* Open() {
    GameObject* go = GameObject::Instantiate(Identification::kTemplateName);
    // This function returns a value, so gtest's ASSERT macros cannot be used in it; a failed
    // EXPECT followed by a null return does the same job.
    EXPECT_NE(go, nullptr);
    if (!go) return nullptr;
    auto* dialog = go->GetComponent<Identification>();
    dialog->onClose = [this] { ++closed; };
    // The first frame lets Start run and begin the growth. The 0.55 s that follow outlast the 0.5
    // s animation, so callers get a dialog with its blocker already off.
    RunFrames(1);
    RunFor(Identification::kAnimationSeconds + 0.05);
    return dialog;
  }
  static engine::Button* ButtonOf(Identification* d, const char* name) {
    // The template hangs the buttons under the panel, not under the root. A missing child or
    // component gives null.
    GameObject* b = d->container->gameObject()->FindChild(name);
    return b ? b->GetComponent<engine::Button>() : nullptr;
  }
  // A running total for the test, so a test with several entries compares it before and after each
  // one.
  int Refusals() const { return CountLog(kInvalid); }
};

TEST_F(IdentificationTest, TemplateSuppliesEveryField) {
  ASSERT_TRUE(engine::Templates::Has("Identification"));
  GameObject* go = GameObject::Instantiate("Identification");
  ASSERT_NE(go, nullptr);
  auto* d = go->GetComponent<Identification>();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->mask);
  ASSERT_TRUE(d->container);
  ASSERT_TRUE(d->block);
  EXPECT_NE(d->playVoice, nullptr);
  ASSERT_TRUE(d->in1);
  ASSERT_TRUE(d->in2);
  EXPECT_EQ(d->in2->characterLimit, 18);
  EXPECT_NE(ButtonOf(d, "YesBtn"), nullptr);
  EXPECT_NE(ButtonOf(d, "NoBtn"), nullptr);
  // No frame has run yet, so Start has not touched the dialog: zero scale and a raised blocker are
  // the template's own starting state.
  EXPECT_EQ(d->container->localScale, engine::Vector3(0, 0, 0));
  EXPECT_TRUE(d->block->activeSelf());
  // Ties the header's literal to the byte-spelled text that the log and alert checks compare with.
  EXPECT_EQ(std::string(Identification::kInvalidEntry), kInvalid);
}

TEST_F(IdentificationTest, OpensOverHalfASecondThenLowersTheBlocker) {
  GameObject* go = GameObject::Instantiate("Identification");
  auto* d = go->GetComponent<Identification>();
  RunFrames(1);
  // 0.45 s falls just short of the 0.5 s animation and the later 0.1 s carries it to 0.55 s, so
  // the two steps bracket the moment of opening.
  RunFor(0.45);
  EXPECT_GT(d->container->localScale.x, 0.0f);
  EXPECT_LT(d->container->localScale.x, 1.0f);
  EXPECT_TRUE(d->block->activeSelf());
  RunFor(0.1);
  EXPECT_EQ(d->container->localScale, engine::Vector3(1, 1, 1));
  EXPECT_FALSE(d->block->activeSelf());

  // A weak reference turns false once its object is destroyed, which a raw pointer could not show
  // after the scene change.
  engine::Ref<Identification> kept(d);
  engine::SceneManager::Register("next", [] {});
  engine::SceneManager::LoadScene("next");
  RunFrames(2);
  EXPECT_TRUE(kept);
}

struct EntryCase {
  const char* what;
  const char* name;
  const char* id;
  bool accepted;
};

TEST_F(IdentificationTest, YesAcceptsOnlyAnAdultsValidEntry) {
  // The year is the four characters from position 6: 110101 2006 0101 1234 gives 2006, which is
  // below 2007 and passes, while 2007 itself is refused.
  const EntryCase cases[] = {
      {"two ideographs, born 2006", "张三", "110101200601011234", true},
      {"born 2007", "张三", "110101200701011234", false},
      {"ends in x like X", "李四", "11010120000101123x", true},
      {"ends in X", "李四", "11010120000101123X", true},
      {"one ideograph", "张", "110101200601011234", false},
      {"latin letter in the name", "张a", "110101200601011234", false},
      {"space in the name", "张 三", "110101200601011234", false},
      {"17-character number", "张三", "11010120060101123", false},
      {"empty name", "", "110101200601011234", false},
      {"empty number", "张三", "", false},
      {"emoji in the name", "张三\U0001F600", "110101200601011234", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Identification* d = Open();
    ASSERT_NE(d, nullptr);
    engine::Ref<Identification> ref(d);
    d->in1->Type(c.name);
    d->in2->Type(c.id);
    // Log lines, host calls and the minute-long sounds carry over from earlier rows, so each row
    // is judged by the difference.
    int refusalsBefore = Refusals();
    std::size_t alertsBefore = activity->CallsOf("popAlertDialog").size();
    int soundsBefore = ButtonSounds();
    ASSERT_TRUE(ButtonOf(d, "YesBtn")->Click());
    EXPECT_EQ(ButtonSounds(), soundsBefore + (c.accepted ? 1 : 0)) << "only acceptance sounds";
    // The accepted dialog is destroyed only at the end of the frame, so the reference can be
    // checked only after one has run.
    RunFrames(1);
    if (c.accepted) {
      EXPECT_EQ(engine::PlayerPrefs::GetInt("NoAdultAgreed"), 1);
      EXPECT_FALSE(ref) << "accepted dialog is destroyed";
      EXPECT_EQ(Refusals(), refusalsBefore);
    } else {
      EXPECT_FALSE(engine::PlayerPrefs::HasKey("NoAdultAgreed"));
      ASSERT_TRUE(ref);
      EXPECT_TRUE(d->gameObject()->activeSelf());
      EXPECT_EQ(Refusals(), refusalsBefore + 1);
      auto alerts = activity->CallsOf("popAlertDialog");
      ASSERT_EQ(alerts.size(), alertsBefore + 1);
      EXPECT_EQ(alerts.back().args, std::vector<std::string>{kInvalid});
      // A refused dialog stays open, so it is removed by hand before the next row opens its own.
      engine::Destroy(d->gameObject());
      RunFrames(1);
    }
    EXPECT_EQ(closed, 0) << "neither outcome runs onClose";
    // Without this, the flag from an accepted row would make the HasKey check of the next refused
    // row fail.
    engine::PlayerPrefs::DeleteAll();
  }
}

TEST_F(IdentificationTest, AcceptanceIsImmediateWithoutAnimationAndLastsAcrossLaunches) {
  Identification* d = Open();
  engine::Ref<Identification> ref(d);
  d->in1->set_text("王小明");
  d->in2->set_text("44030119991231001X");
  d->ClickedYesBtn();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("NoAdultAgreed"), 1);
  // The container can still be read here because destruction waits for the end of the frame. A
  // closing animation would already show as a running tween.
  EXPECT_FALSE(engine::tween::IsTweening(d->container.get()));
  RunFrames(1);
  EXPECT_FALSE(ref);
  // One second is twice the closing animation, long enough for a delayed onClose to show itself.
  RunFor(1.0);
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(activity->CallsOf("quitGame").empty());

  // The reset clears the world as a new launch would; the stored flag has to outlive it.
  engine::World::Reset();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("NoAdultAgreed"), 1);
}

TEST_F(IdentificationTest, RefusalsHaveNoLimitAndACorrectedEntryIsAccepted) {
  Identification* d = Open();
  engine::Ref<Identification> ref(d);
  d->in1->set_text("张三");
  d->in2->set_text("110101200701011234");
  for (int i = 0; i < 5; ++i) d->ClickedYesBtn();
  EXPECT_EQ(Refusals(), 5);
  EXPECT_EQ(activity->CallsOf("popAlertDialog").size(), 5u);
  EXPECT_TRUE(ref);
  // Only the number changes, on the same dialog, so the five refusals have left it fully usable.
  d->in2->set_text("110101200601011234");
  d->ClickedYesBtn();
  RunFrames(1);
  EXPECT_FALSE(ref);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("NoAdultAgreed"), 1);
}

TEST_F(IdentificationTest, MissingInputFieldIsARefusalNotACrash) {
  Identification* d = Open();
  d->in2->set_text("110101200601011234");
  // DestroyImmediate empties the reference at once; with Destroy the field would still be there
  // during the click. The number is valid, so the missing name field is the sole ground for
  // refusal.
  engine::DestroyImmediate(d->in1->gameObject());
  d->ClickedYesBtn();
  EXPECT_EQ(Refusals(), 1);
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("NoAdultAgreed"));
}

TEST_F(IdentificationTest, NoQuitsTheApplicationThenClosesAndCallsOnClose) {
  Identification* d = Open();
  ASSERT_TRUE(ButtonOf(d, "NoBtn")->Click());
  EXPECT_EQ(ButtonSounds(), 1);
  EXPECT_EQ(activity->CallsOf("quitGame").size(), 1u);
  // Quitting is only requested at this point. Frames keep running, which lets the closing
  // animation finish below.
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_TRUE(d->block->activeSelf());
  RunFor(0.45);
  EXPECT_TRUE(d->gameObject()->activeSelf());
  // onClose must wait for the panel to finish shrinking: at 0.45 s it has not run, at 0.55 s it
  // has run once.
  EXPECT_EQ(closed, 0);
  RunFor(0.1);
  EXPECT_FALSE(d->gameObject()->activeSelf());
  EXPECT_EQ(d->container->localScale, engine::Vector3(0, 0, 0));
  EXPECT_EQ(closed, 1);
  // Refusing stores nothing, so the next launch in the region asks again.
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("NoAdultAgreed"));
}

TEST_F(IdentificationTest, StaticChecksFollowThePatterns) {
  EXPECT_TRUE(Identification::IsChinese("张三"));
  EXPECT_FALSE(Identification::IsChinese("张"));
  EXPECT_FALSE(Identification::IsChinese("Zhang San"));
  EXPECT_TRUE(Identification::IsValidChineseId("110101200601011234"));
  EXPECT_FALSE(Identification::IsValidChineseId("110101200701011234"));
  // These 17 characters fit neither form: six digits, nine digits and a final character make 16,
  // and a century prefix such as "20" makes 18.
  EXPECT_FALSE(Identification::IsValidChineseId("11010120060101123"));
}

}  // namespace
}  // namespace sprout
