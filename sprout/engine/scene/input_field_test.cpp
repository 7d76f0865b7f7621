/*
 * These tests build a field with a label and a placeholder, drive it through set_text, Type and
 * Backspace, and compare the stored text, the label and the events raised. Subscribers record what
 * they receive, so the tests check how often an event fires as well as its text. Focus is tested
 * with two fields at once, because typing in one must end the edit of the other.
 */
#include "sprout/engine/scene/input_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

using CT = InputField::ContentType;

class InputFieldTest : public testing::EngineTest {
 protected:
  InputField* Make(const std::string& name = "Field") {
    GameObject* go = GameObject::Create(name);
    auto* f = go->AddComponent<InputField>();
    GameObject* label = GameObject::Create("Text");
    label->SetParent(go);
    f->textComponent = label->AddComponent<Text>();
    GameObject* hint = GameObject::Create("Placeholder");
    hint->SetParent(go);
    f->placeholder = hint->AddComponent<Text>();
    // Lets the field start, so the label and placeholder already reflect the empty text when a
    // test begins.
    RunFrames(1);
    return f;
  }
};

// One row of the filter table; `what` names the row in a failure message.
struct FilterCase {
  const char* what;
  CT type;
  int limit;
  std::string input;
  std::string expected;
};

TEST_F(InputFieldTest, TextObeysTheLimitInCharactersAndTheContentType) {
  const FilterCase cases[] = {
      {"standard keeps everything", CT::Standard, 0, "Ab 张三!", "Ab 张三!"},
      {"limit counts characters, not bytes", CT::Standard, 2, "张三丰", "张三"},
      {"limit keeps four-byte characters whole", CT::Standard, 1, "\U0001F600x", "\U0001F600"},
      {"no limit at 0", CT::Standard, 0, std::string(300, 'a'), std::string(300, 'a')},
      {"control characters dropped", CT::Standard, 0, "a\nb\tc\x7F", "abc"},
      {"invalid bytes become U+FFFD", CT::Standard, 0,
       "a\xFF"
       "b\xE5\xBC",
       "a\uFFFD"
       "b\uFFFD\uFFFD"},
      {"integer: digits and a leading minus", CT::IntegerNumber, 0, "-12-3a4", "-1234"},
      {"decimal: one point", CT::DecimalNumber, 0, "-1.5.2x", "-1.52"},
      {"alphanumeric: ASCII letters and digits", CT::Alphanumeric, 0, "a1-B张2", "a1B2"},
      {"pin: digits only", CT::Pin, 4, "12a3456", "1234"},
      {"name keeps ideographs", CT::Name, 0, "张三", "张三"},
      {"limit applies after filtering", CT::IntegerNumber, 3, "a1b2c3d4", "123"},
  };
  // Every row goes through both set_text and Type, since program text is filtered as a whole and
  // keystrokes one by one, yet both must end in the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputField* f = Make();
    f->contentType = c.type;
    f->characterLimit = c.limit;
    f->set_text(c.input);
    EXPECT_EQ(f->text(), c.expected);
    // Type appends, so the text from set_text has to go first.
    f->SetTextWithoutNotify("");
    // Type returns false when it keeps nothing, which is right only for a row that expects empty
    // text.
    EXPECT_TRUE(f->Type(c.input) || c.expected.empty());
    EXPECT_EQ(f->text(), c.expected) << "typed";
  }
}

TEST_F(InputFieldTest, ValueChangedOnlyForRealChangesAndOncePerTypedCharacter) {
  InputField* f = Make();
  std::vector<std::string> seen;
  f->onValueChanged += [&](const std::string& t) { seen.push_back(t); };
  f->set_text("ab");
  f->set_text("ab");
  f->SetTextWithoutNotify("x");
  // Of the three calls only the first is reported: the second changes nothing and the third is the
  // silent setter.
  EXPECT_EQ(seen, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(f->text(), "x");
  seen.clear();
  f->characterLimit = 3;
  EXPECT_TRUE(f->Type("张三丰"));
  // "x" already takes one of the three places, so two of the three characters fit, each with its
  // own event.
  EXPECT_EQ(seen, (std::vector<std::string>{"x张", "x张三"}));
  // The field is full, so the keystroke is dropped and Type reports no change.
  EXPECT_FALSE(f->Type("y"));
  EXPECT_TRUE(f->Backspace());
  EXPECT_EQ(f->text(), "x张");
  EXPECT_EQ(seen.back(), "x张");
}

TEST_F(InputFieldTest, NoTypingWhenNotInteractableReadOnlyOrInactive) {
  InputField* f = Make();
  f->interactable = false;
  EXPECT_FALSE(f->Type("a"));
  f->interactable = true;
  f->readOnly = true;
  EXPECT_FALSE(f->Type("a"));
  // The field is empty here as well, which alone would make Backspace return false.
  EXPECT_FALSE(f->Backspace());
  f->readOnly = false;
  f->gameObject()->SetActive(false);
  EXPECT_FALSE(f->Type("a"));
  f->gameObject()->SetActive(true);
  EXPECT_TRUE(f->Type("a"));
  f->set_text("");
  f->readOnly = true;
  f->set_text("program");  // a program may still set it
  EXPECT_EQ(f->text(), "program");
}

TEST_F(InputFieldTest, OneFieldIsFocusedAndEndingTheEditReportsTheText) {
  InputField* a = Make("A");
  InputField* b = Make("B");
  std::vector<std::string> endedA, endedB;
  a->onEndEdit += [&](const std::string& t) { endedA.push_back(t); };
  b->onEndEdit += [&](const std::string& t) { endedB.push_back(t); };
  // No explicit activation is needed, because Type focuses the field itself.
  a->Type("one");
  EXPECT_TRUE(a->isFocused());
  b->Type("two");
  EXPECT_FALSE(a->isFocused());
  EXPECT_TRUE(b->isFocused());
  // Typing in b ended a's edit, and a's subscriber got the text a held at that moment.
  EXPECT_EQ(endedA, std::vector<std::string>{"one"});
  b->DeactivateInputField();
  // The second call finds the field unfocused and must not report again.
  b->DeactivateInputField();
  EXPECT_EQ(endedB, std::vector<std::string>{"two"});
  EXPECT_FALSE(b->isFocused());

  a->ActivateInputField();
  a->gameObject()->SetActive(false);
  EXPECT_FALSE(a->isFocused());
  // The one entry is from the earlier switch to b; losing focus by deactivation added none.
  EXPECT_EQ(endedA.size(), 1u) << "disabling drops focus silently";
}

TEST_F(InputFieldTest, LabelShowsTheTextOrStarsAndThePlaceholderOnlyWhenEmpty) {
  InputField* f = Make();
  EXPECT_TRUE(f->placeholder->enabled());
  f->set_text("张三");
  EXPECT_EQ(f->textComponent->text, "张三");
  EXPECT_FALSE(f->placeholder->enabled());
  f->contentType = CT::Password;
  // Assigning contentType does not redraw the label; the update made by set_text does. Three
  // characters give three stars, though they take seven bytes.
  f->set_text("密码1");
  EXPECT_EQ(f->textComponent->text, "***");
  f->set_text("");
  EXPECT_TRUE(f->placeholder->enabled());
}

TEST_F(InputFieldTest, ASubscriberThatDestroysTheFieldStopsTheTyping) {
  InputField* f = Make();
  int calls = 0;
  f->onValueChanged += [&](const std::string&) {
    ++calls;
    // Destroys the field inside its own event, while Type is still in its loop. Two characters
    // remain, so a second call would show that the loop went on.
    DestroyImmediate(f->gameObject());
  };
  f->Type("abc");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sprout::engine
