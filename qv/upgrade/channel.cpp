#include "qv/upgrade/channel.h"

#include <cerrno>
#include <cstdio>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/home/home.h"
#include "qv/upgrade/version.h"

namespace qv::upgrade {

std::string channelFile() {
  return base::join(home::Dir(), "upgrade-channel");
}

std::string Channel(std::string_view running) {
  if (auto text = base::read_file(channelFile())) {
    std::string_view name = base::trim_space(*text);
    if (name == "stable" || name == "rc") return std::string(name);
  }
  return IsPrerelease(running) ? "rc" : "stable";
}

base::Status SetChannel(const std::string& name) {
  if (name.empty()) {
    if (std::remove(channelFile().c_str()) != 0 && errno != ENOENT)
      return base::fail(base::sys_error(errno, "removing " + channelFile()));
    return {};
  }
  if (name != "stable" && name != "rc") return base::fail("the channel is stable or rc");
  if (auto r = base::make_dirs(home::Dir(), 0700); !r) return r;
  // Written in place: a person may look at it, nothing reads it half-written
  // but as a fall-back to the version rule.
  return base::write_file(channelFile(), name + "\n", 0600);
}

std::string ChangelogPath(std::string_view version) {
  return IsPrerelease(version) ? "changelog/qv-rc.json" : "changelog/qv.json";
}

}  // namespace qv::upgrade
