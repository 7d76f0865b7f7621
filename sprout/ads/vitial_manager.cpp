/*
 * Picks one self-promotion entry, plays its video and then its end image over the whole screen,
 * and answers the requester once. CreateVitialAd builds the view and ShowVitialAd chooses an
 * entry; StartPlayVideo then starts a watchdog and a coroutine that decodes the end image before
 * it prepares the video. OnPrepared starts playback, and GotoStore moves the view from the video
 * to the end image. Failures go through Fail, and every ending but destruction from outside goes
 * through Close. The flags closed_, started_ and muted_ keep late events and repeated calls from
 * acting twice, while the entry list itself stays with SDKManager.
 */
#include "sprout/ads/vitial_manager.h"

#include <algorithm>
#include <filesystem>

#include "sprout/ads/sdk_manager.h"
#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/random.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

engine::Ref<VitialManager> VitialManager::active_;

namespace {

bool IsIos() { return engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer; }

// The name a promotion file is reported under: its name up to the first "." + "-rank" + rank.
std::string Reported(const std::string& fileName, std::int32_t rank) {
  // "promo_a.mp4" with rank 2 gives "promo_a-rank2". A name without a dot is kept whole, since
  // find then returns npos.
  return fileName.substr(0, fileName.find('.')) + "-rank" + std::to_string(rank);
}

// Both passes of ShowVitialAd use this same test, so the second pass counts exactly the entries
// the first one counted.
bool Eligible(const VitialStruct& v) {
  return v.image_exist && v.video_exist && v.leftFrequency > 0;
}

// The allowance that never runs out.
constexpr std::int32_t kUnlimited = 9999;

}  // namespace

// ------------------------------------------------------------------ creation and choice

VitialManager* VitialManager::Active() {
  // A closed view counts as none although its object may live a little longer, so a requester can
  // ask for the next ad from inside its callback.
  VitialManager* v = active_.get();
  return v && !v->closed_ ? v : nullptr;
}

void VitialManager::CreateVitialAd(AdsType type, std::function<void(bool)> callBack) {
  // Registering only when the name is free keeps a template the game registered itself.
  if (!engine::Resources::HasTemplate(kTemplate)) RegisterTemplate();
  SDKManager* sdk = SDKManager::Instance();
  if (Active()) {
    engine::Log::Warning(
        "SDKManage a self-promotion view is on screen; the request is answered false");
    // The running view keeps its own callback; just the new request gets false.
    engine::Invoke(callBack, false);
    return;
  }
  // An unset list ends below with "loaded_failed". A list that is set but has nothing to play goes
  // on to ShowVitialAd and fails there with an empty reason.
  if (sdk->vitialList) {
    engine::GameObject* go = engine::Resources::Instantiate(kTemplate);
    if (VitialManager* view = go ? go->GetComponent<VitialManager>() : nullptr) {
      view->adsType = type;
      // The callback is moved only once a view exists, so the failure path at the end still holds
      // it. From here the view owes the answer, even if it closes inside ShowVitialAd.
      view->OnVitialAction = std::move(callBack);
      view->ShowVitialAd();
      return;
    }
    if (go) engine::Destroy(go);
  }
  if (type == AdsType::REWARDED)
    sdk->SendEvent_v417("reward_ads_show_failed", sdk->tavo_ads_id, "loaded_failed");
  if (type == AdsType::INTERSTITIAL)
    sdk->SendEvent_v417("interstitial_ads_show_failed", sdk->tavo_ads_id, "loaded_failed");
  engine::Invoke(callBack, false);
}

void VitialManager::ShowVitialAd() {
  // Set before the first possible Close. It is not cleared afterwards, which is why Active() also
  // looks at closed_.
  active_ = this;
  if (!SDKManager::Instance()->vitialList) {
    Close(false);
    return;
  }
  // A full-screen promotion stays over a scene the game loads behind it.
  if (!gameObject()->parent()) engine::DontDestroyOnLoad(gameObject());
  const std::vector<VitialStruct>& list = *SDKManager::Instance()->vitialList;
  std::int32_t best = 0, count = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const VitialStruct& v = list[i];
    if (!Eligible(v)) continue;
    // One pass finds the lowest rank and how many share it. Ranks 2, 1, 1 give best 2 with count
    // 1, then best 1 with count 1, then count 2. Testing count == 0 lets the first eligible entry
    // in whatever its rank is.
    if (count == 0 || v.rank < best) {
      best = v.rank;
      count = 1;
      engine::Log::Info("SDKManage Video list Start: " + std::to_string(i) + " " +
                        std::to_string(v.rank) + " " + std::to_string(v.leftFrequency));
    } else if (v.rank == best) {
      ++count;
      engine::Log::Info("SDKManage Video list: " + std::to_string(i) + " " +
                        std::to_string(v.rank) + " " + std::to_string(count) + " " +
                        std::to_string(v.leftFrequency));
    }
  }
  if (count == 0) {
    Close(false);
    return;
  }
  // The draw has to stay below count, or the loop below would end without an entry and
  // StartPlayVideo needs one.
  int r = engine::Random::Range(0, count);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const VitialStruct& v = list[i];
    // The decrement comes last in the condition, so only tied entries use up the draw. With r = 1
    // the first tied entry is passed over and the second is taken.
    if (!Eligible(v) || v.rank != best || r-- > 0) continue;
    selectIndex = std::int32_t(i);
    entry_ = v;
    engine::Log::Info("SDKManage Video Random: " + std::to_string(i) + " " +
                      std::to_string(v.rank) + " " + std::to_string(v.leftFrequency));
    break;
  }
  StartPlayVideo();
}

// ------------------------------------------------------------------ preparation

void VitialManager::StartPlayVideo() {
  // A starting size only; OnPrepared changes it to the video's own size once that is known.
  renderTexture_ = std::make_shared<engine::RenderTexture>(128, 128, 16);
  renderTexture_->Create();
  const std::string& dir = SDKManager::Instance()->fileDir;
  const std::string imagePath = dir + "/vitial/" + entry_->image_name;
  const std::string videoPath = dir + "/vitial/" + entry_->video_name;
  if (!videoPlayer || !videoImage || !adImage)
    return Fail("the template lacks its video or image", "template");
  videoPlayer->url = videoPath;
  engine::Log::Info("SDKManage Video Play: " + videoPath);
  videoImage->texture = renderTexture_;
  videoPlayer->targetTexture = renderTexture_;
  videoPlayer->isLooping = false;
  // The handlers below capture this, so their subscriptions are tied to the component's life
  // token.
  const engine::Life life(LifeToken());
  videoPlayer->prepareCompleted.Subscribe(life, [this](engine::VideoPlayer*) { OnPrepared(); });
  videoPlayer->errorReceived.Subscribe(
      life, [this](engine::VideoPlayer*, const std::string& why) { Fail(why, "video_failed"); });
  // The promotion repeats until the user acts (iOS keeps the last frame instead).
  if (!IsIos())
    videoPlayer->loopPointReached.Subscribe(life, [this](engine::VideoPlayer* p) {
      if (!closed_) p->Play();
    });
  // The watchdog starts before the end image is loaded, so its time covers the decoding as well as
  // the video's preparation.
  watchdog_ = StartCoroutine(PrepareWatchdog());
  StartCoroutine(LoadEndImageAndPrepare(imagePath, videoPath));
}

// The paths are taken by value because the coroutine still needs them after it has been suspended.
// The video is prepared last, so playback cannot begin before the end image is in place.
engine::Task<> VitialManager::LoadEndImageAndPrepare(std::string imagePath, std::string videoPath) {
  // Decoded on a worker: a full-screen picture takes longer to decode than a frame lasts.
  std::function<std::shared_ptr<engine::Texture2D>()> decode =
      [imagePath]() -> std::shared_ptr<engine::Texture2D> {
    // The worker uses its own copy of the path and touches nothing of the view. It returns null
    // both for a file it cannot read and for one that does not decode.
    auto bytes = engine::ReadFile(imagePath);
    if (!bytes) return nullptr;
    auto texture = std::make_shared<engine::Texture2D>(0, 0, engine::TextureFormat::RGBA32, false);
    texture->name = std::filesystem::path(imagePath).stem().string();
    if (!texture->LoadImage(*bytes, true)) return nullptr;
    return texture;
  };
  std::shared_ptr<engine::Texture2D> texture = co_await engine::InBackground(std::move(decode));
  // Frames pass during the wait, and the view may have closed in them.
  if (closed_) co_return;
  if (!texture || !texture->IsValid()) {
    // A damaged picture goes, so the media queue fetches it again on the next start.
    std::error_code ec;
    // A null texture can also mean that the file is absent, hence the check for existence. The
    // error_code overloads keep a file system error from throwing.
    if (texture == nullptr && std::filesystem::exists(imagePath, ec))
      std::filesystem::remove(imagePath, ec);
    // Marked before Fail, whose callback may ask for another ad at once; the same entry is then no
    // longer eligible.
    if (VitialStruct* live = LiveEntry()) live->image_exist = false;
    Fail("the end image " + imagePath + " is missing or does not decode", "image_failed");
    co_return;
  }
  adImage->sprite = engine::Sprite::Create(
      texture, engine::Rect(0, 0, float(texture->width), float(texture->height)),
      engine::Vector2(0.5f, 0.5f));
  if (!SetSize()) {
    Fail("the end image has no size", "image_failed");
    co_return;
  }
  // The outcome arrives through the two subscriptions made in StartPlayVideo.
  videoPlayer->Prepare();
}

// The smaller ratio keeps the whole picture visible. A 400x300 picture in a 1920x1080 view has
// ratios 4.8 and 3.6, so it is scaled by 3.6 to 1440x1080.
bool VitialManager::SetSize() {
  if (!adImage || !adImage->sprite) return false;
  adImage->SetNativeSize();
  engine::RectTransform* rt = adImage->rectTransform();
  const engine::Vector2 size = rt->sizeDelta;
  const engine::Rect view = engine::RectTransform::Of(gameObject())->rect();
  // Written as a negation so that a NaN size is refused too.
  if (!(size.x > 0 && size.y > 0)) return false;
  float scale = 1;
  // A view without a size leaves the scale at 1, which avoids scaling the picture to nothing.
  if (view.width > 0 && view.height > 0)
    scale = std::min(view.width / size.x, view.height / size.y);
  rt->localScale = engine::Vector3(scale, scale, scale);
  return true;
}

engine::Task<> VitialManager::PrepareWatchdog() {
  co_await engine::Seconds(kPrepareSeconds);
  // Success and an earlier close both make the timeout void.
  if (!started_ && !closed_) {
    Fail("the video did not prepare within " + std::to_string(int(kPrepareSeconds)) + " s",
         "video_timeout");
  }
}

void VitialManager::Fail(const std::string& why, const std::string& reason) {
  if (closed_) return;
  engine::Log::Warning("SDKManage Video failed: " + why);
  // The reason has to be stored before Close, which puts it in the show-failed event.
  failReason_ = reason;
  Close(false);
}

// ------------------------------------------------------------------ playback

void VitialManager::OnPrepared() {
  // A second run would mute again and save the volume 0 as the one to restore, so only the first
  // notice counts.
  if (closed_ || started_) return;
  const int w = videoPlayer->width(), h = videoPlayer->height();
  // A zero size would divide by zero in the fit below.
  if (w <= 0 || h <= 0) return Fail("the video has no picture size", "video_failed");
  // The player has put the first frame in at the video's size; a resize would clear it.
  const bool sized = renderTexture_->width == w && renderTexture_->height == h;
  if (!sized && !renderTexture_->SetSize(w, h))
    return Fail("the video is too large (" + std::to_string(w) + "x" + std::to_string(h) + ")",
                "video_failed");
  started_ = true;
  if (watchdog_.IsRunning()) StopCoroutine(watchdog_);
  // The active badge is also the sign GotoStore goes by to tell that playback has begun.
  if (ad) ad->SetActive(true);
  const engine::Rect view = engine::RectTransform::Of(gameObject())->rect();
  // A 2400x1080 view has the ratio 2.22 and moves the badge; 1920x1080 has 1.78 and leaves it
  // where the template put it.
  if (ad && view.height > 0 && view.width / view.height > 2.0f)
    engine::RectTransform::Of(ad.get())->anchoredPosition = engine::Vector2(35, -35);
  float scale = 1;
  // The larger ratio covers the view and lets the rest run over its edges. A 1920x1080 video in a
  // 2400x1080 view is scaled by 1.25, to 2400x1350.
  if (view.width > 0 && view.height > 0)
    scale = std::max(view.width / float(w), view.height / float(h));
  videoImage->rectTransform()->localScale = engine::Vector3(scale, scale, scale);
  // SetNativeSize collapses the anchors onto anchorMin; the template stretches the video over
  // the view (the black backdrop while it prepares), so centre them first, or the video would
  // sit on the view's bottom-left corner.
  videoImage->rectTransform()->anchorMin = videoImage->rectTransform()->anchorMax =
      engine::Vector2(0.5f, 0.5f);
  videoImage->rectTransform()->anchoredPosition = engine::Vector2(0, 0);
  videoImage->SetNativeSize();
  videoImage->color = engine::Color(1, 1, 1, 1);
  // The end image stays transparent until GotoStore turns its alpha up.
  adImage->color = engine::Color(1, 1, 1, 0);
  videoPlayer->Play();

  // Reported once the video plays, not while it prepares: a preparation that fails is no show.
  SDKManager* sdk = SDKManager::Instance();
  if (adsType == AdsType::REWARDED) Send("reward_ads_showed", sdk->tavo_ads_id);
  if (adsType == AdsType::INTERSTITIAL) Send("interstitial_ads_showed", sdk->tavo_ads_id);
  Send("tavo_vitial_video_showed", VideoName());

  // Counting here means a failed preparation costs nothing. The count goes down both in the live
  // list and in the stored preferences, under the entry's index, so 3 becomes 2 in both. If the
  // list no longer holds the entry at that index, neither changes.
  if (VitialStruct* live = LiveEntry(); live && live->leftFrequency < kUnlimited) {
    --live->leftFrequency;
    engine::PlayerPrefs::SetInt("vitialLeftFrequency" + std::to_string(selectIndex),
                                live->leftFrequency);
  }
  Mute();
  // The wait for the close control is measured from playback, not from the request.
  timerHandle = StartCoroutine(Timer());
}

engine::Task<> VitialManager::Timer() {
  const bool ios = IsIos();
  if (ios && entry_->pre_order == "0") InterfaceManager::showAppClip(entry_->video_click_url);
  co_await engine::Seconds(ios ? 10.0f : 5.0f);
  if (closeleft) closeleft->SetActive(true);
  // On iOS the end of the wait acts like a tap on the promotion.
  if (ios) GotoStore();
}

// Works in two phases, told apart by whether btnClose is active. The first call leaves the video
// for the end image and opens the video's link; a later call opens the image's link and closes.
void VitialManager::GotoStore() {
  if (closed_) return;
  // An early tap ends the wait, so the timer cannot call this method again on iOS and take the
  // promotion for tapped twice.
  if (timerHandle.IsRunning()) StopCoroutine(timerHandle);
  if (!ad || !ad->activeSelf()) return;  // the video has not started yet
  adImage->color = engine::Color(1, 1, 1, 1);
  engine::Log::Info("SDKManage Video GotoStore: " + entry_->store_id);
  videoPlayer->Stop();
  videoPlayer->gameObject()->SetActive(false);
  if (btnClose && btnClose->activeSelf()) {
    InterfaceManager::openApplicationMarket(entry_->image_click_url);
    Send("tavo_vitial_image_clicked", ImageName());
    Close(true);
    return;
  }
  engine::GameObject* picture = adImage->gameObject();
  if (btnClose) {
    btnClose->SetParent(picture);
    engine::RectTransform::Of(btnClose.get())->anchoredPosition = engine::Vector2(-60, -60);
  }
  ad->SetParent(picture);
  engine::RectTransform::Of(ad.get())->anchoredPosition = engine::Vector2(0, 0);
  if (IsIos()) {
    // The clip is taken down before the overlay for the same link goes up. Timer showed it under
    // the same pre_order condition.
    if (entry_->pre_order == "0") InterfaceManager::closeAppClip();
    InterfaceManager::showAppOverlay(entry_->video_click_url);
  } else {
    InterfaceManager::openApplicationMarket(entry_->video_click_url);
  }
  Send("tavo_vitial_video_clicked", VideoName());
  Send("tavo_vitial_video_closed", VideoName());
  Send("tavo_vitial_image_showed", ImageName());
  if (closeleft) {
    // The left control's picture and label are hidden while its object keeps its active state;
    // btnClose takes over as the visible close button.
    if (auto* image = closeleft->GetComponent<engine::Image>()) image->set_enabled(false);
    if (auto* label = closeleft->FindChild("Label")) label->SetActive(false);
  }
  if (btnClose) btnClose->SetActive(true);
  if (auto* install = picture->FindChild("Install")) install->SetActive(true);
  SDKManager* sdk = SDKManager::Instance();
  if (adsType == AdsType::REWARDED) Send("reward_ads_clicked", sdk->tavo_ads_id);
  if (adsType == AdsType::INTERSTITIAL) Send("interstitial_ads_clicked", sdk->tavo_ads_id);
}

void VitialManager::OnClose() {
  if (closed_) return;
  // Sent ahead of Close, so the image event comes before the events that report the ad closed.
  Send("tavo_vitial_image_closed", ImageName());
  Close(true);
}

// ------------------------------------------------------------------ closing

void VitialManager::Close(bool ret) {
  if (closed_) return;
  // Set before anything else runs, so a call back into the view from the requester, and the later
  // OnDestroy, find it closed and return.
  closed_ = true;
  // Ends the watchdog and the timer along with any loading still under way.
  StopAllCoroutines();
  if (videoPlayer) videoPlayer->Stop();
  SDKManager* sdk = SDKManager::Instance();
  if (ret) {
    if (adsType == AdsType::INTERSTITIAL) Send("interstitial_ads_closed", sdk->tavo_ads_id);
    if (adsType == AdsType::REWARDED) {
      // The flag is up before the callback runs, so whoever handles the answer can already see the
      // reward.
      if (sdk->applovin) sdk->applovin->receiveReward = true;
      Send("reward_ads_closed", sdk->tavo_ads_id);
    }
  } else {
    if (adsType == AdsType::INTERSTITIAL)
      Send("interstitial_ads_show_failed", sdk->tavo_ads_id, failReason_);
    if (adsType == AdsType::REWARDED) Send("reward_ads_show_failed", sdk->tavo_ads_id, failReason_);
  }
  // The sound comes back before the requester hears of the close: a callback that shows the
  // next ad mutes again from the right volumes.
  RestoreVolume();
  // Moved to a local and then set to null, because a moved-from std::function has no guaranteed
  // content. The answer can therefore go out only once.
  auto callback = std::move(OnVitialAction);
  OnVitialAction = nullptr;
  engine::Invoke(callback, ret);
  // Last, since the steps above still use the view.
  engine::Destroy(gameObject());
}

void VitialManager::OnDestroy() {
  // After a normal Close everything is already done.
  if (closed_) return;
  // Destroyed from outside before it closed: the sound and the requester's answer still come.
  closed_ = true;
  engine::Log::Warning("SDKManage the self-promotion view went before it closed");
  RestoreVolume();
  auto callback = std::move(OnVitialAction);
  OnVitialAction = nullptr;
  engine::Invoke(callback, false);
}

void VitialManager::Mute() {
  AudioManager* audio = AudioManager::Instance();
  // The old volumes are read before they are set to 0. This must run once per view, or the saved
  // values would be lost.
  volumeBefore_ = audio->volume();
  musicBefore_ = audio->bgMusicVolume();
  audio->set_volume(0);
  audio->set_bgMusicVolume(0);
  muted_ = true;
}

void VitialManager::RestoreVolume() {
  // A view that never played has only the default 1 in its saved volumes, and restoring those
  // would overwrite the player's settings.
  if (!muted_) return;
  muted_ = false;
  // Checked first so that Instance() is not called when there is no audio manager to restore.
  if (!AudioManager::IsInited()) return;
  AudioManager* audio = AudioManager::Instance();
  audio->set_volume(volumeBefore_);
  audio->set_bgMusicVolume(musicBefore_);
}

// ------------------------------------------------------------------ helpers

VitialStruct* VitialManager::LiveEntry() {
  auto& list = SDKManager::Instance()->vitialList;
  // Covers no choice made, a list that was reset and a list that became shorter. The result points
  // into the list, so use it at once and do not keep it across a wait.
  if (!entry_ || !list || selectIndex < 0 || std::size_t(selectIndex) >= list->size())
    return nullptr;
  VitialStruct& v = (*list)[std::size_t(selectIndex)];
  // A refresh may have replaced the list since the choice: the index must still mean this entry.
  return v.video_name == entry_->video_name && v.image_name == entry_->image_name ? &v : nullptr;
}

// Reads the copy in entry_, so the name stays the same even if the list is replaced during the
// show.
std::string VitialManager::VideoName() const {
  return entry_ ? Reported(entry_->video_name, entry_->rank) : "";
}
std::string VitialManager::ImageName() const {
  return entry_ ? Reported(entry_->image_name, entry_->rank) : "";
}

void VitialManager::Send(const std::string& event, const std::string& id,
                         const std::string& reason) {
  // Every event of a view passes through here; the static CreateVitialAd sends its own because it
  // may have no view.
  SDKManager::Instance()->SendEvent_v417(event, id, reason);
}

}  // namespace sprout
