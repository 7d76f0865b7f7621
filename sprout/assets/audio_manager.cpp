/*
 * Plays background music on one source held by the manager's own object, and each sound on a child
 * object made for it. A request by name tries Resources first and otherwise loads a bundle whose
 * callback finishes the work, so a call can return before anything plays. The children are the
 * only record of running sounds: searching, stopping, pausing and resuming walk the hierarchy
 * afresh, while coroutines destroy a child once its time is up. Awake has to set the music source
 * before music can be heard.
 */
#include "sprout/assets/audio_manager.h"

#include <vector>

#include "sprout/assets/asset_bundle_manager.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/singleton.h"
#include "sprout/engine/media/resources.h"

namespace sprout {

AudioManager* AudioManager::m_instance = nullptr;

namespace {

// Appends descendants depth first, a parent before its children, and leaves out o itself. A
// skipped object takes its whole subtree with it, so an active child under an inactive parent is
// missed when includeInactive is false.
void Walk(engine::GameObject* o, bool includeInactive, std::vector<engine::GameObject*>& out) {
  for (engine::GameObject* c : o->children()) {
    if (c->destroyed() || (!includeInactive && !c->activeSelf())) continue;
    out.push_back(c);
    Walk(c, includeInactive, out);
  }
}

void SoundNotFound(const std::string& name) { engine::Log::Warning("Sound not found: " + name); }

}  // namespace

AudioManager* AudioManager::Instance() {
  return engine::GetOrCreateSingleton(m_instance, "[AudioManager]");
}

bool AudioManager::IsInited() { return m_instance != nullptr; }

void AudioManager::Awake() {
  // A component that loses the claim returns with isInstance_ false and no music source; that flag
  // keeps its OnDestroy from clearing a pointer that belongs to another instance.
  if (!engine::ClaimSingleton(m_instance, this, "[AudioManager]")) return;
  isInstance_ = true;
  engine::AudioSource* bg = gameObject()->GetComponent<engine::AudioSource>();
  if (!bg) {
    bg = gameObject()->AddComponent<engine::AudioSource>();
    bg->loop = true;
    bg->playOnAwake = false;
  }
  m_bgMusic = bg;
}

void AudioManager::OnDestroy() {
  if (isInstance_ && m_instance == this) m_instance = nullptr;
}

float AudioManager::volume() const { return engine::AudioListener::volume(); }
void AudioManager::set_volume(float v) { engine::AudioListener::set_volume(v); }
float AudioManager::bgMusicVolume() const { return m_bgMusic ? m_bgMusic->volume : 0.0f; }
void AudioManager::set_bgMusicVolume(float v) {
  if (m_bgMusic) m_bgMusic->volume = v;
}

std::string AudioManager::BgmBundleUrl(std::int32_t level) {
  if (level == 0) return std::string("mainapp/mainapp") + "_bgm.assetpk";
  std::string l = std::to_string(level);
  return "room" + l + "/room" + l + "_bgm.assetpk";
}

void AudioManager::PlayBgMusic(const std::string& resourcePath, std::int32_t level,
                               bool isContinue) {
  if (auto clip = engine::Resources::Load<engine::AudioClip>(resourcePath)) {
    if (!m_bgMusic) return;
    // Paused or stopped music does not count as playing, so asking for the same clip then goes
    // through Stop and Play.
    if (isContinue && m_bgMusic->clip() == clip && m_bgMusic->isPlaying()) return;
    m_bgMusic->Stop();
    m_bgMusic->set_clip(clip);
    m_bgMusic->Play();
    return;
  }
  // The load may outlive the manager, so the callbacks hold a Ref and test it instead of capturing
  // this.
  engine::Ref<AudioManager> self(this);
  AssetBundleManager::Instance()->LoadAsset(
      BgmBundleUrl(level),
      [self, resourcePath, isContinue](std::shared_ptr<engine::AssetBundle> bundle) {
        if (!self) return;
        auto clip = bundle ? bundle->LoadAsset<engine::AudioClip>(resourcePath) : nullptr;
        if (!clip) {
          SoundNotFound(resourcePath);
          return;
        }
        self->PlayBgMusic(clip, isContinue);
      },
      [self, resourcePath] {
        if (self) SoundNotFound(resourcePath);
      });
}

void AudioManager::PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue) {
  if (!clip || !m_bgMusic) return;
  if (isContinue && m_bgMusic->clip() == clip && m_bgMusic->isPlaying()) return;
  m_bgMusic->Stop();
  m_bgMusic->set_clip(std::move(clip));
  m_bgMusic->Play();
}

void AudioManager::StopBgMusic() {
  if (m_bgMusic) m_bgMusic->Stop();
}

// For a built-in clip callBack runs before this returns, otherwise from the load's callback. It
// receives null when the bundle lacks the asset, which leaves the warning to the caller; if the
// load fails, the warning is logged here instead.
void AudioManager::GetSoundClip(const std::string& resourcePath,
                                std::function<void(std::shared_ptr<engine::AudioClip>)> callBack) {
  if (auto clip = engine::Resources::Load<engine::AudioClip>(resourcePath)) {
    engine::Invoke(callBack, clip);
    return;
  }
  engine::Ref<AudioManager> self(this);
  AssetBundleManager::Instance()->LoadAsset(
      musicBundle,
      [self, resourcePath, callBack](std::shared_ptr<engine::AssetBundle> bundle) {
        if (!self || !bundle) return;
        engine::Invoke(callBack, bundle->LoadAsset<engine::AudioClip>(resourcePath));
      },
      // A sound whose bundle is missing is as much not found as one missing from its bundle.
      [self, resourcePath] {
        if (self) SoundNotFound(resourcePath);
      });
}

void AudioManager::PlayMusic_v417(const std::string& resourcePath, std::int32_t times, float volume,
                                  float delay) {
  if (times < 0 && IsMusicPlaying(resourcePath)) return;  // an endless sound is not started twice
  engine::Ref<AudioManager> self(this);
  GetSoundClip(resourcePath,
               [self, resourcePath, times, volume, delay](std::shared_ptr<engine::AudioClip> clip) {
                 if (!self) return;
                 if (!clip) {
                   SoundNotFound(resourcePath);
                   return;
                 }
                 // PlayMusic names the child after the clip, and IsMusicPlaying and StopMusic
                 // search those names, so the clip must carry the requested name and not the one
                 // stored in the bundle.
                 clip->name = resourcePath;
                 self->PlayMusic(clip, times, volume, delay);
               });
}

void AudioManager::PlayMusic(std::shared_ptr<engine::AudioClip> clip, std::int32_t times,
                             float volume, float delay) {
  if (!clip) return;
  engine::GameObject* obj = engine::GameObject::Create(clip->name);
  obj->SetParent(gameObject());
  auto* src = obj->AddComponent<engine::AudioSource>();
  src->playOnAwake = false;
  src->volume = volume;
  src->set_clip(clip);
  if (times == 1) {
    src->loop = false;
    src->Play();
    StartCoroutine(DestroyAfter(obj, clip->length()));
    return;
  }
  // The source repeats by itself; DelayPlayAudio calls Play once and then only counts clip
  // lengths.
  src->loop = true;
  StartCoroutine(DelayPlayAudio(src, times, delay, clip->length()));
}

engine::Task<> AudioManager::DestroyAfter(engine::Ref<engine::GameObject> obj, float seconds) {
  co_await engine::Seconds(seconds);
  if (obj) engine::Destroy(obj.get());
}

// With times 3, delay 0.5 and a 2 s clip, Play comes at 0.5 s, i reaches 3 at 6.5 s and the object
// is destroyed. For times of 0 or less the count never ends the loop, only the loss of the source
// does.
engine::Task<> AudioManager::DelayPlayAudio(engine::Ref<engine::AudioSource> audioSource,
                                            std::int32_t times, float delay, float clipLength) {
  co_await engine::Seconds(delay);
  if (audioSource) audioSource->Play();
  std::int32_t i = 0;
  while (true) {
    if ((times > 0 && i >= times) || !audioSource) {
      if (audioSource) engine::Destroy(audioSource->gameObject());
      co_return;
    }
    // A clip without length would otherwise repeat within one frame for ever.
    if (clipLength > 0)
      co_await engine::Seconds(clipLength);
    else
      co_await engine::NextFrame();
    ++i;
  }
}

// Returns the first match in walk order. A sound on an inactive object is not found, so StopMusic
// does not reach it either.
engine::AudioSource* AudioManager::FindSound(const std::string& resourcePath) const {
  std::vector<engine::GameObject*> objs;
  Walk(gameObject(), false, objs);
  for (engine::GameObject* o : objs)
    for (engine::AudioSource* s : o->GetComponents<engine::AudioSource>())
      if (o->name.find(resourcePath) != std::string::npos) return s;
  return nullptr;
}

bool AudioManager::IsMusicPlaying(const std::string& resourcePath) {
  return FindSound(resourcePath) != nullptr;
}

void AudioManager::StopMusic(const std::string& resourcePath) {
  if (engine::AudioSource* s = FindSound(resourcePath)) engine::Destroy(s->gameObject());
}

void AudioManager::StopAll(bool stopBgMusic) {
  std::vector<engine::GameObject*> objs;
  Walk(gameObject(), true, objs);
  // The list is complete before the first Destroy, so the walk never runs over a hierarchy being
  // changed. The manager's object is not in it, which spares the music.
  for (engine::GameObject* o : objs) engine::Destroy(o);
  if (stopBgMusic) StopBgMusic();
}

void AudioManager::PauseAll() {
  // Walk omits its root, so the manager's object is put in by hand to include the music source.
  std::vector<engine::GameObject*> objs{gameObject()};
  Walk(gameObject(), false, objs);
  for (engine::GameObject* o : objs)
    for (engine::AudioSource* s : o->GetComponents<engine::AudioSource>())
      if (s->isActiveAndEnabled()) s->Pause();
}

void AudioManager::ResumeAll() {
  std::vector<engine::GameObject*> objs{gameObject()};
  Walk(gameObject(), false, objs);
  for (engine::GameObject* o : objs)
    for (engine::AudioSource* s : o->GetComponents<engine::AudioSource>())
      if (s->isActiveAndEnabled()) s->Play();
}

}  // namespace sprout
