/*
 * Ties what the CDN serves to the signed release metadata. The base URLs are gathered from the
 * entry in use and the list in force, the metadata is refreshed from them, and then a file or a
 * byte string is checked under its target path. A fetched document first has its path worked out
 * from its URL and then takes the same route as bytes. With no trusted root configured, the
 * refresh and the verify functions return Ok before touching the network.
 */
#include "sprout/update/release_check.h"

#include <algorithm>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/log.h"
#include "sprout/trust/release_trust.h"
#include "sprout/update/hot_update_and_download.h"

namespace sprout {

std::vector<std::string> TrustBases(const ConfigUrls& current,
                                    const std::vector<ConfigUrls>& inForce) {
  std::vector<std::string> bases;
  auto add = [&bases](const std::string& url) {
    if (url.empty()) return;
    std::string base = url.ends_with("/") ? url : url + "/";
    if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
  };
  add(current.url);
  for (const ConfigUrls& e : inForce) add(e.url);
  return bases;
}

std::vector<std::string> HotUpdateAndDownload::TrustBases() const {
  return sprout::TrustBases(_currUrls,
                            AppConst::DebugMode() ? _currRemote.test_urls : _currRemote.urls);
}

// Moves _currUrls to the entry whose metadata verified. True means the entry changed; false leaves
// it alone, because nothing has verified, the verified base is already in use, or no listed entry
// matches it.
bool HotUpdateAndDownload::UseVerifiedEntry() {
  if (!trust::ReleaseTrust::IsInited()) return false;
  const std::string& base = trust::ReleaseTrust::Instance()->verifiedBase();
  if (base.empty() || TrustBases().front() == base) return false;
  for (const ConfigUrls& e : AppConst::DebugMode() ? _currRemote.test_urls : _currRemote.urls)
    if (e.url == base || e.url + "/" == base) {
      engine::Log::Warning("AppUpdateAndDownload>> " + _currUrls.url +
                           " served release metadata that was refused: using " + e.url);
      // Assigned after the warning, which still has to name the entry being given up.
      _currUrls = e;
      return true;
    }
  return false;
}

engine::Task<engine::Status> RefreshRelease(std::vector<std::string> bases) {
  if (!trust::ReleaseTrust::Configured()) co_return engine::Status::Ok();
  co_return co_await trust::ReleaseTrust::Instance()->Refresh(std::move(bases));
}

engine::Task<engine::Status> VerifyServedFile(std::string what, std::string path, std::string file,
                                              std::vector<std::string> bases) {
  if (!trust::ReleaseTrust::Configured()) co_return engine::Status::Ok();
  trust::ReleaseTrust* trust = trust::ReleaseTrust::Instance();
  engine::Status refreshed = co_await trust->Refresh(std::move(bases));
  // A failed refresh ends the check here, so the file is never judged without current metadata.
  // The kind of the failure is kept and only its text gains the file's name.
  if (!refreshed)
    co_return engine::Status::Error(refreshed.kind(),
                                    what + " " + path + ": " + refreshed.message());
  co_return co_await trust::ReleaseTrust::Instance()->VerifyFile(what, path, file);
}

engine::Task<engine::Status> VerifyServedBytes(std::string what, std::string path,
                                               std::string bytes, std::vector<std::string> bases) {
  if (!trust::ReleaseTrust::Configured()) co_return engine::Status::Ok();
  engine::Status refreshed = co_await trust::ReleaseTrust::Instance()->Refresh(std::move(bases));
  if (!refreshed)
    co_return engine::Status::Error(refreshed.kind(),
                                    what + " " + path + ": " + refreshed.message());
  co_return trust::ReleaseTrust::Instance()->VerifyBytes(what, path, bytes);
}

engine::Task<engine::Status> VerifyServedDocument(std::string what, std::string url,
                                                  std::string bytes) {
  if (!trust::ReleaseTrust::Configured()) co_return engine::Status::Ok();
  // The update service's entries when it runs; otherwise the build's lists, without creating it.
  const RemoteConfig builtIn = HotUpdateAndDownload::BuiltInRemote();
  std::vector<std::string> bases =
      HotUpdateAndDownload::IsInited()
          ? HotUpdateAndDownload::Instance()->TrustBases()
          : TrustBases({}, AppConst::DebugMode() ? builtIn.test_urls : builtIn.urls);
  std::string path;
  // Without a query or fragment, find_first_of gives npos and substr keeps the whole URL.
  const std::string plain = url.substr(0, url.find_first_of("?#"));
  for (const std::string& base : bases)
    if (plain.size() > base.size() && plain.starts_with(base)) {
      path = plain.substr(base.size());
      break;
    }
  if (path.empty())
    co_return engine::Status::Error(engine::Status::Kind::Refused,
                                    what + " " + url +
                                        ": not the signed one: not below a CDN whose releases "
                                        "are signed");
  co_return co_await VerifyServedBytes(std::move(what), std::move(path), std::move(bytes),
                                       std::move(bases));
}

}  // namespace sprout
