/*
 * Text entering a field, whether set by a program or typed, is decoded to code points, checked one
 * at a time against the content type and the limit, and stored again as UTF-8. Program text is
 * filtered from an empty start, while typed characters are judged against what the field already
 * holds. The label is refreshed before subscribers hear of a change, so a callback finds label and
 * text in agreement. Focus is one reference shared by the fields, and activating a field first
 * ends the edit of the one that held it.
 */
#include "sprout/engine/scene/input_field.h"

#include <vector>

namespace sprout::engine {

namespace {

Ref<InputField> g_focused;
// The bool exists only so that its initializer registers the reset hook at static initialization;
// the hook keeps focus from carrying over into the next world.
const bool g_focus_reset = [] {
  World::OnReset([] { g_focused = nullptr; });
  return true;
}();

constexpr char32_t kReplacement = 0xFFFD;

// Lenient decoding: a field must take whatever a keyboard or a program hands it, so a bad byte
// becomes one replacement character instead of refusing the whole text.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. A stray continuation byte such as 0x80 matches no pattern
    // and gets 0, which fails below.
    int len = b0 < 0x80             ? 1
              : (b0 & 0xE0) == 0xC0 ? 2
              : (b0 & 0xF0) == 0xE0 ? 3
              : (b0 & 0xF8) == 0xF0 ? 4
                                    : 0;
    if (len == 1) {
      out.push_back(b0);
      ++i;
      continue;
    }
    char32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    // Checked before the loop reads ahead, so a sequence cut off by the end of the text is not
    // read past it.
    bool ok = len > 0 && s.size() - i >= static_cast<std::size_t>(len);
    for (int k = 1; ok && k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. C0 80 decodes to 0, below the
    // two-byte minimum of 0x80, and ends as two replacement characters.
    char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      // Skips one byte, not the claimed length, so a valid character right after a bad lead byte
      // survives.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Expects a valid code point, which Decode guarantees. U+5F20 becomes the bytes E5 BC A0.
void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Whether `c` may follow `kept` under `type`.
bool Accepts(InputField::ContentType type, const std::u32string& kept, char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  using CT = InputField::ContentType;
  switch (type) {
    case CT::IntegerNumber:
      // The minus must be the first character kept, not the first one given: "a-5" becomes "-5".
      return IsDigit(c) || (c == U'-' && kept.empty());
    case CT::DecimalNumber:
      return IsDigit(c) || (c == U'-' && kept.empty()) ||
             (c == U'.' && kept.find(U'.') == std::u32string::npos);
    case CT::Alphanumeric:
      return IsDigit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    case CT::Pin:
      return IsDigit(c);
    default:
      return true;
  }
}

std::string Encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) Append(out, c);
  return out;
}

}  // namespace

std::string InputField::Filter(std::string_view value) const {
  std::u32string kept;
  for (char32_t c : Decode(value)) {
    // Counts characters kept, so rejected ones use up no room.
    if (characterLimit > 0 && kept.size() >= static_cast<std::size_t>(characterLimit)) break;
    if (Accepts(contentType, kept, c)) kept.push_back(c);
  }
  return Encode(kept);
}

void InputField::SetTextWithoutNotify(const std::string& value) {
  text_ = Filter(value);
  UpdateLabel();
}

void InputField::set_text(const std::string& value) {
  std::string next = Filter(value);
  // Compares after filtering: setting "12a" on an integer field that holds "12" raises nothing.
  if (next == text_) return;
  text_ = std::move(next);
  UpdateLabel();
  onValueChanged.Invoke(text_);
}

InputField* InputField::focused() { return g_focused.get(); }

void InputField::OnPointerClick(PointerEventData&) { ActivateInputField(); }

bool InputField::isFocused() const { return g_focused.get() == this; }

void InputField::ActivateInputField() {
  if (!interactable || !isActiveAndEnabled() || isFocused()) return;
  // The old edit ends first, so its onEndEdit subscribers run before this field holds focus.
  if (InputField* other = g_focused.get()) other->DeactivateInputField();
  g_focused = this;
}

void InputField::DeactivateInputField() {
  if (!isFocused()) return;
  // Dropped before the event, so a subscriber that calls this again returns at the check above
  // instead of raising onEndEdit twice.
  g_focused = nullptr;
  onEndEdit.Invoke(text_);
}

bool InputField::Type(std::string_view typed) {
  if (!interactable || readOnly || !isActiveAndEnabled()) return false;
  ActivateInputField();
  // A local, so it can still be returned after a callback has destroyed the field.
  bool changed = false;
  Ref<InputField> self(this);
  for (char32_t c : Decode(typed)) {
    // A subscriber may destroy or disable the field between keystrokes.
    if (!self || !isActiveAndEnabled()) break;
    // Decoded again for each character because a subscriber may have replaced the text.
    std::u32string kept = Decode(text_);
    // A full field ends the loop, while a character the type rejects is only skipped.
    if (characterLimit > 0 && kept.size() >= static_cast<std::size_t>(characterLimit)) break;
    if (!Accepts(contentType, kept, c)) continue;
    Append(text_, c);
    changed = true;
    UpdateLabel();
    onValueChanged.Invoke(text_);
  }
  return changed;
}

bool InputField::Backspace() {
  if (!interactable || readOnly || !isActiveAndEnabled() || text_.empty()) return false;
  std::u32string kept = Decode(text_);
  // Removes a whole code point, not a byte. The empty check above is what makes pop_back valid.
  kept.pop_back();
  text_ = Encode(kept);
  UpdateLabel();
  onValueChanged.Invoke(text_);
  return true;
}

void InputField::UpdateLabel() {
  if (Text* label = textComponent.get()) {
    // One star per code point, so a three-byte ideograph shows as a single star.
    if (contentType == ContentType::Password || contentType == ContentType::Pin)
      label->text = std::string(Decode(text_).size(), '*');
    else
      label->text = text_;
  }
  if (Graphic* p = placeholder.get()) p->set_enabled(text_.empty());
}

void InputField::Start() { UpdateLabel(); }

void InputField::OnDisable() {
  // Clears the reference directly because DeactivateInputField would raise onEndEdit.
  if (isFocused()) g_focused = nullptr;
}

void InputField::OnDestroy() {
  if (isFocused()) g_focused = nullptr;
}

}  // namespace sprout::engine
