// The download site of qv's releases: its address (a setting), the newest
// version of a channel, the release notes. Layout below the address:
//   latest/version.txt, rc/version.txt (and windows-version.txt beside them)
//   changelog/qv.json, changelog/qv-rc.json    {"releases": [Release...]}
//   releases/<version>/SHA256SUMS(.sig), releases/<version>/<build>  (release.h)
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http_client.h"
#include "base/wire/whatsnew.h"

namespace qv::upgrade {

// The built-in download address and the page that tells people how to
// install (both settings of this build; reserved addresses until the maker
// names real ones).
inline constexpr const char* kDefaultBase = "https://get.quorvel.example";
inline constexpr const char* kDownloadPage = "https://quorvel.example/download";

// QV_BASE_URL without trailing "/" when set, else kDefaultBase.
std::string Base();
// The download base without a leading "https://", for sentences.
std::string BaseHost();

// "404 Not Found": the status and its usual phrase.
std::string statusLine(int status);

// A release as the changelog and the share's release notes hold it.
using Release = base::wire::Release;

// The newest version text of a channel, as read (with or without its "v").
base::Result<std::string> FetchLatest(const base::Context& ctx, std::string_view os,
                                      std::string_view channel);

// The changelog that holds `version`'s channel, newest first.
base::Result<std::vector<Release>> FetchChangelog(const base::Context& ctx,
                                                  std::string_view version);
std::vector<Release> decodeChangelog(const nlohmann::json& j);

// Those newer than `from`, not newer than `to`, with something to say.
std::vector<Release> Between(const std::vector<Release>& releases, std::string_view from,
                             std::string_view to);

// One GET below the base under the context's time and cancellation.
base::Result<base::http::Response> get(const base::Context& ctx, const std::string& path,
                                       size_t maxBody, std::chrono::milliseconds own);

}  // namespace qv::upgrade
