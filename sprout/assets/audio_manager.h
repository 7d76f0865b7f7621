// AudioManager: the background music channel and the sound effects of the whole application.
//
// A name is looked up among the built-in resources first (engine::Resources, AudioClip) and
// otherwise taken by asset name from an audio bundle loaded through the AssetBundleManager: the
// level's music bundle ("mainapp/mainapp_bgm.assetpk" for level 0, "roomL/roomL_bgm.assetpk"
// otherwise) or `musicBundle` for sounds. Every sound plays on an object of its own, a child of
// the manager's object named after the sound; sounds are found by substring of that name. Timing
// follows the game clock: a single sound's object goes when its clip's length has passed, a
// counted repetition `times` clip lengths after its delay; an endless one (times <= 0) when it is
// stopped. Nothing found logs the warning "Sound not found: " + name.
//
// Main thread only. The single instance lives across scene changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/audio.h"

SPROUT_API_BEGIN

namespace sprout {

class AudioManager : public engine::Component {
 public:
  std::string musicBundle = "mainapp/mainapp_music.assetpk";

  static AudioManager* Instance();
  static bool IsInited();

  engine::AudioSource* BgmAudioSource() const { return m_bgMusic.get(); }
  // The global output volume (engine::AudioListener), 0..1.
  float volume() const;
  void set_volume(float v);
  float bgMusicVolume() const;
  void set_bgMusicVolume(float v);

  void PlayBgMusic(const std::string& resourcePath, std::int32_t level = 0, bool isContinue = true);
  void PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue = true);
  void StopBgMusic();
  void PlayMusic_v417(const std::string& resourcePath, std::int32_t times = 1, float volume = 1.0f,
                      float delay = 0.0f);
  void PlayMusic(std::shared_ptr<engine::AudioClip> clip, std::int32_t times = 1,
                 float volume = 1.0f, float delay = 0.0f);
  bool IsMusicPlaying(const std::string& resourcePath);
  void StopMusic(const std::string& resourcePath);
  void StopAll(bool stopBgMusic = false);
  void PauseAll();
  void ResumeAll();

  // The music bundle URL of a level (public for tests).
  static std::string BgmBundleUrl(std::int32_t level);

  void Awake() override;
  void OnDestroy() override;

 private:
  void GetSoundClip(const std::string& resourcePath,
                    std::function<void(std::shared_ptr<engine::AudioClip>)> callBack);
  engine::Task<> DelayPlayAudio(engine::Ref<engine::AudioSource> audioSource, std::int32_t times,
                                float delay, float clipLength);
  engine::Task<> DestroyAfter(engine::Ref<engine::GameObject> obj, float seconds);
  // Audio sources below the manager's object in hierarchy order (the manager's own excluded).
  engine::AudioSource* FindSound(const std::string& resourcePath) const;

  static AudioManager* m_instance;
  engine::Ref<engine::AudioSource> m_bgMusic;
  bool isInstance_ = false;
};

}  // namespace sprout

SPROUT_API_END
