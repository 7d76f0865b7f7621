// VitialManager: the self-promotion full-screen view that stands in when no network ad is ready.
//
// CreateVitialAd builds a view from the template "vitialCanvas" (registered in code unless the
// game registered its own) and runs ShowVitialAd: among the entries of SDKManager::vitialList
// whose image and video are on disk and whose allowance is not used up, the lowest rank wins, a
// tie is drawn uniformly with engine::Random. The end image is decoded on a worker, the video is
// prepared (VideoPlayer); when playback starts the badge shows, the game is muted, the show is
// counted against the allowance ("vitialLeftFrequency" + index; 9999 or more never runs out),
// the show is reported ("..._ads_showed", "tavo_vitial_video_showed") and after 5 s (10 on iOS)
// the left close control appears. Tapping the promotion (GotoStore) opens the store at the
// video's link and shows the end image with its close button; tapping it again opens the
// image's link and closes; the close button (OnClose) closes. Close restores the volumes that
// were in force before muting, calls the requester's callback once and destroys the view.
//
// A video that fails to prepare or has not prepared within kPrepareSeconds, a zero-sized video
// or end image, and an end image that does not decode close the view at once with false (and
// "..._ads_show_failed"). One view at a time is on screen (Active()); the view survives scene
// changes, and one destroyed before it closed answers its requester false.
//
// The template's tree (names are what the controls are found by; labels are Text children named
// "Label"):
//   vitialCanvas  Canvas (overlay, sorting order 1000) + VitialManager; fills the screen
//     AdImage     Image, the end picture (transparent until the end-image phase);
//                 Button -> GotoStore
//       Install   "▶ Play" under the end picture, inactive until the end-image phase
//     Video       RawImage over the whole view + VideoPlayer; Button -> GotoStore
//     Ad          the badge "Ad", inactive
//     CloseLeft   Image "✕" + Button -> OnClose, top left, inactive
//     BtnClose    Image "✕" + Button -> OnClose, inactive
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sprout/ads/ad_network.h"
#include "sprout/ads/sdk_config.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class GameObject;
class Image;
class RawImage;
class Sprite;
class VideoPlayer;
}  // namespace sprout::engine

namespace sprout {

class VitialManager : public engine::Component {
 public:
  static constexpr const char* kTemplate = "vitialCanvas";
  static constexpr float kPrepareSeconds = 5.0f;

  // Set by the template.
  engine::Ref<engine::RawImage> videoImage;
  engine::Ref<engine::VideoPlayer> videoPlayer;
  engine::Ref<engine::Image> adImage;
  engine::Ref<engine::GameObject> ad;
  engine::Ref<engine::GameObject> btnClose;
  engine::Ref<engine::GameObject> closeleft;

  AdsType adsType = AdsType::INTERSTITIAL;
  std::function<void(bool)> OnVitialAction;
  std::int32_t selectIndex = -1;
  engine::TaskHandle timerHandle;

  // Shows a self-promotion ad standing in for `type`; `callBack` (may be empty) gets true when it
  // was shown and closed, false when nothing could be shown.
  static void CreateVitialAd(AdsType type, std::function<void(bool)> callBack);
  // The view on screen now, or null.
  static VitialManager* Active();
  // Registers the built-in "vitialCanvas".
  static void RegisterTemplate();

  void ShowVitialAd();
  void StartPlayVideo();
  // Fits the end image into the view; false for an image without a size.
  bool SetSize();
  void GotoStore();
  void OnClose();
  void Close(bool ret);

  void OnDestroy() override;

  // Observations for tests and tools.
  const std::shared_ptr<engine::RenderTexture>& renderTexture() const { return renderTexture_; }
  bool closed() const { return closed_; }

 private:
  engine::Task<> LoadEndImageAndPrepare(std::string imagePath, std::string videoPath);
  engine::Task<> PrepareWatchdog();
  engine::Task<> Timer();
  void OnPrepared();
  // Closes with false; `reason` goes out as the show-failed event's failed_reason.
  void Fail(const std::string& why, const std::string& reason);
  // The chosen entry in SDKManager::vitialList, or null once the list no longer holds it there.
  VitialStruct* LiveEntry();
  void Mute();
  void RestoreVolume();
  // The reported names of the chosen entry's video and end image.
  std::string VideoName() const;
  std::string ImageName() const;
  void Send(const std::string& event, const std::string& id, const std::string& reason = "");

  std::optional<VitialStruct> entry_;  // a copy of the chosen entry (the list may be replaced)
  std::shared_ptr<engine::RenderTexture> renderTexture_;
  bool started_ = false;  // playback began
  bool closed_ = false;
  bool muted_ = false;
  std::string failReason_;
  float volumeBefore_ = 1, musicBefore_ = 1;
  engine::TaskHandle watchdog_;
  static engine::Ref<VitialManager> active_;
};

}  // namespace sprout

SPROUT_API_END
