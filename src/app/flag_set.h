#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace plovet::app {

// FlagSet parses one command's flags the way command-line tools conventionally do: "-name value",
// "-name=value", "--name", flags up to the first non-flag argument or "--"; "-h" and "-help" ask for
// the usage unless defined. Errors and usage go to the output stream. Used from one thread.
class FlagSet {
 public:
  enum class Outcome { Parsed, HelpRequested, Failed };

  FlagSet(std::string name, std::ostream& output);

  // A text flag written to *target; its current value is the default.
  void String(const std::string& name, std::string* target, std::string usage);
  // A switch written to *target: "-name" sets it, "-name=false" clears it (values as strconv's
  // booleans: 1, t, T, TRUE, true, True and their false forms).
  void Bool(const std::string& name, bool* target, std::string usage);

  // Replaces the standard usage print ("Usage of <name>:" and the flag defaults).
  void SetUsage(std::function<void(std::ostream&)> usage) { custom_usage_ = std::move(usage); }

  // Parses the arguments after the command word. On failure the error line and the usage have been
  // written; on a help request the usage has been written.
  Outcome Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  void Usage() const;
  // One entry per flag in name order: "  -name string" then the help text on an indented line.
  void PrintDefaults() const;
  const std::string& name() const { return name_; }

 private:
  struct Flag {
    std::string* target;
    std::string usage;
    std::string default_value;
    bool* switch_target = nullptr;
  };
  enum class Step { Flag, Done, Help, Failed };
  Step ParseOne();
  Step Failf(const std::string& message);

  std::string name_;
  std::ostream& output_;
  std::map<std::string, Flag> flags_;
  std::function<void(std::ostream&)> custom_usage_;
  std::vector<std::string> rest_;
};

}  // namespace plovet::app
