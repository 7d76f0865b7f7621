/*
 * Drives GameWindow through a fake backend: a test queues window events, runs a frame and compares
 * what reached the pad, the input field or the close handler. The fixture builds a 400x300 screen
 * with a red 100x100 pad that the tests expect over its centre. What the backend receives is kept
 * in a record owned by the fixture. The last test opens the real module instead, with the display
 * variables removed.
 */
#include "sprout/engine/render/game_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/input_field.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine::render {
namespace {

// A window that shows nothing: it keeps the frames it was given and hands out queued events.
class FakeWindow : public WindowBackend {
 public:
  // Open gives the FakeWindow away to the GameWindow, so the test keeps its side of the exchange
  // in this record, which the fixture owns and the backend only points to.
  struct Shared {
    std::deque<WindowEvent> events;
    std::vector<Color32> centres;  // the centre pixel of every frame presented
    std::string title;
    std::vector<bool> textInput;  // every change of SetTextInput
  };
  explicit FakeWindow(Shared* s) : s_(s) {}
  Status Open(const std::string& title, int, int) override {
    s_->title = title;
    return Status::Ok();
  }
  void Present(const Surface& f) override {
    // For a 400x300 surface this is pixel (200, 150), where the pad is expected, so a rendered
    // frame shows the pad's colour.
    s_->centres.push_back(f.At(f.width() / 2, f.height() / 2));
  }
  void SetTextInput(bool on) override { s_->textInput.push_back(on); }
  bool Poll(WindowEvent* e) override {
    // GameWindow::Update polls until it gets false, so an empty queue has to end the loop.
    if (s_->events.empty()) return false;
    *e = s_->events.front();
    s_->events.pop_front();
    return true;
  }

 private:
  Shared* s_;
};

// Records the pointer events that reach it.
class Pad : public Component,
            public IPointerDownHandler,
            public IPointerUpHandler,
            public IPointerClickHandler {
 public:
  void OnPointerDown(PointerEventData& e) override { log.push_back("down " + Where(e)); }
  void OnPointerUp(PointerEventData& e) override { log.push_back("up " + Where(e)); }
  void OnPointerClick(PointerEventData& e) override { log.push_back("click"); }
  static std::string Where(const PointerEventData& e) {
    // The casts drop fractions, so positions compare as plain text such as "200,160".
    return std::to_string(int(e.position.x)) + "," + std::to_string(int(e.position.y));
  }
  std::vector<std::string> log;
};

class GameWindowTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Screen::SetResolution(400, 300);
    GameObject* canvas = GameObject::Create("Canvas");
    RectTransform::Of(canvas);
    canvas->AddComponent<Canvas>();
    canvas->AddComponent<GraphicRaycaster>();
    GameObject* go = GameObject::Create("pad");
    go->SetParent(canvas);
    RectTransform* rt = RectTransform::Of(go);
    rt->sizeDelta = {100, 100};
    go->AddComponent<Image>()->color = Color::red;
    pad = go->AddComponent<Pad>();
  }
  GameWindow* Open(int w, int h) {
    GameWindow* window = nullptr;
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(
        GameWindow::Open("Test", w, h, &window, std::make_unique<FakeWindow>(&shared)).ok());
    return window;
  }
  FakeWindow::Shared shared;
  Pad* pad = nullptr;
};

TEST_F(GameWindowTest, EveryFrameIsShownAndTheMouseBecomesPointerEvents) {
  GameWindow* window = Open(400, 300);
  RunFrames(3);
  EXPECT_EQ(shared.title, "Test");
  // Fatal on a wrong count, since back() on an empty vector below would be undefined.
  ASSERT_EQ(shared.centres.size(), 3u);
  EXPECT_EQ(shared.centres.back(), Color32(255, 0, 0, 255));
  EXPECT_EQ(window->framesShown(), 3);

  // Window pixels are y down; the event system's screen points are y up.
  shared.events = {{WindowEvent::Kind::Move, 10, 10},
                   {WindowEvent::Kind::Press, 200, 140},
                   {WindowEvent::Kind::Move, 201, 141},
                   {WindowEvent::Kind::Move, 202, 142},
                   {WindowEvent::Kind::Release, 202, 142}};
  // One frame is enough for the whole list, as Update drains the queue.
  RunFrames(1);
  // On the 300-high screen y 140 becomes 160 and y 142 becomes 158. Pressing and releasing two
  // pixels apart still counts as a click.
  EXPECT_EQ(pad->log, (std::vector<std::string>{"down 200,160", "up 202,158", "click"}));
  EXPECT_TRUE(EventSystem::current()) << "a scene without an event system gets one";

  // A release without a press (the button went down outside the window) is not passed on.
  pad->log.clear();
  shared.events = {{WindowEvent::Kind::Release, 200, 150}};
  RunFrames(1);
  EXPECT_TRUE(pad->log.empty());
}

TEST_F(GameWindowTest, AWindowOfAnotherSizeMapsTheMouseToTheScreen) {
  Open(200, 150);  // the 400x300 screen shown at half size
  RunFrames(1);
  shared.events = {{WindowEvent::Kind::Press, 100, 70}, {WindowEvent::Kind::Release, 100, 70}};
  RunFrames(1);
  // The expected point matches the press in the full-size test, because (100, 70) is half of (200,
  // 140).
  EXPECT_EQ(pad->log, (std::vector<std::string>{"down 200,160", "up 200,160", "click"}));
}

TEST_F(GameWindowTest, ClosingCallsOnCloseOrQuits) {
  GameWindow* window = Open(400, 300);
  int closes = 0;
  window->onClose = [&] { ++closes; };
  shared.events = {{WindowEvent::Kind::Close, 0, 0}};
  RunFrames(1);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(Application::quitRequested());

  // The same window serves both halves of the test: the first close only ran the handler. Clearing
  // it leads the second close to Application::Quit.
  window->onClose = nullptr;
  shared.events = {{WindowEvent::Kind::Close, 0, 0}};
  RunFrames(1);
  EXPECT_TRUE(Application::quitRequested()) << "without a handler closing quits the application";
}

WindowEvent KeyDown(KeyCode key, bool repeat = false) {
  return WindowEvent(WindowEvent::Kind::KeyDown, key, repeat);
}

WindowEvent Typed(const std::string& text) {
  WindowEvent e;
  e.kind = WindowEvent::Kind::Text;
  e.text = text;
  return e;
}

TEST_F(GameWindowTest, TextGoesToTheClickedFieldWithinItsRulesAndEscapeEndsTheEditThenCloses) {
  GameWindow* window = Open(400, 300);
  int closes = 0;
  window->onClose = [&] { ++closes; };
  // The pad becomes a four-digit field.
  auto* field = pad->gameObject()->AddComponent<InputField>();
  field->characterLimit = 4;
  field->contentType = InputField::ContentType::IntegerNumber;
  std::vector<std::string> ended;
  field->onEndEdit += [&](const std::string& t) { ended.push_back(t); };
  RunFrames(1);

  // Typing before the field has focus goes nowhere but Input, and text input stays off.
  shared.events = {Typed("9")};
  RunFrames(1);
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(shared.textInput.empty());

  shared.events = {{WindowEvent::Kind::Press, 200, 150}, {WindowEvent::Kind::Release, 200, 150}};
  RunFrames(1);
  ASSERT_TRUE(field->isFocused()) << "a click focuses the field";
  // Update compares the focus after draining the queue, so the click and the request for text fall
  // in the same frame.
  EXPECT_EQ(shared.textInput, (std::vector<bool>{true}));

  // Letters are refused, the limit holds, Backspace (held: repeated) deletes.
  shared.events = {Typed("12a3"), Typed("45"), KeyDown(KeyCode::Backspace),
                   KeyDown(KeyCode::Backspace, true), Typed("7")};
  RunFrames(1);
  // "12a3" leaves 123, "45" adds only the 4 and reaches the limit with 1234, two Backspaces leave
  // 12, and "7" makes 127.
  EXPECT_EQ(field->text(), "127");

  // The first Escape ends the edit and the window asks for no more text; the second closes.
  shared.events = {KeyDown(KeyCode::Escape)};
  RunFrames(1);
  EXPECT_FALSE(field->isFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{"127"}));
  EXPECT_EQ(shared.textInput, (std::vector<bool>{true, false}));
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape)) << "the key belongs to the next frame";
  // With the field no longer focused the "8" must not change its text, and the repeated Escape
  // must not count as the closing press.
  shared.events = {Typed("8"), KeyDown(KeyCode::Escape, true)};
  RunFrames(1);
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_EQ(field->text(), "127");
  EXPECT_EQ(closes, 0) << "a repeat of the held Escape is not a second press";
  // The release comes first and the new key down is not a repeat, so this is a fresh Escape with
  // no field focused, which closes.
  shared.events = {{WindowEvent::Kind::KeyUp, KeyCode::Escape}, KeyDown(KeyCode::Escape)};
  RunFrames(1);
  EXPECT_EQ(closes, 1);

  // Return ends an edit too.
  field->ActivateInputField();
  // The field still holds 127 when it is activated again, so the typed 5 is appended and Return
  // reports 1275.
  shared.events = {Typed("5"), KeyDown(KeyCode::Return)};
  RunFrames(1);
  EXPECT_FALSE(field->isFocused());
  EXPECT_EQ(ended.back(), "1275");
}

TEST_F(GameWindowTest, NoDisplayIsAClearError) {
  const char* display = std::getenv("DISPLAY");
  // Copied at once, because changing the environment may invalidate the pointer that getenv
  // returned.
  std::string saved = display ? display : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string savedWayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  GameWindow* window = nullptr;
  Status st = GameWindow::Open("Test", 400, 300, &window);  // the real SDL module
  // Restored before the assertions: a failed ASSERT leaves the test at once, and later tests in
  // the process would then run without the variables.
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  if (!savedWayland.empty()) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("no display"), std::string::npos) << st.message();
  EXPECT_EQ(window, nullptr);
  // The object is created only after the backend has opened, so a failed Open must leave none to
  // find.
  EXPECT_EQ(GameObject::Find("[GameWindow]"), nullptr);
}

}  // namespace
}  // namespace sprout::engine::render
