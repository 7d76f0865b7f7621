#include "tools/sprout/publish.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sprout/authoring/zip_writer.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/signature.h"
#include "sprout/engine/io/zip.h"
#include "sprout/host/module_abi.h"
#include "tools/sprout/cli.h"

namespace fs = std::filesystem;

namespace sprout::tools {

namespace {

// Empty items are dropped, so "a,,b," gives {a, b}. An empty string gives an empty vector, which
// Publish reads as every folder when it comes from --apps.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

bool ValidAppName(const std::string& n) {
  if (n.empty()) return false;
  return std::all_of(n.begin(), n.end(),
                     [](char c) { return engine::IsAsciiAlnum(c) || c == '_' || c == '-'; });
}

// True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes after the lead byte, so a three-byte sequence has n = 2.
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // s.size() - i still includes the lead byte, so it must be greater than n. This keeps s[i + k]
    // in range in the loop below.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E4 B8 AD starts at 0x4, becomes 0x138, then 0x4E2D.
      cp = (cp << 6) | (d & 0x3f);
    }
    // Smallest code point that needs n continuation bytes; a smaller result is an overlong form.
    // Entry 0 only fills the index, since ASCII never gets here.
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// A name for messages: control bytes shown as \xNN, so the message itself stays one line.
std::string Printable(const std::string& s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Why a content path cannot make the trip through the file list, the CDN and the device
// byte-exact; empty when it can. Everything else is carried: URLs escape what they must.
std::string NameProblem(const std::string& rel) {
  if (rel.find('|') != std::string::npos) return "'|' separates a file list's name from its digest";
  for (char ch : rel) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      return "control characters (line feeds, tabs, ...) do not survive the file list, a text of "
             "lines";
  }
  if (!IsUtf8(rel)) return "it is not valid UTF-8 (file lists and zip entry names are UTF-8)";
  if (rel.back() == ' ') return "readers of the file list trim white space at the end of a line";
  return {};
}

// Where the launcher looks for the game-logic module, relative to the data directory.
const std::string kModulePath = "bytes/GameLogic.module.bytes";

struct AppFile {
  std::string rel;  // relative to the data directory, '/' separated
  std::string bytes;
  std::string md5;
};

// The package kind a data-relative path belongs to: "" (resources), "raw", "bytes".
std::optional<std::string> KindOf(const std::string& app, const std::string& rel) {
  // Without a '/' the whole name is compared, so a stray x.txt matches no kind. The empty kind is
  // a valid result, which is why a miss is nullopt.
  auto top = rel.substr(0, rel.find('/'));
  if (top == app) return std::string("");
  if (top == app + "raw") return std::string("raw");
  if (top == "bytes") return std::string("bytes");
  return std::nullopt;
}

bool CollectApp(const fs::path& dir, const std::string& app, const std::string& signKey,
                std::vector<AppFile>* files, std::string* error) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) paths.push_back(it->path());
  if (ec) {
    *error = "cannot read " + dir.string() + ": " + ec.message();
    return false;
  }
  for (auto& p : paths) {
    std::string rel = fs::relative(p, dir).generic_string();
    if (!KindOf(app, rel)) {
      *error = "content file " + (dir / rel).string() + " is outside " + app + "/, " + app +
               "raw/ and bytes/";
      return false;
    }
    if (rel == kModulePath + ".abi") {
      *error = "content file " + (dir / rel).string() +
               " has the name of the module ABI record the publisher writes itself";
      return false;
    }
    if (std::string why = NameProblem(rel); !why.empty()) {
      *error = "cannot publish the file name \"" + Printable(rel) + "\": " + why;
      return false;
    }
    auto bytes = engine::ReadFile(p);
    if (!bytes) {
      *error = "cannot read " + p.string();
      return false;
    }
    files->push_back({rel, *bytes, engine::Md5::OfBytes(*bytes)});
    bool signable = rel.rfind("bytes/", 0) == 0 && rel.size() > 6 && rel.ends_with(".bytes");
    if (!signKey.empty() && signable) {
      auto sig = engine::signature::Sign(signKey, *bytes, error);
      if (!sig) return false;
      files->push_back({rel + ".sig", *sig, engine::Md5::OfBytes(*sig)});
    }
  }
  std::sort(files->begin(), files->end(),
            [](const AppFile& a, const AppFile& b) { return a.rel < b.rel; });
  // A signature from the content tree itself would be replaced above; keep one entry per path.
  files->erase(std::unique(files->begin(), files->end(),
                           [](const AppFile& a, const AppFile& b) { return a.rel == b.rel; }),
               files->end());
  // The update downloads a file next to itself, under its name + "_", and renames it into place.
  std::set<std::string> names;
  for (auto& f : *files) names.insert(f.rel);
  for (auto& f : *files)
    if (f.rel.ends_with("_") && names.count(f.rel.substr(0, f.rel.size() - 1))) {
      *error = "cannot publish both \"" + Printable(f.rel.substr(0, f.rel.size() - 1)) +
               "\" and \"" + Printable(f.rel) +
               "\": an update downloads the first under the name of the second";
      return false;
    }
  return true;
}

std::string FileList(const std::vector<AppFile>& files) {
  std::string out;
  for (auto& f : files) out += f.rel + "|" + f.md5 + "\n";
  return out;
}

// One file a publish writes. Nothing is written until every file has been checked, so a refused
// publish leaves the output as it was.
struct Planned {
  fs::path path;
  std::shared_ptr<const std::string> bytes;
  // Fetched by devices at a URL that stays the same whatever the bytes (a package, its
  // description): a caching CDN would keep serving the old bytes under it.
  bool immutable = false;
};

// The writes of a publish, in the order they go to disk. Whatever a device reaches through
// another file is in place before that file: a list's files and a package before its description,
// every file and package before the list that names them, so a device (or a CDN filling its
// cache) that reads the new list or description mid-publish never asks for something missing or
// old at a URL that will be cached.
struct Plan {
  std::vector<Planned> files, packages, descriptions, lists;
};

enum class OnDisk { Missing, Same, Differs };

std::optional<OnDisk> Compare(const fs::path& p, const std::string& bytes, std::string* error) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (!fs::exists(st)) return OnDisk::Missing;
  if (!fs::is_regular_file(st)) return OnDisk::Differs;
  std::uint64_t size = 0, at = 0;
  bool same = true;
  bool read = engine::ReadFileChunks(
      p, [&](std::uint64_t s) { size = s; },
      [&](const char* data, std::size_t n) {
        if (!same || at + n > bytes.size() || std::memcmp(bytes.data() + at, data, n) != 0)
          same = false;
        at += n;
      });
  if (!read) {
    *error = "cannot read " + p.string() + " to compare it with what this publish would write";
    return std::nullopt;
  }
  return same && size == bytes.size() && at == bytes.size() ? OnDisk::Same : OnDisk::Differs;
}

// Checks every planned file against what is already there, then writes the ones that change.
// Identical files are left untouched: their modification time, and with it the ETag and
// Last-Modified a server derives from it, stays, so caches and resumed downloads keep agreeing.
bool Carry(const Plan& plan, bool replace, PublishReport* report, std::string* error) {
  std::vector<const Planned*> changed;
  std::vector<std::string> refused;
  for (auto* group : {&plan.files, &plan.packages, &plan.descriptions, &plan.lists})
    for (const Planned& f : *group) {
      auto state = Compare(f.path, *f.bytes, error);
      if (!state) return false;
      if (*state == OnDisk::Same) continue;
      if (*state == OnDisk::Differs && f.immutable) {
        if (!replace)
          refused.push_back(f.path.string());
        else
          report->replaced.push_back(f.path.string());
      }
      changed.push_back(&f);
    }
  if (!refused.empty()) {
    report->refused = true;
    report->replaced.clear();
    std::string more;
    if (refused.size() == 2) more = ", as is 1 more package or description";
    if (refused.size() > 2)
      more = ", as are " + std::to_string(refused.size() - 1) + " more packages or descriptions";
    *error = "refusing to change " + refused[0] + ": it is already published with other bytes" +
             more +
             ". Devices fetch it at the same URL "
             "whatever its bytes, and a CDN cache that holds the old bytes keeps serving them "
             "under that URL, against a new list or description. Publish the change into a new "
             "version folder (--version, --app-version), or give --replace if the CDN is purged "
             "afterwards or the folder was never served. Nothing was written.";
    return false;
  }
  for (const Planned* f : changed)
    if (engine::Status st = engine::WriteFileAtomic(f->path, *f->bytes); !st) {
      *error = "cannot write " + f->path.string() + ": " + st.message();
      return false;
    }
  return true;
}

std::string ConfigJson(const PublishOptions& o, const std::vector<std::string>& subApps) {
  nlohmann::ordered_json j;
  j["DebugMode"] = o.debugMode;
  j["UpdateMode"] = o.updateMode;
  // Must pick the version as Publish does for mainapp's CDN folder, override first and then
  // o.version, or the launcher would look in a folder that was not written.
  auto mv = o.appVersions.find("mainapp");
  j["wrapVersion"] = mv == o.appVersions.end() ? o.version : mv->second;
  j["resVersion"] = o.resVersion;
  j["timeOut"] = o.timeOut;
  j["eventLevel"] = o.eventLevel;
  j["testLocalUrl"] = o.testLocalUrl;
  std::string local;
  for (auto& b : o.builtIn) local += (local.empty() ? "" : ",") + b;
  j["iosLocalPro"] = local;
  j["androidLocalPro"] = local;
  // Created up front so that a tree without sub-apps gives [] for both. The two arrays are
  // parallel: entry i of one belongs to entry i of the other.
  j["subappName"] = nlohmann::json::array();
  j["subappVersion"] = nlohmann::json::array();
  for (auto& s : subApps) {
    auto v = o.appVersions.find(s);
    j["subappName"].push_back(s);
    j["subappVersion"].push_back(v == o.appVersions.end() ? o.version : v->second);
  }
  return j.dump(2) + "\n";
}

}  // namespace

// The app name leads each zip name except for mainapp's code bytes: puzzle's are puzzlebytes.zip,
// mainapp's are bytes.zip.
std::string ZipName(const std::string& app, const std::string& kind) {
  if (kind == "bytes" && app == "mainapp") return "bytes.zip";
  return app + kind + ".zip";
}

bool ParsePublishOptions(const cli::Args& args, PublishOptions* o, std::string* error) {
  auto content = args.Get("content");
  auto out = args.Get("out");
  if (!content || !out) {
    *error = "--content and --out are required";
    return false;
  }
  o->content = *content;
  o->out = *out;
  long long n = o->version;
  if (!args.GetInt("version", 0, 1000000, &n, error)) return false;
  o->version = int(n);
  for (auto& av : args.GetAll("app-version")) {
    auto eq = av.find('=');
    int v = 0;
    if (eq == std::string::npos ||
        std::from_chars(av.data() + eq + 1, av.data() + av.size(), v).ec != std::errc() || v < 0) {
      *error = "--app-version wants APP=N, not '" + av + "'";
      return false;
    }
    o->appVersions[av.substr(0, eq)] = v;
  }
  o->apps = SplitList(args.Get("apps", ""));
  o->builtIn = SplitList(args.Get("built-in", ""));
  auto pick = [&](const std::string& name, const std::vector<std::string>& allowed,
                  std::vector<std::string>* dst) {
    std::string v = args.Get(name, dst->front());
    if (v == "all") {
      *dst = allowed;
      return true;
    }
    if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) {
      *error = "--" + name + " must be one of " + allowed[0] + ", " + allowed[1] + ", all";
      return false;
    }
    *dst = {v};
    return true;
  };
  if (!pick("platform", {"android", "ios"}, &o->platforms)) return false;
  if (!pick("branch", {"production", "test"}, &o->branches)) return false;
  n = o->resVersion;
  if (!args.GetInt("res-version", 0, 1000000, &n, error)) return false;
  o->resVersion = int(n);
  // With updates on, a budget of 0 would hand over before any update check: give the usual 30 s
  // unless one was named.
  n = args.Has("update-mode") && !args.Get("time-out") ? kDefaultUpdateTimeOut : 0;
  o->timeOutDefaulted = args.Has("update-mode") && !args.Get("time-out");
  if (!args.GetInt("time-out", 0, 100000, &n, error)) return false;
  o->timeOut = int(n);
  n = 0;
  if (!args.GetInt("event-level", 0, 2, &n, error)) return false;
  o->eventLevel = int(n);
  o->updateMode = args.Has("update-mode");
  o->debugMode = args.Has("debug-mode");
  o->testLocalUrl = args.Has("test-local-url");
  o->package = !args.Has("no-package");
  o->quiet = args.Has("quiet");
  o->replace = args.Has("replace");
  if (auto c = args.Get("config")) o->configFile = fs::path(*c);
  if (auto k = args.Get("sign-key")) {
    auto pem = engine::ReadFile(*k);
    if (!pem) {
      *error = "cannot read the signing key " + *k;
      return false;
    }
    o->signKeyPem = *pem;
  }
  return ParseTrustKeys(args, &o->trust, error);
}

bool Publish(const PublishOptions& o, PublishReport* report, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(o.content, ec)) {
    *error = "content tree " + o.content.string() + " is not a directory";
    return false;
  }
  std::vector<std::string> apps = o.apps;
  if (apps.empty()) {
    for (auto& e : fs::directory_iterator(o.content, ec))
      if (e.is_directory()) apps.push_back(e.path().filename().string());
    std::sort(apps.begin(), apps.end());
  }
  if (apps.empty()) {
    *error = "content tree " + o.content.string() + " holds no app folder";
    return false;
  }
  for (auto& a : apps) {
    if (!ValidAppName(a)) {
      *error = "app name '" + a + "' must be letters, digits, '_' or '-'";
      return false;
    }
    if (!fs::is_directory(o.content / a)) {
      *error = "no folder for app " + a + " in " + o.content.string();
      return false;
    }
  }
  for (auto& b : o.builtIn)
    if (std::find(apps.begin(), apps.end(), b) == apps.end()) {
      *error = "built-in app " + b + " is not in the content tree";
      return false;
    }
  const bool tty = !o.quiet && cli::IsTerminal();
  std::vector<std::string> subApps;
  for (auto& a : apps)
    if (a != "mainapp") subApps.push_back(a);

  Plan plan;
  auto put = [](std::vector<Planned>* group, fs::path path, std::string bytes,
                bool immutable = false) {
    group->push_back(
        {std::move(path), std::make_shared<const std::string>(std::move(bytes)), immutable});
  };
  int step = 0;
  const int steps = int(apps.size());
  for (auto& app : apps) {
    if (tty) cli::DrawBar(float(step) / float(steps), "publishing " + app);
    std::vector<AppFile> files;
    if (!CollectApp(o.content / app, app, o.signKeyPem, &files, error)) return false;
    auto vit = o.appVersions.find(app);
    int version = vit == o.appVersions.end() ? o.version : vit->second;
    std::string list = FileList(files);
    // Packages by kind; an app without raw files or code bytes has no such package.
    std::map<std::string, engine::Zip::Entries> byKind;
    for (auto& f : files) byKind[*KindOf(app, f.rel)].emplace_back(f.rel, f.bytes);
    std::map<std::string, std::string> zips;  // zip name -> bytes
    for (auto& [kind, entries] : byKind) {
      auto bytes = authoring::ZipWriter::CreateInMemory(entries, error);
      if (!bytes) return false;
      zips[ZipName(app, kind)] = *bytes;
    }
    for (auto& platform : o.platforms)
      for (auto& branch : o.branches) {
        fs::path root = o.out / "cdn" / platform / branch / std::to_string(version);
        // A list's files may change bytes under the same path: devices fetch them as
        // <path>?ran=<md5>, so new bytes are a new URL. The list itself is fetched as
        // <app>.txt?ran=<time>, never twice alike.
        put(&plan.lists, root / (app + ".txt"), list);
        for (auto& f : files) {
          put(&plan.files, root / f.rel, f.bytes);
          // Beside the file list, not in it: devices never fetch it, and a person (or a CDN
          // script) can see which launchers the module was published for.
          if (f.rel == kModulePath)
            put(&plan.files, root / (f.rel + ".abi"),
                std::to_string(kSproutModuleAbiVersion) + "\n");
        }
        // Packages and their descriptions are fetched at their plain URLs.
        for (auto& [name, bytes] : zips) {
          put(&plan.packages, root / name, bytes, true);
          put(&plan.descriptions, root / (name + ".txt"),
              engine::Md5::OfBytes(bytes) + "|" + std::to_string(bytes.size()), true);
        }
      }
    if (o.package) {
      fs::path pkg = o.out / "package";
      bool builtIn =
          app == "mainapp" || std::find(o.builtIn.begin(), o.builtIn.end(), app) != o.builtIn.end();
      if (builtIn) {
        // The application package is shipped, not served: it may change freely.
        put(&plan.lists, pkg / (app + ".txt"), list);
        if (app == "mainapp") {
          // The main app's three packages are always present, empty or not: extraction copies all
          // three.
          for (const char* kind : {"", "raw", "bytes"}) {
            std::string name = ZipName(app, kind);
            std::string bytes =
                zips.count(name) ? zips[name] : *authoring::ZipWriter::CreateInMemory({}, error);
            put(&plan.packages, pkg / name, bytes);
          }
        } else if (zips.count(app + ".zip")) {
          // A built-in sub-app ships its resources package only.
          put(&plan.packages, pkg / (app + ".zip"), zips[app + ".zip"]);
        }
      }
    }
    report->apps++;
    report->files += int(files.size());
    report->zips += int(zips.size());
    ++step;
  }
  if (o.package) {
    std::string config;
    if (o.configFile) {
      auto c = engine::ReadFile(*o.configFile);
      if (!c) {
        *error = "cannot read " + o.configFile->string();
        return false;
      }
      config = *c;
    } else {
      config = ConfigJson(o, subApps);
    }
    put(&plan.lists, o.out / "package" / "config.json", config);
  }
  const fs::path cdn = o.out / "cdn";
  const bool signing = o.trust.any();
  // Keys are checked before the tree is touched, so a wrong key changes nothing.
  if (signing && !CheckTrustKeys(cdn, o.trust, {"targets", "snapshot", "timestamp"}, error)) {
    report->keyRefused = true;
    return false;
  }
  if (!Carry(plan, o.replace, report, error)) return false;
  if (signing) {
    if (!SignTree(cdn, o.trust, &report->trust, error)) return false;
    std::string root;
    if (o.package) {
      // The root the app ships and starts its chain from; a later rotation needs no new package.
      if (!NewestRoot(cdn, &root, error)) return false;
      fs::path shipped = o.out / "package" / "trusted_root.json";
      auto state = Compare(shipped, root, error);
      if (!state) return false;
      if (*state != OnDisk::Same)
        if (engine::Status st = engine::WriteFileAtomic(shipped, root); !st) {
          *error = "cannot write " + shipped.string() + ": " + st.message();
          return false;
        }
    }
  }
  if (tty) {
    cli::DrawBar(1.0f, "done");
    cli::EndBar();
  }
  return true;
}

}  // namespace sprout::tools
