// The release channel this machine follows ("stable" or "rc"), chosen in
// <home>/upgrade-channel or, without a valid choice, by the running version.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::upgrade {

// <home>/upgrade-channel.
std::string channelFile();

// The stored choice when it reads "stable" or "rc", else "rc" for a
// prerelease running version and "stable" for anything else.
std::string Channel(std::string_view running);

// "" removes the choice, "stable" or "rc" stores it; anything else fails with
// "the channel is stable or rc" and changes nothing.
base::Status SetChannel(const std::string& name);

// "changelog/qv-rc.json" for a prerelease, else "changelog/qv.json".
std::string ChangelogPath(std::string_view version);

}  // namespace qv::upgrade
