#include "sprout/launch/launch_page_manager.h"

#include <filesystem>

#include "sprout/common/analytics_event.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/scene/input.h"
#include "sprout/launch/launch_page_look.h"
#include "sprout/launch/launch_services.h"
#include "sprout/launch/load_dll.h"
#include "sprout/platform/interface_manager.h"
#include "sprout/platform/sqlite.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_journal.h"

namespace sprout {

namespace {
std::int64_t StoredStart(std::int64_t fallback) {
  return SQLite::GetValueOrLog("mainapp", "home_loading_start_time", fallback);
}
}  // namespace

void LaunchPageManager::Start() { StartCoroutine(StartRoutine()); }

void LaunchPageManager::Step(const std::string& name) {
  if (onStep) engine::Invoke(onStep, name);
}

void LaunchPageManager::SetProgress_v417(float pst, float time, std::function<void()> OnComplete) {
  if (!progress) return;
  // Only the completion of the last tween started may ever run.
  engine::tween::Kill(progress.get(), false);
  auto t = engine::tween::FillAmount(progress.get(), pst, time);
  if (OnComplete) t.OnComplete(std::move(OnComplete));
}

engine::Task<> LaunchPageManager::StartRoutine() {
  // An update that an earlier run left half-swapped is finished on a worker from here on; the
  // first step that reads the data directory (the music, then extraction) waits for it.
  update_journal::StartUp(engine::Application::persistentDataPath(),
                          engine::Application::temporaryCachePath());
  // 1. Adapt to the canvas height.
  float H = 960;
  if (auto* canvas = engine::GameObject::Find("Canvas"))
    if (auto* rt = canvas->GetComponent<engine::RectTransform>()) H = rt->rect().height;
  float s = (H - 960.0f) * 0.2f / 369.0f + 0.75f;
  if (anim) anim->localScale = engine::Vector3(s, s, s);
  if (loadingBarGroup) loadingBarGroup->anchoredPosition.y = H / 960.0f * 144.0f;
  // 2. Chinese texts.
  auto lang = engine::Application::systemLanguage();
  if (loadingText && (lang == engine::SystemLanguage::ChineseSimplified ||
                      lang == engine::SystemLanguage::ChineseTraditional ||
                      lang == engine::SystemLanguage::Chinese)) {
    if (auto* t = loadingText->gameObject()->FindChild("Text")) t->SetActive(false);
    if (auto* t = loadingText->gameObject()->FindChild("Textcn")) t->SetActive(true);
  }
  // 3. Tracking permission, once per installation.
  int att = trackingStatus ? trackingStatus() : InterfaceManager::isPopAtt();
  if (att >= 1 && engine::PlayerPrefs::GetInt("IsPopAtt", 0) == 0) {
    engine::PlayerPrefs::SetInt("IsPopAtt", 1);
    std::string choice = att == 2 ? "no" : att == 3 ? "yes" : "other";
    launch_services::SendEvent("att_popup", {{"choice", choice}});
  }
  // 4. The advertising/promotion layer.
  launch_services::InitSdk();
  Step("configuration");
  // 5-7. Configuration.
  SetProgress_v417(0.2f, 0.5f, nullptr);
  auto req = engine::WebRequest::Get(engine::Application::streamingAssetsPath() + "/config.json");
  // Read no more than AppConst would parse: a larger body is refused unread, and the built-in
  // configuration stays.
  req->maxBodyBytes = AppConst::kMaxConfigBytes;
  co_await req->SendWebRequest();
  if (req->result() == engine::WebRequest::Result::ConnectionError ||
      req->result() == engine::WebRequest::Result::ProtocolError) {
    engine::Log::Info("config.json error");
  } else if (req->result() == engine::WebRequest::Result::DataProcessingError) {
    engine::Log::Error("config.json refused: " + req->error());
  } else {
    AppConst::SetConfig(req->downloadHandler()->text());
  }
  req->Dispose();
  // 8. Diagnostics overlay (reads DebugMode, so after the configuration).
  launch_services::InitExceptionOverlay();
  // 9-10. Consent dialogs where the region requires them.
  if (InterfaceManager::isInCN() && engine::PlayerPrefs::GetInt("NoAdultAgreed", 0) == 0)
    engine::GameObject::Instantiate(identification);
  if (InterfaceManager::isInCN() && engine::PlayerPrefs::GetInt("Agreed", 0) == 0)
    engine::GameObject::Instantiate(policygate);
  // 11. Loading music (its bundle may come from the data directory).
  if (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
  launch_services::PlayLoadingMusic();
  // 12. Extraction of the main app hands over to StartLoading_v417.
  auto* hot = HotUpdateAndDownload::Instance();
  BindSlot(hot->OnComplete, [this](const std::string&) {
    auto* h = HotUpdateAndDownload::Instance();
    h->OnComplete = nullptr;
    h->OnFail = nullptr;
    // The extraction keeps the main app's list only while a whole version is on disk; without
    // one the game would start on a partial tree, so the launch stops here and says why.
    if (const engine::Status& st = h->mainAppExtraction();
        !st &&
        !std::filesystem::exists(engine::Application::persistentDataPath() + "/mainapp.txt")) {
      engine::Log::Error(
          "MainAppLauch the built-in package could not be unpacked and no whole "
          "version is installed: " +
          st.message());
      stopped_ = true;
      unzipTime_v417 = (engine::Clock::Now() - StoredStart(engine::Clock::Now())) / 1000;
      SendFinishEvent();
      Step("extraction failed");
      return;
    }
    engine::Log::Info("======Enter Game========");
    StartCoroutine(StartLoading_v417());
  });
  // Extraction fails when it has nothing whole to give the game (the data folder is another
  // process's and holds no installed version): the launch stops instead of handing over.
  BindSlot(hot->OnFail, [this](const std::string&) {
    HotUpdateAndDownload::Instance()->OnComplete = nullptr;
    HotUpdateAndDownload::Instance()->OnFail = nullptr;
    stopped_ = true;
    Step("stopped");
  });
  // 13. The loading start time. A store that cannot be written (full, read-only, locked) only
  // costs the time measurement: the launch goes on.
  SQLite::SetValueOrLog("mainapp", "home_loading_start_time", engine::Clock::Now());
  Step("extracting");
  // 14. Extraction runs now.
  hot->InitGame();
}

engine::Task<> LaunchPageManager::StartLoading_v417() {
  SetProgress_v417(0.4f, 0.1f, nullptr);
  co_await engine::Seconds(0.1f);
  if (engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer)
    StartTimeOut_v417();
  else
    InitSubApp_v417();
}

void LaunchPageManager::InitSubApp_v417() {
  Step("extracting sub-apps");
  auto* hot = HotUpdateAndDownload::Instance();
  BindSlot(hot->OnProgress, [this](float p) { SetProgress_v417(0.4f + 0.2f * p, 0.15f, nullptr); });
  BindSlot(hot->OnComplete, [this](const std::string&) {
    engine::Log::Info("Copy Sub Finish");
    StartTimeOut_v417();
  });
  hot->InitSubApp();
}

void LaunchPageManager::StartTimeOut_v417() {
  currentTicks_v417 = engine::Clock::Now();
  std::int64_t start = StoredStart(currentTicks_v417);
  unzipTime_v417 = (currentTicks_v417 - start) / 1000;
  launch_services::SendEvent("unzip_finish", {{"time_spent", std::to_string(unzipTime_v417)}});
  if (unzipTime_v417 >= AppConst::timeOut()) {
    StartCoroutine(StartLaunch_v417());
    return;
  }
  timerIntervalMs_ = (std::int64_t(AppConst::timeOut()) - unzipTime_v417) * 1000;
  timer_v417 = std::make_unique<engine::OneShotTimer>();
  StartCoroutine(WaitForTimer());
  timer_v417->Start(timerIntervalMs_, [this] { TimerUp(); });
  engine::Log::Info("^^^Start Timer 30s");
  InitLoad_v417();
}

void LaunchPageManager::OnDestroy() { ReleaseUpdateSlots(); }

void LaunchPageManager::ReleaseUpdateSlots() {
  // The update service outlives this page; a game module that calls it later without setting
  // its own slots must not run the page's handlers.
  if (!HotUpdateAndDownload::IsInited()) return;
  auto* hot = HotUpdateAndDownload::Instance();
  ReleaseSlot(hot->OnProgress);
  ReleaseSlot(hot->OnComplete);
  ReleaseSlot(hot->OnNoUpdate);
  ReleaseSlot(hot->OnFail);
}

void LaunchPageManager::TimerUp() {
  // Timer thread: hand over to the main thread only.
  timerFired_ = true;
  engine::Engine::Wake();
}

engine::Task<> LaunchPageManager::WaitForTimer() {
  co_await engine::UntilExternal([this] { return timerFired_.load(); });
  OnTimerUpMainThread();
}

void LaunchPageManager::OnTimerUpMainThread() {
  // Once the update has reported its outcome, the bar's last tween is already on its way to the
  // hand-over; the budget ran out after the update ended, so it is no time-out.
  if (handOver_ || updateEnded_) return;
  engine::Log::Info("^^^timer up");
  if (progress) engine::tween::Kill(progress.get(), false);
  isTimeUp_v417 = true;
  SetProgress_v417(1.0f, 0.1f, [this] {
    need_update_v417 = "yes";
    ReleaseUpdateSlots();  // the update is abandoned: its late reports are not ours any more
    HotUpdateAndDownload::Instance()->CancelDownload();
    engine::Log::Info("^^^DelayShow1-5:");
    StartCoroutine(StartLaunch_v417());
  });
}

void LaunchPageManager::InitLoad_v417() {
  auto* hot = HotUpdateAndDownload::Instance();
  if (InterfaceManager::netAvailable() && AppConst::UpdateMode()) {
    engine::Log::Info("Network is OK");
    Step("updating");
    BindSlot(hot->OnProgress,
             [this](float p) { SetProgress_v417(0.6f + 0.2f * p, 0.1f, nullptr); });
    BindSlot(hot->OnComplete, [this](const std::string&) {
      need_update_v417 = "yes";
      HotUpdateAndDownload::Instance()->UpdateGame("mainapp", -1);
    });
    BindSlot(hot->OnNoUpdate, [this] {
      auto* h = HotUpdateAndDownload::Instance();
      h->OnProgress = nullptr;
      h->OnComplete = nullptr;
      h->OnNoUpdate = nullptr;
      h->OnFail = nullptr;
      engine::Log::Info("MainAppLauch 更新完成");
      updateEnded_ = true;
      if (need_update_v417 != "yes") need_update_v417 = "no";
      SetProgress_v417(1.0f, 0.1f, [this] { StartCoroutine(StartLaunch_v417()); });
    });
    BindSlot(hot->OnFail, [this](const std::string&) {
      auto* h = HotUpdateAndDownload::Instance();
      h->OnProgress = nullptr;
      h->OnComplete = nullptr;
      h->OnNoUpdate = nullptr;
      h->OnFail = nullptr;
      h->CancelDownload();
      engine::Log::Info("MainAppLauch 更新失败");
      updateEnded_ = true;
      SetProgress_v417(1.0f, 0.1f, [this] { StartCoroutine(StartLaunch_v417()); });
      update_status_v417 = "failed";
      need_update_v417 = "yes";
    });
    engine::PlayerPrefs::SetString("need_update", "none");
    hot->UpdateGame("mainapp", -1);
  } else {
    engine::Log::Info("Network is not OK");
    Step("offline");
    isNetAvailable_v417 = false;
    SetProgress_v417(1.0f, 0.5f, [this] { StartCoroutine(StartLaunch_v417()); });
  }
}

void LaunchPageManager::SendFinishEvent() {
  // A later assignment to the same name replaces the value, keeping its place.
  EventParams p;
  if (unzipTime_v417 > AppConst::timeOut()) {
    p.Set("unzip", "timeout");
    p.Set("time_spent", std::to_string(unzipTime_v417));
  } else {
    // A failed unpack hands over with what is there; the event says so, and the next start
    // unpacks again.
    p.Set("unzip", HotUpdateAndDownload::Instance()->mainAppExtraction() ? "success" : "failed");
    std::int64_t T = (engine::Clock::Now() - StoredStart(currentTicks_v417)) / 1000;
    p.Set("time_spent", std::to_string(T));
    engine::Log::Info("^^^Spend Timer:" + std::to_string(T));
    if (!isNetAvailable_v417) {
      p.Set("api_network_status", "unavailable");
    } else {
      p.Set("api_network_status", "available");
      std::string M = engine::PlayerPrefs::GetString("mainapptxt", "failed");
      p.Set("mainapptxt", M);
      if (M == "success") {
        if (need_update_v417 == "no") {
          p.Set("need_update", "no");
        } else if (need_update_v417 == "yes") {
          p.Set("need_update", "yes");
          p.Set("update_status", isTimeUp_v417 ? "timeout" : update_status_v417);
        }
      } else if (isTimeUp_v417) {
        p.Set("mainapptxt", "timeout");
      }
    }
  }
  finishParams_.assign(p.begin(), p.end());
  launch_services::SendEvent("resource_loading_finish", p);
}

engine::Task<> LaunchPageManager::StartLaunch_v417() {
  // Every way here runs through the last fill tween's completion or the budget check, so this
  // runs once; the guard keeps it so should a caller misbehave.
  if (handOver_) co_return;
  handOver_ = true;
  Step("hand-over");
  if (timer_v417) timer_v417->Stop();
  engine::Log::Info("^^^Stop Timer v417");
  SendFinishEvent();
  co_await engine::EndOfFrame();
  co_await engine::EndOfFrame();
  // The timer's CancelDownload stops the update's task, not its swap on a worker: the module is
  // loaded from the tree only once the swap has put every file and the list in place.
  if (update_journal::TreeBusy()) co_await update_journal::WaitForTree();
  launch_services::DisposeAllBundles();
  if (loadDll) loadDll->SetActive(true);
  co_await engine::Seconds(0.5f);
  engine::Input::setMultiTouchEnabled(false);
  launch_services::LoadRewardAds();
  if (engine::Application::platform() == engine::RuntimePlatform::Android)
    InterfaceManager::checkVersion();
  Step("done");
}

LaunchPageManager* BuildLaunchScene() {
  using engine::GameObject;
  using engine::RectTransform;
  auto* canvasGo = GameObject::Create("Canvas");
  auto* canvas = canvasGo->AddComponent<engine::Canvas>();
  (void)canvas;
  RectTransform::Of(canvasGo);
  auto child = [&](const std::string& name, GameObject* parent) {
    auto* g = GameObject::Create(name);
    g->SetParent(parent);
    return RectTransform::Of(g);
  };
  auto* page = GameObject::Create("LaunchPage");
  page->SetParent(canvasGo);
  auto* barGroup = child("loadingBarGroup", page);
  auto* bar = GameObject::Create("progress");
  bar->SetParent(barGroup->gameObject());
  auto* image = bar->AddComponent<engine::Image>();
  image->type = engine::Image::Type::Filled;
  image->set_fillAmount(0);
  auto* loading = child("loading", page);
  auto* loadingText = child("loadingText", page);
  auto* text = GameObject::Create("Text");
  text->SetParent(loadingText->gameObject());
  text->AddComponent<engine::Text>()->text = "Loading...";
  auto* textcn = GameObject::Create("Textcn");
  textcn->SetParent(loadingText->gameObject());
  textcn->AddComponent<engine::Text>()->text = "加载中...";
  textcn->SetActive(false);
  auto* anim = child("anim", page);
  auto* dll = GameObject::Create("loadDll");
  dll->SetActive(false);
  dll->AddComponent<LoadDll>();

  auto* mgr = GameObject::Create("LaunchPageManager")->AddComponent<LaunchPageManager>();
  mgr->loadDll = dll;
  mgr->loadingBarGroup = barGroup;
  mgr->progress = image;
  mgr->loading = loading;
  mgr->loadingText = loadingText;
  mgr->anim = anim;
  DressLaunchPage(mgr);
  return mgr;
}

}  // namespace sprout
