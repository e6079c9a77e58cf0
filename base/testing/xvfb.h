// An X server of a test's or benchmark's own (Xvfb, with Mesa's software
// GL), for programs driven with the keyboard and the pointer (xdotool): on a
// display no other server holds (no socket, no lock file; never one Xvfb
// finds by itself, which may be another's), stopped when the object goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace base::testing {

class Xvfb {
 public:
  // Starts the server; display() is empty when it did not start (Xvfb
  // missing or failing). With `fbdir`, the server keeps the screen's pixels
  // in <fbdir>/Xvfb_screen0 as well (an XWD file, for a reader to map).
  explicit Xvfb(const std::string& screen = "1280x800x24", const std::string& fbdir = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<n>", or "" when the server did not start.
  const std::string& display() const { return display_; }
  // The first shown window of the process, waited for up to `seconds`.
  std::optional<std::string> window_of(int pid, int seconds) const;
  // An xdotool command on this display (its arguments after "xdotool").
  bool xdotool(std::vector<std::string> args) const;
  // The screen's pixels as the server keeps them now (the XWD file under
  // `fbdir`); empty without one.
  std::string screen() const;

 private:
  int pid_ = 0;
  std::string display_;
  std::string fbdir_;
};

// Whether a program is found on PATH.
bool on_path(const std::string& name);

}  // namespace base::testing
