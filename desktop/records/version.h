// What a share is and offers (GET /api/version): its version, machine and
// multiplexer, and one capability number per feature (0 or absent: not
// offered; larger: a later revision).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct UpgradeInfo {
  std::string latest;
  bool available = false;
  bool can = false;
  std::string why;
  std::string detail;
  bool running = false;
};

template <>
struct Decl<UpgradeInfo> {
  static constexpr std::string_view name = "UpgradeInfo";
  static constexpr auto fields = record_fields(
      defaulted("latest", &UpgradeInfo::latest), defaulted("available", &UpgradeInfo::available),
      defaulted("can", &UpgradeInfo::can), defaulted("why", &UpgradeInfo::why),
      defaulted("detail", &UpgradeInfo::detail), defaulted("running", &UpgradeInfo::running));
};

struct UploadCaps {
  uint64_t max = 0;  // bytes
  uint32_t days = 0;
  bool paste = false;
};

template <>
struct Decl<UploadCaps> {
  static constexpr std::string_view name = "Upload";
  static constexpr auto fields =
      record_fields(defaulted("max", &UploadCaps::max), defaulted("days", &UploadCaps::days),
                    defaulted("paste", &UploadCaps::paste));
};

struct VersionReply {
  std::string mux;  // "tmux", "psmux", "zellij" or "none"
  bool persistent = false;
  std::string muxSocket;  // the tmux server's socket, when the share knows it
  std::string hostname;
  std::string slug;
  uint32_t close = 0;
  std::optional<Json> os;
  uint32_t ptys = 0;
  uint32_t agentWatch = 0;
  uint32_t chat = 0;
  std::vector<std::string> chatAgents;
  uint32_t streamWs = 0;
  uint32_t docs = 0;
  std::optional<UploadCaps> upload;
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
  std::optional<UpgradeInfo> upgrade;
  uint32_t handover = 0;
  uint32_t restore = 0;
  uint32_t usageGuard = 0;
  uint32_t actionsBoard = 0;
  uint32_t actionsBoards = 0;
  uint32_t adoptBrief = 0;
  // The documents are in the machine vault (the share has its index); until
  // then they are flat and only the documents view shows them. Last: the
  // array form of older readers stays valid.
  bool vaultReady = false;
};

template <>
struct Decl<VersionReply> {
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = record_fields(
      defaulted("mux", &VersionReply::mux), defaulted("persistent", &VersionReply::persistent),
      defaulted("muxSocket", &VersionReply::muxSocket),
      defaulted("hostname", &VersionReply::hostname), defaulted("slug", &VersionReply::slug),
      defaulted("close", &VersionReply::close), optional_defaulted("os", &VersionReply::os),
      defaulted("ptys", &VersionReply::ptys), defaulted("agentWatch", &VersionReply::agentWatch),
      defaulted("chat", &VersionReply::chat), defaulted("chatAgents", &VersionReply::chatAgents),
      defaulted("streamWs", &VersionReply::streamWs), defaulted("docs", &VersionReply::docs),
      optional_defaulted("upload", &VersionReply::upload),
      defaulted("chatSubagents", &VersionReply::chatSubagents),
      defaulted("adopt", &VersionReply::adopt),
      defaulted("paneHistory", &VersionReply::paneHistory),
      defaulted("worktrees", &VersionReply::worktrees), defaulted("vault", &VersionReply::vault),
      defaulted("uiMode", &VersionReply::uiMode), defaulted("git", &VersionReply::git),
      defaulted("remoteWorkers", &VersionReply::remoteWorkers),
      defaulted("version", &VersionReply::version),
      defaulted("orchEvents", &VersionReply::orchEvents),
      optional_defaulted("upgrade", &VersionReply::upgrade),
      defaulted("handover", &VersionReply::handover), defaulted("restore", &VersionReply::restore),
      defaulted("usageGuard", &VersionReply::usageGuard),
      defaulted("actionsBoard", &VersionReply::actionsBoard),
      defaulted("actionsBoards", &VersionReply::actionsBoards),
      defaulted("adoptBrief", &VersionReply::adoptBrief),
      defaulted("vaultReady", &VersionReply::vaultReady));
};

inline size_t match_version_key(std::string_view key) {
  return match_key<VersionReply>(key);
}

}  // namespace desktop::records
