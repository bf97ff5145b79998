/*
 * Parses flags by consuming a copy of the arguments from the front. Parse repeats ParseOne, which
 * removes a flag with its value, writes through the registered pointer and says whether to go on;
 * what stays in rest_ is the positional list. Errors and help requests print through Usage, where
 * a custom text replaces the generated one. Targets and the output stream are not owned and must
 * outlive their use here.
 */
#include "app/flag_set.h"

#include "base/quote.h"

namespace plovet::app {

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

// Copies the target's current value for the usage text only; a flag that is absent leaves the
// target untouched.
void FlagSet::String(const std::string& name, std::string* target, std::string usage) {
  flags_[name] = Flag{target, std::move(usage), *target};
}

// A false default is kept as empty text, so PrintDefaults shows no default for it.
void FlagSet::Bool(const std::string& name, bool* target, std::string usage) {
  flags_[name] = Flag{nullptr, std::move(usage), *target ? "true" : "", target};
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_ = args;
  for (;;) {
    switch (ParseOne()) {
      case Step::Flag: continue;
      case Step::Done: return Outcome::Parsed;
      case Step::Help: return Outcome::HelpRequested;
      case Step::Failed: return Outcome::Failed;
    }
  }
}

FlagSet::Step FlagSet::ParseOne() {
  if (rest_.empty()) return Step::Done;
  const std::string s = rest_.front();
  // A lone "-" counts as a positional argument and stays in rest_.
  if (s.size() < 2 || s[0] != '-') return Step::Done;
  size_t minuses = 1;
  if (s[1] == '-') {
    ++minuses;
    if (s.size() == 2) {  // "--" ends the flags
      rest_.erase(rest_.begin());
      return Step::Done;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Failf("bad flag syntax: " + s);

  rest_.erase(rest_.begin());
  bool has_value = false;
  std::string value;
  // Splits at the first "=", so `-config=a=b` yields "a=b". `-config=` yields an empty value but
  // still sets has_value, which keeps the next argument from being taken.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only after the lookup fails, so a set may define its own h or help flag.
    if (name == "help" || name == "h") {
      Usage();
      return Step::Help;
    }
    return Failf("flag provided but not defined: -" + name);
  }
  // A switch takes a value only after "=": `-name false` turns it on and leaves "false" in rest_.
  if (bool* on = it->second.switch_target; on != nullptr) {
    if (!has_value || value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" ||
        value == "True") {
      *on = true;
    } else if (value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "false" ||
               value == "False") {
      *on = false;
    } else {
      return Failf("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
    }
    return Step::Flag;
  }
  // The next argument is taken even if it starts with a dash, so `-config -x` stores "-x".
  if (!has_value && !rest_.empty()) {
    value = rest_.front();
    rest_.erase(rest_.begin());
    has_value = true;
  }
  if (!has_value) return Failf("flag needs an argument: -" + name);
  *it->second.target = value;
  return Step::Flag;
}

FlagSet::Step FlagSet::Failf(const std::string& message) {
  output_ << message << '\n';
  Usage();
  return Step::Failed;
}

void FlagSet::Usage() const {
  if (custom_usage_) {
    custom_usage_(output_);
    return;
  }
  if (name_.empty()) {
    output_ << "Usage:\n";
  } else {
    output_ << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name + (flag.switch_target != nullptr ? "" : " string");
    line += "\n    \t";
    for (char c : flag.usage) {
      line += c;
      // Indents continuation lines of a multi-line help text like the first one.
      if (c == '\n') line += "    \t";
    }
    if (!flag.default_value.empty()) line += " (default " + Quote(flag.default_value) + ")";
    output_ << line << '\n';
  }
}

}  // namespace plovet::app
