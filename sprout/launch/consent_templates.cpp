// The object templates of the two consent dialogs, as the launch scene supplies them.
//
// Tree of both (the dialog component sits on the root):
//   <root>        Canvas above the launch page
//     Mask        Image, the dimming backdrop
//     Container   the panel, scale 0 until the dialog opens
//       Title, Content (texts), the inputs (Identification), the buttons
//     Block       Image that catches every touch while the panel animates
// Buttons hold weak references to their dialog, so a click after it is gone does nothing.

#include "sprout/engine/core/object.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/input_field.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/launch/identification.h"
#include "sprout/launch/policy_gate.h"
#include "sprout/ui/ui_builder.h"

namespace sprout {

namespace {

using sprout::engine::Color;
using sprout::engine::GameObject;
using sprout::engine::RectTransform;
using sprout::engine::Vector2;

constexpr int kSortingOrder = 100;  // above the launch page

using ui_builder::Child;
using ui_builder::Stretch;

RectTransform* Place(GameObject* go, Vector2 position, Vector2 size) {
  RectTransform* rt = RectTransform::Of(go);
  rt->anchoredPosition = position;
  rt->sizeDelta = size;
  return rt;
}

GameObject* Label(GameObject* parent, const std::string& name, Vector2 position, Vector2 size) {
  GameObject* go = Child(parent, name);
  Place(go, position, size);
  return go;
}

engine::Text* AddText(GameObject* go, const std::string& text, int fontSize) {
  auto* t = go->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = fontSize;
  t->alignment = engine::TextAnchor::MiddleCenter;
  t->color = Color(0.2f, 0.2f, 0.2f, 1);
  t->raycastTarget = false;
  return t;
}

engine::Button* AddButton(GameObject* parent, const std::string& name, const std::string& label,
                          Vector2 position, std::function<void()> onClick) {
  GameObject* go = Child(parent, name);
  Place(go, position, Vector2(240, 80));
  auto* image = go->AddComponent<engine::Image>();
  image->color = Color(1.0f, 0.7f, 0.2f, 1);
  auto* button = go->AddComponent<engine::Button>();
  button->targetGraphic = image;
  button->onClick += std::move(onClick);
  GameObject* text = Child(go, "Text");
  Stretch(text);
  AddText(text, label, 30);
  return button;
}

engine::InputField* AddInput(GameObject* parent, const std::string& name, const std::string& hint,
                             Vector2 position, int characterLimit) {
  GameObject* go = Child(parent, name);
  Place(go, position, Vector2(520, 70));
  go->AddComponent<engine::Image>()->color = Color(0.95f, 0.95f, 0.95f, 1);
  auto* field = go->AddComponent<engine::InputField>();
  field->characterLimit = characterLimit;
  GameObject* placeholder = Child(go, "Placeholder");
  Stretch(placeholder);
  auto* hintText = AddText(placeholder, hint, 28);
  hintText->color = Color(0.6f, 0.6f, 0.6f, 1);
  GameObject* text = Child(go, "Text");
  Stretch(text);
  field->textComponent = AddText(text, "", 28);
  field->placeholder = hintText;
  return field;
}

struct Frame {
  GameObject* root;
  engine::Image* mask;
  RectTransform* container;
  GameObject* block;
};

// Root, mask and panel; the caller fills the panel, then calls AddBlock.
Frame BuildFrame(const std::string& name, Vector2 panelSize) {
  Frame f{};
  f.root = GameObject::Create(name);
  Stretch(f.root);
  ui_builder::AddOverlayCanvas(f.root, kSortingOrder);  // taps reach the buttons (and the block)
  GameObject* mask = Child(f.root, "Mask");
  Stretch(mask);
  f.mask = mask->AddComponent<engine::Image>();
  f.mask->color = Color(0, 0, 0, 0.6f);
  GameObject* container = Child(f.root, "Container");
  f.container = Place(container, Vector2(0, 0), panelSize);
  f.container->localScale = engine::Vector3(0, 0, 0);
  container->AddComponent<engine::Image>()->color = Color::white;
  return f;
}

void AddBlock(Frame& f) {
  f.block = Child(f.root, "Block");
  Stretch(f.block);
  f.block->AddComponent<engine::Image>()->color = Color::clear;  // invisible, catches touches
}

GameObject* BuildPolicyGate() {
  Frame f = BuildFrame(PolicyGate::kTemplateName, Vector2(760, 560));
  auto* gate = f.root->AddComponent<PolicyGate>();
  engine::Ref<PolicyGate> ref(gate);
  GameObject* panel = f.container->gameObject();
  AddText(Label(panel, "Title", Vector2(0, 220), Vector2(700, 70)), "用户协议与隐私政策", 36);
  AddText(Label(panel, "Content", Vector2(0, 60), Vector2(680, 220)),
          "欢迎使用本应用！我们非常重视您的个人信息和隐私保护。请您在使用前仔细阅读《隐私政策》，"
          "点击“同意”即表示您已阅读并同意全部条款。",
          26);
  gate->mask = f.mask;
  gate->container = f.container;
  gate->privacyBtn = AddButton(panel, "PrivacyBtn", "《隐私政策》", Vector2(0, -80), [ref] {
    if (ref) ref->OnClickedPrivacy();
  });
  gate->yesBtn = AddButton(panel, "YesBtn", "同意", Vector2(140, -200), [ref] {
    if (ref) ref->ClickedYesBtn();
  });
  AddButton(panel, "NoBtn", "不同意", Vector2(-140, -200), [ref] {
    if (ref) ref->ClickedNoBtn();
  });
  AddBlock(f);
  gate->block = f.block;
  return f.root;
}

GameObject* BuildIdentification() {
  Frame f = BuildFrame(Identification::kTemplateName, Vector2(760, 600));
  auto* dialog = f.root->AddComponent<Identification>();
  engine::Ref<Identification> ref(dialog);
  GameObject* panel = f.container->gameObject();
  AddText(Label(panel, "Title", Vector2(0, 240), Vector2(700, 70)), "实名认证", 36);
  AddText(Label(panel, "Content", Vector2(0, 150), Vector2(680, 100)),
          "根据国家相关规定，请填写真实的姓名和身份证号。", 26);
  dialog->mask = f.mask;
  dialog->container = f.container;
  // A sample frame of silence: the template carries the clip, the dialog never plays it.
  dialog->playVoice = engine::AudioClip::Create("playVoice", 1, 1, 44100);
  dialog->in1 = AddInput(panel, "NameInput", "请输入姓名", Vector2(0, 40), 0);
  // 18 characters is the longest number the pattern accepts.
  dialog->in2 = AddInput(panel, "IdInput", "请输入身份证号", Vector2(0, -60), 18);
  AddButton(panel, "YesBtn", "确定", Vector2(140, -200), [ref] {
    if (ref) ref->ClickedYesBtn();
  });
  AddButton(panel, "NoBtn", "退出", Vector2(-140, -200), [ref] {
    if (ref) ref->ClickedNoBtn();
  });
  AddBlock(f);
  dialog->block = f.block;
  return f.root;
}

}  // namespace

void PolicyGate::RegisterTemplate() { engine::Templates::Register(kTemplateName, BuildPolicyGate); }

void Identification::RegisterTemplate() {
  engine::Templates::Register(kTemplateName, BuildIdentification);
}

namespace {
// The launch scene supplies the templates: they exist as soon as the library is loaded.
const bool g_registered = [] {
  PolicyGate::RegisterTemplate();
  Identification::RegisterTemplate();
  return true;
}();
}  // namespace

}  // namespace sprout
