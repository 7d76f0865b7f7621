/*
 * Parses subcommand arguments into named values and positionals, and draws a one-line progress
 * bar. Parse has to run first, since the getters only read what it stored. Flags and options share
 * one map, so Has works for both, and the numeric getters build on the string Get.
 */
#include "tools/sprout/cli.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace sprout::cli {

bool Args::Parse(int argc, char** argv, const std::vector<std::string>& flags,
                 const std::vector<std::string>& options, std::string* error) {
  auto known = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" && known(flags, "help")) a = "--help";  // every command answers -h as --help
    // A lone "--" and single-dash words such as "-5" are positionals; "--" does not end option
    // parsing, so later options still count.
    if (a.rfind("--", 0) != 0 || a == "--") {
      positional_.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    bool inlineValue = false;
    // Splits at the first '=' only, so `--name=a=b` gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (known(flags, name)) {
      if (inlineValue) {
        *error = "option --" + name + " takes no value";
        return false;
      }
      // The empty entry only marks the flag as present for Has.
      values_[name].push_back("");
    } else if (known(options, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = "option --" + name + " needs a value";
          return false;
        }
        // The next argument is taken as it is, even when it begins with "--", and the loop skips
        // it.
        value = argv[++i];
      }
      values_[name].push_back(value);
    } else {
      *error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  // When an option is repeated, the last value wins; GetAll returns them all.
  return it->second.back();
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  return Get(name).value_or(fallback);
}

std::vector<std::string> Args::GetAll(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// An absent option succeeds and leaves *out alone, so the caller can preset its default there. A
// rejected value leaves it alone too.
bool Args::GetInt(const std::string& name, long long min, long long max, long long* out,
                  std::string* error) const {
  auto v = Get(name);
  if (!v) return true;
  long long n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The end check refuses trailing text: "12x" parses as 12 but stops before the x. from_chars
  // also refuses an empty value, leading spaces and a plus sign, and reports overflow through ec.
  if (ec != std::errc() || p != v->data() + v->size() || n < min || n > max) {
    *error = "--" + name + " must be a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + *v + "'";
    return false;
  }
  *out = n;
  return true;
}

// Follows GetInt in leaving *out unchanged when the option is absent; both "2.5" and "1e3" are
// accepted forms.
bool Args::GetDouble(const std::string& name, double min, double max, double* out,
                     std::string* error) const {
  auto v = Get(name);
  if (!v) return true;
  double n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size() || n < min || n > max) {
    *error = "--" + name + " must be a number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + *v + "'";
    return false;
  }
  *out = n;
  return true;
}

bool IsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void DrawBar(float fraction, const std::string& label, int width) {
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  // Adding 0.5 rounds to the nearest cell: 0.42 of 30 is 12.6, so 13 cells are filled and 17 are
  // dots.
  int filled = int(fraction * float(width) + 0.5f);
  std::string bar(size_t(filled), '#');
  bar.append(size_t(width - filled), '.');
  // The label is padded or cut to exactly 36 characters, so a shorter one fully overwrites a
  // longer one. Without a newline the text could sit in stdout's buffer, hence the flush.
  std::printf("\r[%s] %3d%%  %-36.36s", bar.c_str(), int(fraction * 100.0f + 0.5f), label.c_str());
  std::fflush(stdout);
}

// Moves off the bar's line, so later output does not land on top of it.
void EndBar() {
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace sprout::cli
