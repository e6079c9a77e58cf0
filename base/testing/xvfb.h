// An X server of a test's or benchmark's own (Xvfb, with Mesa's software
// GL): it picks a free display and says which; stopped when the object goes.
// Windows on it are found and driven with xdotool.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace base::testing {

class Xvfb {
 public:
  // Starts the server (1280x800, 24 bits); display() is empty when it did
  // not start (Xvfb missing or failing).
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<n>", or "" when the server did not start.
  const std::string& display() const { return display_; }
  // The first shown window of the process, waited for up to `seconds`.
  std::optional<std::string> window_of(int pid, int seconds) const;
  // An xdotool command on this display (its arguments after "xdotool").
  bool xdotool(std::vector<std::string> args) const;

 private:
  int pid_ = 0;
  std::string display_;
};

// Whether a program is found on PATH.
bool on_path(const std::string& name);

}  // namespace base::testing
