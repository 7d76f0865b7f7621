// Small command-line parsing for the sprout subcommands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sprout::cli {

// Options are "--name value" or "--name=value"; flags are "--name". Repeated options keep every
// value in order. Anything not starting with "--" is a positional argument.
class Args {
 public:
  // `flags` names the options that take no value. Returns false with `error` set on bad input.
  bool Parse(int argc, char** argv, const std::vector<std::string>& flags,
             const std::vector<std::string>& options, std::string* error);
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  std::optional<std::string> Get(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback) const;
  std::vector<std::string> GetAll(const std::string& name) const;
  // Parses an integer option; false (with `error`) when present but not a number in range.
  bool GetInt(const std::string& name, long long min, long long max, long long* out,
              std::string* error) const;
  bool GetDouble(const std::string& name, double min, double max, double* out,
                 std::string* error) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// True when stdout is a terminal (progress bars are drawn only then).
bool IsTerminal();
// Draws "[#####.....]  42%  label" on one terminal line (carriage return, no newline).
void DrawBar(float fraction, const std::string& label, int width = 30);
void EndBar();

}  // namespace sprout::cli
