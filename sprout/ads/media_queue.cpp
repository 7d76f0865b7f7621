// The promotion media queue: AddMoregameIconAndVitial fills DownloadList once the configuration
// is applied; DownloadMedia drains it one file at a time.
//
// Queue order: the first self-promotion entry that needs files (video, then image), one held
// icon for it and for each further entry passed while only one entry has queued files, the
// second entry's files, then every icon still held, then the later entries' files. Icons still
// held at the end (fewer than two entries needed files) go last, so they arrive in this run
// instead of never.
//
// DownloadMedia(times): an empty queue ends it ("SDKManage Download finish"); a head that has
// failed its attempts (every entry still queued has) waits failDelay (0.1 s, then 60 s on) and
// starts a pass with one attempt per file; a self-promotion head reports its download start;
// while canDownloadTavo is false and three images have arrived it waits, looking every second;
// a file that arrives is renamed into place, marked present and reported, and after an image
// the queue waits a second; after each entry, free disk space of 50 (MB) or less ends the run.
#include <filesystem>

#include "sprout/ads/media_file_handler.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/media/texture.h"
#include "sprout/platform/interface_manager.h"

namespace fs = std::filesystem;

namespace sprout {

namespace {

// One plain file name: written below the media folders, it can land nowhere else.
bool PlainSegment(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string LastSegment(const std::string& url) {
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Only the network: the engine would read a file:// URL or a plain path from this disk.
bool NetworkUrl(const std::string& url) {
  return engine::StartsWithIgnoreCase(url, "http://") ||
         engine::StartsWithIgnoreCase(url, "https://");
}

// The id reported for a promotion file: its name up to the first "." + "-rank" + rank.
std::string ReportedName(const std::string& fileName, std::int32_t rank) {
  return fileName.substr(0, fileName.find('.')) + "-rank" + std::to_string(rank);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool IsIos() { return engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer; }

}  // namespace

bool SDKManager::IsAppInstall(const std::string& appName) {
  if (IsIos()) return InterfaceManager::IsAppInstall(appName);
  for (const std::string& p : appInstallList)
    if (p == appName) return true;
  return false;
}

std::shared_ptr<engine::Sprite> SDKManager::LoadSprite(const std::string& path, bool readOnly) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  auto bytes = engine::ReadFile(path);
  if (!bytes) {
    engine::Log::Warning("SDKManage cannot read " + path);
    return nullptr;
  }
  auto texture = std::make_shared<engine::Texture2D>(0, 0, engine::TextureFormat::RGBA32, false);
  texture->name = fs::path(path).stem().string();
  std::string why;
  if (!texture->LoadImage(*bytes, readOnly, &why)) {
    engine::Log::Warning("SDKManage cannot decode " + path + ": " + why);
    // Only a media file is dropped (the next run fetches it again); other callers' files stay.
    if (engine::IsInside(fs::path(fileDir) / "moregame", path) ||
        engine::IsInside(fs::path(fileDir) / "vitial", path))
      fs::remove(path, ec);
    return nullptr;
  }
  return engine::Sprite::Create(texture,
                                engine::Rect(0, 0, float(texture->width), float(texture->height)),
                                engine::Vector2(0.5f, 0.5f));
}

void SDKManager::AddMoregameIconAndVitial() {
  if (!moregameList || !vitialList) return;
  auto refused = [](const std::string& what, const std::string& value, const std::string& app) {
    engine::Log::Warning("SDKManage refused the " + what + " '" + value + "' of " + app);
  };
  // The local file for a promotion URL, or nullopt (logged) when its name or scheme is refused.
  auto mediaPath = [&](const std::string& url, const std::string& name, const std::string& app,
                       const std::string& folder) -> std::optional<std::string> {
    if (!PlainSegment(name)) {
      refused("file name", name, app);
      return std::nullopt;
    }
    if (!NetworkUrl(url)) {
      refused("media URL", url, app);
      return std::nullopt;
    }
    return fileDir + "/" + folder + "/" + name;
  };
  auto queued = [this](const std::string& url) {
    for (const DownloadStruct& d : DownloadList)
      if (d.url == url) return true;
    return false;
  };

  std::deque<DownloadStruct> hold;
  for (MoregameStruct& m : *moregameList) {
    if (IsAppInstall(IsIos() ? m.deeplink : m.store_id)) {
      m.isInstall = true;
      engine::Log::Info("IsAppInstall " + m.store_id);
      continue;
    }
    if (!PlainSegment(m.icon_name)) {
      refused("icon name", m.icon_name, m.store_id);
      continue;
    }
    std::string local = fileDir + "/moregame/" + m.icon_name;
    if (Exists(local)) {
      m.sprite = LoadSprite(local, true);
    } else if (auto path = mediaPath(m.icon, m.icon_name, m.store_id, "moregame")) {
      hold.emplace_back(*path, m.icon, DownloadType::Moregame);
    }
  }

  int c = 0;
  for (VitialStruct& v : *vitialList) {
    if (IsAppInstall(IsIos() ? v.deeplink : v.store_id)) {
      v.isInstall = true;
      engine::Log::Info("IsAppInstall " + v.store_id);
      continue;
    }
    bool queuedOne = false;
    // Returns whether the file is present; queues it when it is missing.
    auto take = [&](const std::string& url, std::string& name) {
      name = LastSegment(url);
      auto local = mediaPath(url, name, v.store_id, "vitial");
      if (!local) {
        name.clear();  // nothing may ever be read or written under a refused name
        return false;
      }
      if (Exists(*local)) return true;
      if (!queued(url)) {
        DownloadList.emplace_back(*local, url, DownloadType::Ads);
        queuedOne = true;
      }
      return false;
    };
    if (take(v.video_download_url, v.video_name)) v.video_exist = true;
    if (take(v.image_download_url, v.image_name)) v.image_exist = true;
    if (queuedOne) ++c;
    if (c == 2) {
      while (!hold.empty()) DownloadList.push_back(std::move(hold.front())), hold.pop_front();
    } else if (c == 1 && !hold.empty()) {
      DownloadList.push_back(std::move(hold.front()));
      hold.pop_front();
    }
  }
  while (!hold.empty()) DownloadList.push_back(std::move(hold.front())), hold.pop_front();
}

VitialStruct* SDKManager::FindVitial(const std::string& url, bool* image) {
  if (!vitialList) return nullptr;
  for (VitialStruct& v : *vitialList) {
    if (v.image_download_url == url) {
      *image = true;
      return &v;
    }
    if (v.video_download_url == url) {
      *image = false;
      return &v;
    }
  }
  return nullptr;
}

engine::Task<bool> SDKManager::FetchMediaOnce(DownloadStruct head) {
  auto file = std::make_shared<MediaFileHandler>(head.path, MediaFileHandler::kMaxBytes);
  if (engine::Status st = file->Open(); !st) {
    engine::Log::Error("SDKManage cannot create " + head.path + ": " + st.message());
    co_return false;
  }
  auto req = engine::WebRequest::Get(head.url);
  req->timeout = kMediaTimeoutSeconds;
  req->SetDownloadHandler(file);
  co_await req->SendWebRequest();
  if (req->result() != engine::WebRequest::Result::Success) {
    file->Abort();
    engine::Log::Warning("SDKManage Download fail:" + head.url);
    engine::Log::Info("SDKManage " + head.url + ": " + req->error());
    co_return false;
  }
  if (engine::Status st = file->Commit(); !st) {
    engine::Log::Error("SDKManage cannot write " + head.path + ": " + st.message());
    engine::Log::Warning("SDKManage Download fail:" + head.url);
    co_return false;
  }
  engine::Log::Info("SDKManage Download success:" + head.path);
  co_return true;
}

engine::Task<> SDKManager::DownloadMedia(int times) {
  while (true) {
    if (DownloadList.empty()) {
      co_await engine::EndOfFrame();
      engine::Log::Info("SDKManage Download finish");
      co_return;
    }
    if (DownloadList.front().failFlag) {
      co_await engine::Seconds(failDelay);
      for (DownloadStruct& d : DownloadList) d.failFlag = false;
      failDelay = 60;
      times = 1;
      continue;
    }
    const DownloadStruct head = DownloadList.front();
    if (head.type == DownloadType::Ads) {
      bool image = false;
      if (VitialStruct* v = FindVitial(head.url, &image))
        SendEvent_v417(
            image ? "tavo_vitial_image_download_start" : "tavo_vitial_video_download_start",
            ReportedName(image ? v->image_name : v->video_name, v->rank), "");
    }
    while (!canDownloadTavo && downloadNum >= 3) co_await engine::Seconds(1.0f);

    bool arrived = false;
    for (int attempt = 0; attempt < times && !arrived; ++attempt)
      arrived = co_await FetchMediaOnce(head);
    if (!arrived) {
      // Used up its attempts in this pass: to the back of the queue, and the next entry's turn.
      DownloadList.pop_front();
      DownloadList.push_back(head);
      DownloadList.back().failFlag = true;
    } else if (head.type == DownloadType::Ads) {
      bool image = false;
      VitialStruct* v = FindVitial(head.url, &image);
      if (v && image) {
        v->image_exist = true;
        SendEvent_v417("tavo_vitial_image_download_success", ReportedName(v->image_name, v->rank),
                       "");
        ++downloadNum;
        co_await engine::Seconds(1.0f);
      } else if (v) {
        v->video_exist = true;
        SendEvent_v417("tavo_vitial_video_download_success", ReportedName(v->video_name, v->rank),
                       "");
      }
      DownloadList.pop_front();
    } else if (head.type == DownloadType::Moregame) {
      if (moregameList) {
        for (MoregameStruct& m : *moregameList) {
          if (m.icon != head.url) continue;
          if (PlainSegment(m.icon_name))
            m.sprite = LoadSprite(fileDir + "/moregame/" + m.icon_name, true);
          break;
        }
      }
      DownloadList.pop_front();
    } else {
      DownloadList.pop_front();
    }
    if (InterfaceManager::GetFreeDiskSpace() <= 50) co_return;
  }
}

}  // namespace sprout
