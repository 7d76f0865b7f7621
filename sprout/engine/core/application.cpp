#include "sprout/engine/core/application.h"

#include <algorithm>

#include "sprout/engine/core/object.h"
#include "sprout/engine/core/text.h"

namespace sprout::engine {

namespace {
Application::Settings g_settings;
int g_target_fps = 60;
bool g_focused = true;
bool g_quit = false;
int g_exit_code = 0;
}  // namespace

Event<bool> Application::focusChanged;
Event<> Application::quitting;

const char* PlatformName(RuntimePlatform p) {
  switch (p) {
    case RuntimePlatform::Android:
      return "Android";
    case RuntimePlatform::IPhonePlayer:
      return "IPhonePlayer";
    case RuntimePlatform::LinuxPlayer:
      return "LinuxPlayer";
    case RuntimePlatform::Editor:
      return "Editor";
  }
  return "LinuxPlayer";
}

bool ParsePlatform(const std::string& text, RuntimePlatform* out) {
  std::string t = Lower(text);
  if (t == "android")
    *out = RuntimePlatform::Android;
  else if (t == "ios" || t == "iphoneplayer")
    *out = RuntimePlatform::IPhonePlayer;
  else if (t == "editor")
    *out = RuntimePlatform::Editor;
  else if (t == "linux" || t == "linuxplayer")
    *out = RuntimePlatform::LinuxPlayer;
  else
    return false;
  return true;
}

namespace {
struct LangName {
  SystemLanguage lang;
  const char* name;
  const char* code;
};
const LangName kLanguages[] = {
    {SystemLanguage::English, "English", "en"},
    {SystemLanguage::ChineseSimplified, "ChineseSimplified", "zh-hans"},
    {SystemLanguage::ChineseTraditional, "ChineseTraditional", "zh-hant"},
    {SystemLanguage::Chinese, "Chinese", "zh"},
    {SystemLanguage::Japanese, "Japanese", "ja"},
    {SystemLanguage::Korean, "Korean", "ko"},
    {SystemLanguage::French, "French", "fr"},
    {SystemLanguage::German, "German", "de"},
    {SystemLanguage::Spanish, "Spanish", "es"},
    {SystemLanguage::Portuguese, "Portuguese", "pt"},
    {SystemLanguage::Russian, "Russian", "ru"},
    {SystemLanguage::Italian, "Italian", "it"},
    {SystemLanguage::Arabic, "Arabic", "ar"},
    {SystemLanguage::Unknown, "Unknown", "unknown"},
};
}  // namespace

const char* LanguageName(SystemLanguage l) {
  for (auto& e : kLanguages)
    if (e.lang == l) return e.name;
  return "Unknown";
}

bool ParseLanguage(const std::string& text, SystemLanguage* out) {
  std::string t = Lower(text);
  for (auto& e : kLanguages)
    if (t == Lower(e.name) || t == e.code) {
      *out = e.lang;
      return true;
    }
  return false;
}

RuntimePlatform Application::platform() { return g_settings.platform; }
bool Application::isEditor() { return g_settings.platform == RuntimePlatform::Editor; }
bool Application::isMobilePlatform() {
  return g_settings.platform == RuntimePlatform::Android ||
         g_settings.platform == RuntimePlatform::IPhonePlayer;
}
const std::string& Application::streamingAssetsPath() { return g_settings.streamingAssetsPath; }
const std::string& Application::persistentDataPath() { return g_settings.persistentDataPath; }
const std::string& Application::temporaryCachePath() { return g_settings.temporaryCachePath; }
const std::string& Application::dataPath() { return g_settings.dataPath; }
const std::string& Application::identifier() { return g_settings.identifier; }
const std::string& Application::version() { return g_settings.version; }
SystemLanguage Application::systemLanguage() { return g_settings.language; }
NetworkReachability Application::internetReachability() { return g_settings.reachability; }
void Application::setInternetReachability(NetworkReachability r) { g_settings.reachability = r; }
int Application::targetFrameRate() { return g_target_fps; }
void Application::setTargetFrameRate(int fps) { g_target_fps = fps; }
bool Application::isFocused() { return g_focused; }
bool Application::isPlaying() { return true; }

void Application::Quit(int code) {
  g_quit = true;
  g_exit_code = code;
}
bool Application::quitRequested() { return g_quit; }
int Application::exitCode() { return g_exit_code; }
void Application::ResetQuit() {
  g_quit = false;
  g_exit_code = 0;
}

void Application::SetFocus(bool focused) {
  if (g_focused == focused) return;
  g_focused = focused;
  for (Component* c : World::LiveComponents()) {
    Ref<Component> r(c);
    if (r && r->isActiveAndEnabled()) r->OnApplicationFocus(focused);
  }
  focusChanged.Invoke(focused);
}

void Application::Configure(const Settings& s) { g_settings = s; }
Application::Settings& Application::settings() { return g_settings; }

}  // namespace sprout::engine
