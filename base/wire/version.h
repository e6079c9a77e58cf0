// The version route's records (GET /api/version): what a share is and
// offers, with one capability number per feature (0 or absent: not
// offered; larger: a later revision). `VersionReplyOf` holds what the
// desktop reads, in its order (its array form stays valid: a field is added
// at the end); `VersionMore` the keys that only the web front and the
// command line read. The share writes both; a capability it does not offer
// is left 0 and not written.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// The update entry (the "upgrade" of GET /api/version), over a binding `B`,
// each field once: what the desktop reads, in its order, and the pin and
// the channel, which it does not; each text and `running` left out when
// empty. The share writes whether this machine may upgrade, why not and
// what to do first (`upgrade_check_fields`), then the rest.
template <class B>
struct UpgradeInfoField {
  static constexpr auto latest() { return base::records::omit_empty("latest", B::latest); }
  static constexpr auto available() { return base::records::defaulted("available", B::available); }
  static constexpr auto can() { return base::records::defaulted("can", B::can); }
  static constexpr auto why() { return base::records::omit_empty("why", B::why); }
  static constexpr auto detail() { return base::records::omit_empty("detail", B::detail); }
  static constexpr auto running() { return base::records::omit_empty("running", B::running); }
  static constexpr auto pinned() { return base::records::omit_empty("pinned", B::pinned); }
  static constexpr auto channel() { return base::records::omit_empty("channel", B::channel); }
};
template <class B>
constexpr auto upgrade_info_fields() {
  using F = UpgradeInfoField<B>;
  return std::tuple{F::latest(), F::available(), F::can(), F::why(), F::detail(), F::running()};
}
template <class B>
constexpr auto upgrade_info_more() {
  using F = UpgradeInfoField<B>;
  return std::tuple{F::pinned(), F::channel()};
}
template <class B>
constexpr auto upgrade_check_fields() {
  using F = UpgradeInfoField<B>;
  return std::tuple{F::can(), F::why(), F::detail()};
}
template <class B>
constexpr auto upgrade_entry_rest_fields() {
  using F = UpgradeInfoField<B>;
  return std::tuple{F::latest(), F::available(), F::pinned(), F::running(), F::channel()};
}
template <class B>
constexpr auto upgrade_entry_share_fields() {
  return std::tuple_cat(upgrade_check_fields<B>(), upgrade_entry_rest_fields<B>());
}

struct UpgradeInfo {
  std::string latest;
  bool available = false;
  bool can = false;
  std::string why;
  std::string detail;
  bool running = false;
};

// The entry's keys that the desktop does not read.
struct UpgradeInfoMore {
  std::string pinned;  // QV_VERSION
  std::string channel;
};

struct UpgradeInfoNames {
  using R = UpgradeInfo;
  static constexpr auto latest = &R::latest;
  static constexpr auto available = &R::available;
  static constexpr auto can = &R::can;
  static constexpr auto why = &R::why;
  static constexpr auto detail = &R::detail;
  static constexpr auto running = &R::running;
};
struct UpgradeInfoMoreNames {
  static constexpr auto pinned = &UpgradeInfoMore::pinned;
  static constexpr auto channel = &UpgradeInfoMore::channel;
};

struct UploadCaps {
  uint64_t max = 0;  // bytes
  uint32_t days = 0;
  bool paste = false;
};

// The upload part's fields the desktop reads, and the ones only the web
// front reads (the videos' limit, the folder's browsing, the free bytes
// kept); the share binds its own record to both and writes the keys in
// ascending order.
template <class B>
constexpr auto upload_caps_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("max", B::max), defaulted("days", B::days),
                    defaulted("paste", B::paste)};
}
template <class R>
struct UploadCapsNamesOf {
  static constexpr auto max = &R::max;
  static constexpr auto days = &R::days;
  static constexpr auto paste = &R::paste;
};
template <class B>
constexpr auto upload_caps_more_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("maxVideo", B::maxVideo), defaulted("browse", B::browse),
                    defaulted("floor", B::floor)};
}
template <class R>
struct UploadCapsMoreNamesOf {
  static constexpr auto maxVideo = &R::maxVideo;
  static constexpr auto browse = &R::browse;
  static constexpr auto floor = &R::floor;
};

struct UploadCapsMore {
  uint64_t maxVideo = 0;
  bool browse = false;
  uint64_t floor = 0;
};

// The parts that other services give: the share writes them whole as they
// gave them (written whenever the service is wired, null included); the
// desktop reads the fields it shows.
struct VersionShare {
  using Upload = std::optional<nlohmann::ordered_json>;
  using Upgrade = std::optional<nlohmann::ordered_json>;
  using Ready = std::optional<bool>;  // written whenever the documents service runs
};
struct VersionClient {
  using Upload = std::optional<UploadCaps>;
  using Upgrade = std::optional<UpgradeInfo>;
  using Ready = bool;
};

// What names the share: its multiplexer, its host, its slug on the
// account, its system and its version (the terminal dashboard reads these
// alone), each where the answer has it.
template <class R>
struct VersionNameField {
  static constexpr auto mux() { return base::records::defaulted("mux", &R::mux); }
  static constexpr auto hostname() { return base::records::defaulted("hostname", &R::hostname); }
  static constexpr auto slug() { return base::records::omit_empty("slug", &R::slug); }
  static constexpr auto os() { return base::records::optional_defaulted("os", &R::os); }
  static constexpr auto version() { return base::records::defaulted("version", &R::version); }
};
template <class R>
constexpr auto version_name_fields() {
  using F = VersionNameField<R>;
  return std::tuple{F::mux(), F::hostname(), F::slug(), F::os(), F::version()};
}

// The machine's system (the answer's "os", and the heartbeat's), as the
// share reads it from os-release: the family and the architecture always,
// the release's names when it has them, whether it runs under WSL.
template <class B>
constexpr auto os_info_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("family", B::family),  omit_empty("id", B::id),
                    omit_empty("idLike", B::idLike), omit_empty("version", B::version),
                    omit_empty("pretty", B::pretty), defaulted("arch", B::arch),
                    defaulted("wsl", B::wsl)};
}
template <class R>
struct OsInfoNamesOf {
  static constexpr auto family = &R::family;
  static constexpr auto id = &R::id;
  static constexpr auto idLike = &R::idLike;
  static constexpr auto version = &R::version;
  static constexpr auto pretty = &R::pretty;
  static constexpr auto arch = &R::arch;
  static constexpr auto wsl = &R::wsl;
};

struct OsInfo {
  std::string family;
  std::string id;
  std::vector<std::string> idLike;
  std::string version;
  std::string pretty;
  std::string arch;
  bool wsl = false;
};

template <class N>
struct VersionReplyOf {
  std::string mux;  // "tmux", "psmux", "zellij" or "none"
  bool persistent = false;
  std::string muxSocket;  // the tmux server's socket, when the share knows it
  std::string hostname;
  std::string slug;
  uint32_t close = 0;
  std::optional<nlohmann::ordered_json> os;
  uint32_t ptys = 0;
  uint32_t agentWatch = 0;
  uint32_t chat = 0;
  std::vector<std::string> chatAgents;
  uint32_t streamWs = 0;
  uint32_t docs = 0;
  typename N::Upload upload;
  uint32_t chatSubagents = 0;
  uint32_t adopt = 0;
  uint32_t paneHistory = 0;
  uint32_t worktrees = 0;
  uint32_t vault = 0;
  uint32_t uiMode = 0;
  uint32_t git = 0;
  uint32_t remoteWorkers = 0;
  std::string version;
  uint32_t orchEvents = 0;
  typename N::Upgrade upgrade;
  uint32_t handover = 0;
  uint32_t restore = 0;
  uint32_t usageGuard = 0;
  uint32_t actionsBoard = 0;
  uint32_t actionsBoards = 0;
  uint32_t adoptBrief = 0;
  // The documents are in the machine vault (the share has its index); until
  // then they are flat and only the documents view shows them.
  typename N::Ready vaultReady{};
};

struct VersionMore {
  std::string build;         // the web front's build on disk
  bool staleServer = false;  // it is not the build this share started with
  uint32_t whatsNew = 0;
  uint32_t panes = 0;  // several panes a window; not offered by this share
  uint32_t graph = 0;
  uint32_t machineAgents = 0;
  uint32_t metrics = 0;
  uint32_t history = 0;
  uint32_t historyResume = 0;
  uint32_t usage = 0;
  uint32_t actions = 0;
  std::optional<bool> hooksAuto;  // written whenever the admin routes are wired
  int iconsVersion = 0;
  uint32_t diag = 0;
  uint32_t files = 0;
  uint32_t quick = 0;
  uint32_t avatar = 0;
  std::optional<nlohmann::ordered_json> awake;  // the keep-awake control's info, when wired
  uint32_t settings = 0;
  uint32_t parents = 0;
  uint32_t rename = 0;
  std::optional<bool> acceptRemote;  // written whenever orchestration runs
  std::string noWorkers;             // why it does not run, when there is a reason to say
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::UpgradeInfo> {
  static constexpr std::string_view name = "UpgradeInfo";
  static constexpr auto fields = base::wire::upgrade_info_fields<base::wire::UpgradeInfoNames>();
};

template <>
struct base::records::Decl<base::wire::UpgradeInfoMore> {
  static constexpr std::string_view name = "UpgradeInfoMore";
  static constexpr auto fields = base::wire::upgrade_info_more<base::wire::UpgradeInfoMoreNames>();
};

template <>
struct base::records::Decl<base::wire::OsInfo> {
  using R = base::wire::OsInfo;
  static constexpr std::string_view name = "OsInfo";
  static constexpr auto fields = base::wire::os_info_fields<base::wire::OsInfoNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::UploadCaps> {
  using R = base::wire::UploadCaps;
  static constexpr std::string_view name = "Upload";
  static constexpr auto fields = base::wire::upload_caps_fields<base::wire::UploadCapsNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::UploadCapsMore> {
  using R = base::wire::UploadCapsMore;
  static constexpr std::string_view name = "UploadMore";
  static constexpr auto fields =
      base::wire::upload_caps_more_fields<base::wire::UploadCapsMoreNamesOf<R>>();
};

template <class N>
struct base::records::Decl<base::wire::VersionReplyOf<N>> {
  using R = base::wire::VersionReplyOf<N>;
  static constexpr std::string_view name = "Version";
  using Named = base::wire::VersionNameField<R>;
  static constexpr auto fields = std::tuple{
      Named::mux(),
      defaulted("persistent", &R::persistent),
      omit_empty("muxSocket", &R::muxSocket),
      Named::hostname(),
      Named::slug(),
      omit_empty("close", &R::close),
      Named::os(),
      omit_empty("ptys", &R::ptys),
      omit_empty("agentWatch", &R::agentWatch),
      omit_empty("chat", &R::chat),
      omit_empty("chatAgents", &R::chatAgents),
      omit_empty("streamWs", &R::streamWs),
      omit_empty("docs", &R::docs),
      Field<R, typename N::Upload>{"upload", &R::upload, Kind::OptionalDefaulted, Write::OmitEmpty},
      omit_empty("chatSubagents", &R::chatSubagents),
      omit_empty("adopt", &R::adopt),
      omit_empty("paneHistory", &R::paneHistory),
      omit_empty("worktrees", &R::worktrees),
      omit_empty("vault", &R::vault),
      omit_empty("uiMode", &R::uiMode),
      omit_empty("git", &R::git),
      omit_empty("remoteWorkers", &R::remoteWorkers),
      Named::version(),
      omit_empty("orchEvents", &R::orchEvents),
      Field<R, typename N::Upgrade>{"upgrade", &R::upgrade, Kind::OptionalDefaulted,
                                    Write::OmitEmpty},
      omit_empty("handover", &R::handover),
      omit_empty("restore", &R::restore),
      omit_empty("usageGuard", &R::usageGuard),
      omit_empty("actionsBoard", &R::actionsBoard),
      omit_empty("actionsBoards", &R::actionsBoards),
      omit_empty("adoptBrief", &R::adoptBrief),
      omit_empty("vaultReady", &R::vaultReady)};
};

template <>
struct base::records::Decl<base::wire::VersionMore> {
  using R = base::wire::VersionMore;
  static constexpr std::string_view name = "VersionMore";
  static constexpr auto fields = std::tuple{defaulted("build", &R::build),
                                            defaulted("staleServer", &R::staleServer),
                                            omit_empty("whatsNew", &R::whatsNew),
                                            omit_empty("panes", &R::panes),
                                            omit_empty("graph", &R::graph),
                                            omit_empty("machineAgents", &R::machineAgents),
                                            omit_empty("metrics", &R::metrics),
                                            omit_empty("history", &R::history),
                                            omit_empty("historyResume", &R::historyResume),
                                            omit_empty("usage", &R::usage),
                                            omit_empty("actions", &R::actions),
                                            omit_empty("hooksAuto", &R::hooksAuto),
                                            defaulted("iconsVersion", &R::iconsVersion),
                                            omit_empty("diag", &R::diag),
                                            omit_empty("files", &R::files),
                                            omit_empty("quick", &R::quick),
                                            omit_empty("avatar", &R::avatar),
                                            omit_empty("awake", &R::awake),
                                            omit_empty("settings", &R::settings),
                                            omit_empty("parents", &R::parents),
                                            omit_empty("rename", &R::rename),
                                            omit_empty("acceptRemote", &R::acceptRemote),
                                            omit_empty("noWorkers", &R::noWorkers)};
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, std::tuple<VersionReplyOf<VersionShare>, VersionMore>> version{
    "GET", "/api/version", "version"};
}  // namespace base::wire::routes
