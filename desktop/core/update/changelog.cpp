#include "desktop/core/update/changelog.h"

#include <algorithm>
#include <charconv>

#include "base/utf8_text.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"

namespace desktop::core {

namespace {

// Decimal digits, optionally after one "+", within 64 bits.
std::optional<uint64_t> whole(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::vector<uint64_t> dotted(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::vector<uint64_t> parts;
  size_t at = 0;
  for (;;) {
    size_t end = s.find_first_of(".-+", at);
    std::string_view piece =
        s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    uint64_t v = 0;
    bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && std::from_chars(piece.data(), piece.data() + piece.size(), v).ec != std::errc())
      v = 0;
    parts.push_back(digits ? v : 0);
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
  std::string_view s = base::trim_space(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  ParsedVersion v;
  size_t dash = s.find('-');
  std::string_view core = s.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view suffix = s.substr(dash + 1);
    if (!suffix.starts_with("rc.")) return std::nullopt;
    auto rc = whole(suffix.substr(3));
    if (!rc) return std::nullopt;
    v.rc = rc;
  }
  uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = core.find('.', at);
    if ((i < 2) != (end != std::string_view::npos)) return std::nullopt;
    auto n =
        whole(core.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!n) return std::nullopt;
    *slots[i] = *n;
    at = end + 1;
  }
  return v;
}

bool is_older_version(std::string_view a, std::string_view b) {
  auto x = dotted(a), y = dotted(b);
  size_t n = std::max(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

bool is_older_copy(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (x && y) return *x < *y;
  return is_older_version(a, b);
}

boost::asio::awaitable<base::Result<std::vector<records::Release>>> fetch_changelog(
    std::string url) {
  HttpRequest request;
  request.url = url;
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status >= 400 && answer->status <= 599)
    co_return std::unexpected(http_status_error(answer->status));
  auto feed = records::parse_changelog_feed(answer->body);
  if (!feed) co_return std::unexpected(base::Error("error decoding response body", feed.error()));
  co_return std::move(feed->releases);
}

std::vector<records::Release> releases_after(const std::vector<records::Release>& releases,
                                             std::string_view since, std::string_view current) {
  auto now = parse_version(current);
  auto seen = parse_version(since);
  struct Kept {
    std::optional<ParsedVersion> version;
    const records::Release* release;
  };
  std::vector<Kept> kept;
  for (auto& r : releases) {
    auto v = parse_version(r.version);
    if (v && now && *v > *now) continue;  // notes of a newer version than the running one
    if (seen) {
      if (!v || *v <= *seen) continue;
    } else if (v != now) {
      continue;
    }
    kept.push_back({v, &r});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.version && b.version) return *a.version > *b.version;
    return a.version.has_value() && !b.version.has_value();
  });
  std::vector<records::Release> out;
  for (auto& k : kept) out.push_back(*k.release);
  return out;
}

}  // namespace desktop::core
