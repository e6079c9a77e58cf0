#include "qv/watch/osc.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/runes.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace {

constexpr size_t kMaxBody = 4096;
constexpr char BEL = 7, ESC = 27;

bool appChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '+' || c == '-';
}

bool valueChar(char c) {
  return appChar(c) || c == ',' || c == '/' || c == '=';
}

bool all(std::string_view s, bool (*ok)(char)) {
  return std::all_of(s.begin(), s.end(), ok);
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

std::optional<int> progress(std::string_view v) {
  if (v.empty()) return std::nullopt;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > 100) return std::nullopt;
  }
  return n;
}

}  // namespace

void to_json(nlohmann::json& j, const Report& r) {
  j = base::records::write<nlohmann::json>(r);
}

ScanResult OscScanner::scan(std::string_view chunk) {
  ScanResult out;
  for (char c : chunk) {
    switch (state) {
      case 0:
        if (c == BEL) {
          out.bell = true;
        } else if (c == ESC) {
          state = 1;
        }
        break;
      case 1:
        if (c == ']') {
          state = 2;
          buf.clear();
          over = false;
        } else {
          state = 0;
        }
        break;
      case 2:
        if (c == BEL) {
          end(out);
        } else if (c == ESC) {
          state = 3;
        } else if (buf.size() < kMaxBody) {
          buf += c;
        } else {
          over = true;
        }
        break;
      case 3:
        if (c == '\\') {
          end(out);
        } else {
          state = c == ESC ? 1 : 0;
        }
        break;
    }
  }
  return out;
}

void OscScanner::end(ScanResult& out) {
  state = 0;
  if (auto text = notification(buf)) out.notifications.push_back(std::move(*text));
  std::string_view body = buf;
  if (!over && body.starts_with("7501;")) {
    if (auto r = parseStatus(body.substr(5))) out.reports.push_back(std::move(*r));
  }
  buf.clear();
  over = false;
}

std::optional<std::string> notification(std::string_view body) {
  if (body.starts_with("9;4;")) return std::nullopt;
  if (body.starts_with("9;")) return std::string(body.substr(2));
  if (body.size() > 10 && body.starts_with("777;notify;")) return std::string(body.substr(11));
  return std::nullopt;
}

std::optional<ParsedReport> parseStatus(std::string_view payload) {
  if (payload.size() > 4087 || payload == "?") return std::nullopt;

  struct Entry {
    std::string_view key, value;
  };
  std::vector<Entry> entries;
  for (size_t start = 0; start <= payload.size();) {
    size_t colon = payload.find(':', start);
    std::string_view entry =
        payload.substr(start, colon == std::string_view::npos ? colon : colon - start);
    start = colon == std::string_view::npos ? payload.size() + 1 : colon + 1;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    Entry e{base::runes::trim(entry.substr(0, eq)), base::runes::trim(entry.substr(eq + 1))};
    if (e.key.size() > 16) return std::nullopt;
    entries.push_back(e);
  }

  for (const auto& e : entries) {
    if (e.key == "id" && !validID(e.value)) return std::nullopt;
    if (e.key == "app" && e.value.size() > 32) return std::nullopt;
    if (e.key == "msg" && e.value.size() > 2732) return std::nullopt;
    if (e.key == "title" && e.value.size() > 256) return std::nullopt;
  }

  auto counted = [&](std::string_view key) -> std::optional<std::string_view> {
    std::optional<std::string_view> last;
    for (const auto& e : entries) {
      if (e.key == key && all(e.value, valueChar)) last = e.value;
    }
    return last;
  };

  ParsedReport out;
  Report& r = out.report;
  auto state = counted("state");
  if (!state || !oneOf(*state, {"idle", "working", "done", "blocked", "error", "clear"})) {
    return std::nullopt;
  }
  r.State = *state;
  if (auto id = counted("id")) out.id = *id;
  if (auto app = counted("app"); app && !app->empty() && all(*app, appChar)) r.App = *app;
  if (auto kind = counted("kind");
      kind && r.State == "blocked" && oneOf(*kind, {"permission", "question", "auth"})) {
    r.Kind = *kind;
  }
  if (auto p = counted("progress"); p && (r.State == "working" || r.State == "blocked")) {
    r.Progress = progress(*p);
  }
  for (auto [key, field, limit] :
       {std::tuple{"title", &r.Title, size_t{192}}, std::tuple{"msg", &r.Msg, size_t{2048}}}) {
    auto v = counted(key);
    if (!v || v->empty()) continue;
    auto text = decodeText(*v);
    if (!text || text->size() > limit) return std::nullopt;
    *field = std::move(*text);
  }
  return out;
}

bool validID(std::string_view id) {
  if (id.size() > 128) return false;
  size_t segments = 0;
  for (size_t start = 0; start <= id.size();) {
    size_t slash = id.find('/', start);
    std::string_view seg =
        id.substr(start, slash == std::string_view::npos ? slash : slash - start);
    start = slash == std::string_view::npos ? id.size() + 1 : slash + 1;
    if (++segments > 8 || seg.empty() || seg.size() > 32 || !all(seg, appChar)) return false;
  }
  return true;
}

std::optional<std::string> decodeText(std::string_view text) {
  if (text.ends_with("=")) {
    // The padded form: whole groups of four, at most two "=" at the end.
    size_t pads = text.size() - text.find_last_not_of('=') - 1;
    if (text.find_last_not_of('=') == std::string_view::npos) pads = text.size();
    if (text.size() % 4 != 0 || pads > 2) return std::nullopt;
  } else if (text.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  auto bytes = base::base64_decode(text);
  if (!bytes || !base::runes::is_valid(*bytes)) return std::nullopt;
  for (std::string_view s = *bytes; !s.empty();) {
    auto r = base::runes::decode(s);
    if (r.cp < 0x20 || (r.cp >= 0x7F && r.cp <= 0x9F)) return std::nullopt;
    s.remove_prefix(r.len);
  }
  return bytes;
}

std::string_view reportPaneState(std::string_view state) {
  return state == "blocked" ? "waiting" : state;
}

bool reportChanged(const Report& last, const Report& next) {
  return last.State != next.State || last.Kind != next.Kind || last.App != next.App ||
         last.Title != next.Title || last.Msg != next.Msg || last.Progress != next.Progress;
}

}  // namespace qv::watch
