// Platform identity, paths, device settings and the application's life.
#pragma once

#include <string>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class RuntimePlatform { Android, IPhonePlayer, LinuxPlayer, Editor };
enum class NetworkReachability {
  NotReachable,
  ReachableViaCarrierDataNetwork,
  ReachableViaLocalAreaNetwork
};
enum class SystemLanguage {
  English,
  ChineseSimplified,
  ChineseTraditional,
  Chinese,
  Japanese,
  Korean,
  French,
  German,
  Spanish,
  Portuguese,
  Russian,
  Italian,
  Arabic,
  Unknown
};

const char* PlatformName(RuntimePlatform p);
const char* LanguageName(SystemLanguage l);
// Parses "android", "ios", "editor", "linux" (any case); false when unknown.
bool ParsePlatform(const std::string& text, RuntimePlatform* out);
// Parses a language name ("English", "ChineseSimplified", ...) or an ISO code ("en", "zh").
bool ParseLanguage(const std::string& text, SystemLanguage* out);

class Application {
 public:
  static RuntimePlatform platform();
  static bool isEditor();
  static bool isMobilePlatform();
  // Read-only application package (no trailing slash).
  static const std::string& streamingAssetsPath();
  // Writable data directory (no trailing slash).
  static const std::string& persistentDataPath();
  static const std::string& temporaryCachePath();
  static const std::string& dataPath();
  static const std::string& identifier();
  static const std::string& version();
  static SystemLanguage systemLanguage();
  static NetworkReachability internetReachability();
  static int targetFrameRate();  // 60 unless set; -1 uncapped
  static void setTargetFrameRate(int fps);
  static bool isFocused();
  static bool isPlaying();

  // Quits after the current frame; Engine::Run returns `code`.
  static void Quit(int code = 0);
  static bool quitRequested();
  static int exitCode();

  // Focus changes reach every component's OnApplicationFocus and this event.
  static void SetFocus(bool focused);
  static Event<bool> focusChanged;
  static Event<> quitting;

  // Set by the program (or the test fixture) before the game starts.
  struct Settings {
    RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
    std::string streamingAssetsPath = ".";
    std::string persistentDataPath = ".";
    std::string temporaryCachePath = "/tmp";
    std::string dataPath = ".";
    std::string identifier = "com.sprout.game";
    std::string version = "1.0";
    SystemLanguage language = SystemLanguage::English;
    NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  };
  static void Configure(const Settings& s);
  static Settings& settings();
  static void setInternetReachability(NetworkReachability r);
  static void ResetQuit();
};

}  // namespace sprout::engine

SPROUT_API_END
