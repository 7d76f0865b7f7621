#include "sprout/host/remote_config_client.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/http_validators.h"
#include "sprout/engine/io/json.h"
#include "sprout/engine/io/web_request.h"

namespace sprout::host {

namespace {

struct Globals {
  RemoteConfigClient::Settings settings;
  std::unique_ptr<RemoteConfigClient> instance;
  std::uint64_t generation = 0;  // bumped by a reset
};

Globals& G() {
  static Globals* g = [] {
    static Globals storage;
    engine::World::OnReset([] {
      storage.settings = {};
      storage.instance.reset();
      ++storage.generation;
    });
    return &storage;
  }();
  return *g;
}

std::filesystem::path PersistPath() {
  return std::filesystem::path(engine::Application::persistentDataPath()) /
         RemoteConfigClient::kFileName;
}

std::string ValueText(const engine::json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return engine::json::Dump(v);
}

}  // namespace

// ---------------------------------------------------------------- AsyncOp

std::shared_ptr<AsyncOp> AsyncOp::ContinueWithOnMainThread(
    std::function<void(const AsyncOp&)> next) {
  auto after = std::make_shared<AsyncOp>();
  // `this` is alive whenever `run` runs: at once, or from this op's own Finish. An op dropped
  // before it completes takes its continuations with it.
  auto run = [this, next = std::move(next), after] {
    try {
      if (next) next(*this);
      after->Complete();
    } catch (const std::exception& e) {
      engine::Log::Exception(e);
      after->Fail(e.what());
    }
  };
  if (completed_)
    run();
  else
    continuations_.push_back(std::move(run));
  return after;
}

void AsyncOp::Complete() { Finish(false, {}); }

void AsyncOp::Fail(std::string error) { Finish(true, std::move(error)); }

std::shared_ptr<AsyncOp> AsyncOp::Done() {
  auto op = std::make_shared<AsyncOp>();
  op->Complete();
  return op;
}

void AsyncOp::Finish(bool faulted, std::string error) {
  if (completed_) return;
  completed_ = true;
  faulted_ = faulted;
  error_ = std::move(error);
  auto conts = std::move(continuations_);
  continuations_.clear();
  for (auto& c : conts) c();
}

const char* FetchStatusName(FetchStatus s) {
  switch (s) {
    case FetchStatus::Success:
      return "Success";
    case FetchStatus::Failure:
      return "Failure";
    case FetchStatus::Pending:
      return "Pending";
  }
  return "Pending";
}

// ---------------------------------------------------------------- RemoteConfigClient

void RemoteConfigClient::Configure(const Settings& s) { G().settings = s; }

const RemoteConfigClient::Settings& RemoteConfigClient::settings() { return G().settings; }

RemoteConfigClient& RemoteConfigClient::DefaultInstance() {
  auto& inst = G().instance;
  if (!inst) inst.reset(new RemoteConfigClient());
  return *inst;
}

RemoteConfigClient::RemoteConfigClient() : generation_(G().generation) { LoadPersisted(); }

void RemoteConfigClient::LoadPersisted() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(PersistPath(), ec);
  if (!ec && size > kMaxStoredBytes) {
    // Parsed on the main thread at start: a file this large is not ours, or not sane.
    engine::Log::Warning("RemoteConfigClient>>> ignoring " + PersistPath().string() + ": " +
                         std::to_string(size) + " bytes, the limit is " +
                         std::to_string(kMaxStoredBytes));
    return;
  }
  auto text = engine::ReadFile(PersistPath());
  if (!text) return;
  engine::json::Value doc;
  std::string error;
  if (!engine::json::Parse(*text, &doc, &error) || !doc.is_object()) {
    engine::Log::Warning("RemoteConfigClient>>> ignoring " + PersistPath().string() + ": " +
                         (error.empty() ? "not a JSON object" : error));
    return;
  }
  engine::json::Read(doc, "fetchTime", info_.FetchTime);
  auto it = doc.find("values");
  if (it != doc.end() && it->is_object())
    for (auto& [k, v] : it->items()) active_[k] = ValueText(v);
  // Validators are stored in the same record as the values they describe, so they can only be
  // missing or whole, never of another document.
  engine::json::Read(doc, "source", validatedSource_);
  engine::json::Read(doc, "etag", validators_.etag);
  engine::json::Read(doc, "lastModified", validators_.lastModified);
  if (validatedSource_.empty() || validators_.empty()) {
    validatedSource_.clear();
    validators_ = {};
  } else {
    validatedValues_ = active_;
  }
}

void RemoteConfigClient::Persist() {
  nlohmann::ordered_json doc;
  doc["fetchTime"] = info_.FetchTime;
  doc["values"] = nlohmann::ordered_json::object();
  for (auto& [k, v] : active_) doc["values"][k] = v;
  if (!validatedSource_.empty() && validatedValues_ == active_) {
    doc["source"] = validatedSource_;
    doc["etag"] = validators_.etag;
    doc["lastModified"] = validators_.lastModified;
  }
  if (auto st = engine::WriteFileAtomic(PersistPath(), engine::json::Dump(doc)); !st)
    engine::Log::Warning("RemoteConfigClient>>> cannot save the active values: " + st.message());
}

std::shared_ptr<AsyncOp> RemoteConfigClient::SetDefaultsAsync(
    std::map<std::string, std::string> defaults) {
  defaults_ = std::move(defaults);
  return AsyncOp::Done();
}

std::shared_ptr<AsyncOp> RemoteConfigClient::FetchAsync(std::int64_t cacheExpirationSeconds) {
  auto op = std::make_shared<AsyncOp>();
  if (cacheExpirationSeconds > 0 && lastSuccessMs_ > 0 &&
      engine::Clock::Now() - lastSuccessMs_ < cacheExpirationSeconds * 1000) {
    op->Complete();
    return op;
  }
  const std::string& source = G().settings.source;
  if (source.empty()) {
    OnFetched(op, 0, false, "no source", "", source, {});
    return op;
  }
  auto req = engine::WebRequest::Get(source);
  req->timeout = G().settings.fetchTimeoutSeconds;
  // Refused at its announced length, or cut off once past it: "Response body too large: ...".
  req->maxBodyBytes = kMaxDocumentBytes;
  // The document of the last fetch, when its validators are known, is asked for only if changed.
  const bool conditional = source == validatedSource_;
  if (conditional) engine::SetConditionalHeaders(*req, validators_);
  std::uint64_t generation = generation_;
  req->completed.Subscribe([op, generation, conditional, source](engine::WebRequest& r) {
    if (G().generation != generation || !G().instance) return;
    RemoteConfigClient& self = *G().instance;
    bool ok = r.result() == engine::WebRequest::Result::Success;
    if (ok && r.responseCode() == 304 && conditional && self.validatedSource_ == source) {
      self.OnFetched(op, std::map<std::string, std::string>(self.validatedValues_));
      return;
    }
    std::string body = r.downloadHandler() ? r.downloadHandler()->text() : std::string();
    self.OnFetched(op, r.responseCode(), ok, r.error(), body, source, engine::ValidatorsOf(r));
  });
  req->SendWebRequest();
  return op;
}

void RemoteConfigClient::OnFetched(std::shared_ptr<AsyncOp> op, long code, bool ok,
                                   const std::string& error, const std::string& body,
                                   const std::string& source,
                                   const engine::HttpValidators& validators) {
  std::string reason;
  std::map<std::string, std::string> values;
  if (!ok) {
    reason = error.empty() ? "request failed (" + std::to_string(code) + ")" : error;
  } else {
    engine::json::Value doc;
    std::string parseError;
    if (!engine::json::Parse(body, &doc, &parseError))
      reason = "invalid document: " + parseError;
    else if (!doc.is_object())
      reason = "invalid document: not a JSON object";
    else
      for (auto& [k, v] : doc.items()) values[k] = ValueText(v);
  }
  if (!reason.empty()) {
    // What was fetched or active before stays as it was.
    info_.LastFetchStatus = FetchStatus::Failure;
    info_.LastFetchFailureReason = reason;
    op->Fail(reason);
    return;
  }
  validatedSource_ = validators.empty() ? std::string() : source;
  validators_ = validators;
  validatedValues_ = values;
  OnFetched(std::move(op), std::move(values));
}

void RemoteConfigClient::OnFetched(std::shared_ptr<AsyncOp> op,
                                   std::map<std::string, std::string> values) {
  fetched_ = std::move(values);
  fetchedPending_ = true;
  info_.LastFetchStatus = FetchStatus::Success;
  info_.LastFetchFailureReason.clear();
  info_.FetchTime = engine::Clock::Now();
  lastSuccessMs_ = info_.FetchTime;
  op->Complete();
}

std::shared_ptr<AsyncOp> RemoteConfigClient::ActivateAsync() {
  if (fetchedPending_) {
    active_ = fetched_;
    fetchedPending_ = false;
    Persist();
  }
  return AsyncOp::Done();
}

ConfigValue RemoteConfigClient::GetValue(const std::string& key) const {
  if (auto it = active_.find(key); it != active_.end())
    return {it->second, ValueSource::RemoteValue};
  if (auto it = defaults_.find(key); it != defaults_.end())
    return {it->second, ValueSource::DefaultValue};
  return {};
}

}  // namespace sprout::host
