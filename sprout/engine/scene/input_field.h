// InputField: a single-line text entry.
//
// The text is UTF-8 and always obeys the field's rules: characters are code points; a
// characterLimit above 0 caps their number; control characters are dropped (single line); the
// contentType filters what is kept (IntegerNumber: digits and one leading '-'; DecimalNumber:
// the same plus one '.'; Alphanumeric: ASCII letters and digits; Pin: digits; every other type
// keeps every character, and Password and Pin show one '*' per character in the label).
// Invalid UTF-8 is stored as U+FFFD per bad byte. Changing the rules later does not rewrite text
// already there.
//
// set_text (a program) and Type (a user's keystrokes) raise onValueChanged with the new text
// whenever it changed, Type once per character kept. Editing ends with DeactivateInputField or
// when another field is activated: onEndEdit gets the text. A click on the field focuses it.
// Disabling or destroying a focused field drops its focus without onEndEdit. At most one field is
// focused at a time.
//
// REQUIRES: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class InputField : public Component, public IPointerClickHandler {
 public:
  enum class ContentType {
    Standard,
    Autocorrected,
    IntegerNumber,
    DecimalNumber,
    Alphanumeric,
    Name,
    EmailAddress,
    Password,
    Pin,
  };

  int characterLimit = 0;  // characters; 0 or less: no limit
  ContentType contentType = ContentType::Standard;
  bool interactable = true;  // false: no typing, no focus
  bool readOnly = false;     // focus and end edits, but no typing
  Ref<Text> textComponent;   // the label that shows the text
  Ref<Graphic> placeholder;  // enabled while the text is empty
  Event<const std::string&> onValueChanged;
  Event<const std::string&> onEndEdit;

  const std::string& text() const { return text_; }
  // Replaces the text (filtered by the rules above); onValueChanged if it changed.
  void set_text(const std::string& value);
  void SetTextWithoutNotify(const std::string& value);

  // The field that has focus, or null.
  static InputField* focused();
  bool isFocused() const;
  // Focuses this field (ending the edit of the focused one). Nothing when not interactable or
  // not active and enabled.
  void ActivateInputField();
  // Ends the edit: drops focus and raises onEndEdit. Nothing when not focused.
  void DeactivateInputField();

  // Keystrokes: focuses the field and appends each character of `typed` the rules keep. Returns
  // whether the text changed. Nothing while not interactable, read-only, or not active and
  // enabled.
  bool Type(std::string_view typed);
  // Removes the last character, as the delete key does. Returns whether the text changed.
  bool Backspace();

  void OnPointerClick(PointerEventData& eventData) override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // Filters `value` through the rules into the new text.
  std::string Filter(std::string_view value) const;
  void UpdateLabel();

  std::string text_;
};

}  // namespace sprout::engine

SPROUT_API_END
