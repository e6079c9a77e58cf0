#include "qv/agent/route_limits.h"

namespace qv::agent {

using api::RouteLimits;

namespace {

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;
constexpr size_t kDefaultBody = 64 * KiB;

struct Row {
  std::string_view path;
  bool prefix;  // the path and everything under it
  RouteLimits limits;
};

// The first row that matches wins. Routes not listed read JSON bodies of at
// most 64 KiB; a route whose handler reads less still checks its own limit.
constexpr Row kRows[] = {
    // Live streams.
    {"/api/agents/stream", false, {kDefaultBody, true}},
    {"/api/chat/stream", false, {kDefaultBody, true}},
    {"/api/metrics/stream", false, {kDefaultBody, true}},
    {"/api/docs/vault/stream", false, {kDefaultBody, true}},
    // Larger bodies.
    {"/api/chat/send", false, {256 * KiB, false}},
    {"/api/orch/workers", false, {256 * KiB, false}},
    {"/api/ptys/clean", false, {256 * KiB, false}},
    // A 5 MiB body in base64 and the rest of the request.
    {"/api/docs/vault/http", false, {7'056'042, false}},
    // Documents of up to 1 MiB, in any of their forms.
    {"/api/docs", true, {MiB + 64 * KiB, false}},
    // The largest upload other than a video; videos need a body streamed to
    // disk rather than held.
    {"/api/upload", false, {20 * MiB, false}},
    // One-time keys read a small owner record.
    {"/api/mint", false, {4 * KiB, false}},
};

}  // namespace

RouteLimits RouteLimitsFor(std::string_view path) {
  for (const auto& row : kRows)
    if (row.prefix ? path.starts_with(row.path) : path == row.path) return row.limits;
  return RouteLimits{.body = kDefaultBody};
}

}  // namespace qv::agent
