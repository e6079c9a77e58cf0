#include "termd/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/utf8_text.h"

namespace termd {

namespace {

base::Result<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      int hi = i + 2 < s.size() ? base::hex_value(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? base::hex_value(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return base::fail("bad percent escape in the query");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> dimension(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  if (v < 1 || v > 10000) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

base::Result<std::vector<std::string>> url_args(std::string_view target) {
  std::vector<std::string> args;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return args;
  std::string_view query = target.substr(q + 1);
  if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    if (key != "arg") continue;
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!value) return base::fail(value.error());
    args.push_back(std::move(*value));
  }
  return args;
}

std::vector<std::string> own_origins(const std::string& address, int port) {
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::vector<std::string> own{fmt::format("http://{}:{}", host, port),
                               fmt::format("http://localhost:{}", port)};
  return own;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& own) {
  std::string o = base::ascii_lower(trim(origin));
  if (!o.empty() && o.back() == '/') o.pop_back();
  return std::any_of(own.begin(), own.end(),
                     [&](const std::string& s) { return base::ascii_lower(s) == o; });
}

bool offers_subprotocol(std::string_view header, std::string_view protocol) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    if (trim(header.substr(0, comma)) == protocol) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<Size> parse_size(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto c = dimension(j, "columns");
  auto r = dimension(j, "rows");
  if (!c || !r) return std::nullopt;
  return Size{*c, *r};
}

base::Result<Hello> parse_hello(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return base::fail("the first message is not a JSON object");
  auto it = j.find("AuthToken");
  if (it == j.end() || !it->is_string()) return base::fail("the first message has no AuthToken");
  Hello h;
  h.token = it->get<std::string>();
  if (auto c = dimension(j, "columns")) h.size.columns = *c;
  if (auto r = dimension(j, "rows")) h.size.rows = *r;
  return h;
}

}  // namespace termd
