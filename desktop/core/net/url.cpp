/*
 * Turns http, https, ws and wss addresses into a normalised `Url` and back into text, and encodes
 * or decodes form pairs and single path segments. `parse_url` cuts the input from left to right
 * into scheme, user info, host, port, path, query and fragment, and gives none as soon as a part
 * is unacceptable. The parts it escapes go through `encode_set`, each with its own set of allowed
 * characters, so `text` can join the stored parts without escaping again. Nothing here keeps state
 * between calls.
 */
#include "desktop/core/net/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace desktop::core {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes one byte as "%" and two upper-case digits, high half first: 0x2F gives "%2F".
void percent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Doubles as the list of accepted schemes: `parse_url` refuses a scheme that has no default port
// here. The comparison is exact, so the scheme must already be in lower case.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Writes s with the bytes that `keep` refuses as %XX.
template <class Keep>
std::string encode_set(std::string_view s, Keep keep) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Controls and bytes from 0x7F up are escaped whatever `keep` says, so a two-byte UTF-8 letter
    // becomes two escapes. None of the sets below refuses "%", so escapes already in the input
    // survive: "a%20b c" gives "a%20b%20c".
    if (c < 0x20 || c >= 0x7F || !keep(c)) {
      percent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool path_keeps(unsigned char c) {
  return c != ' ' && c != '"' && c != '#' && c != '<' && c != '>' && c != '?' && c != '`' &&
         c != '{' && c != '}';
}
bool query_keeps(unsigned char c) {
  return c != ' ' && c != '"' && c != '#' && c != '<' && c != '>' && c != '\'';
}
bool fragment_keeps(unsigned char c) {
  return c != ' ' && c != '"' && c != '<' && c != '>' && c != '`';
}
// Stricter than the path, because a bare "/", ":" or "@" in a name or password would be read as a
// delimiter when the text is parsed again.
bool userinfo_keeps(unsigned char c) {
  return path_keeps(c) && c != '/' && c != ':' && c != ';' && c != '=' && c != '@' && c != '[' &&
         c != '\\' && c != ']' && c != '^' && c != '|';
}

bool forbidden_host(char c) {
  switch (c) {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  }
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Escaped dots count as dots, in either case and in any mix, so "%2E." also climbs one level.
bool double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path with its "." and ".." segments resolved, as the standard does.
std::string normalize_path(std::string_view raw) {
  std::vector<std::string> segments;
  size_t at = 1;  // past the leading "/"
  for (;;) {
    size_t end = raw.find('/', at);
    bool last = end == std::string_view::npos;
    std::string_view seg = raw.substr(at, last ? std::string_view::npos : end - at);
    // "/a/b/../c" gives "/a/c". A ".." with nothing left to remove is ignored, so a path cannot
    // climb above its root.
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." gives "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(seg);
    }
    if (last) break;
    at = end + 1;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces go; tabs and line ends go anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url url;
  size_t colon = s.find(':');
  // An address without a scheme ends here or at the port lookup: "example.com/a" has no colon, and
  // "localhost:8080" reads as the unknown scheme "localhost".
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme += lower(c);
  }
  auto defport = default_port(url.scheme);
  if (!defport) return std::nullopt;
  size_t at = colon + 1;
  while (at < s.size() && (s[at] == '/' || s[at] == '\\')) ++at;
  size_t auth_end = s.find_first_of("/\\?#", at);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string_view authority(s.data() + at, auth_end - at);
  // The last "@" ends the user info, so earlier ones belong to it: "a@b@host" gives the user name
  // "a%40b" and the host "host".
  if (size_t sign = authority.rfind('@'); sign != std::string_view::npos) {
    std::string_view info = authority.substr(0, sign);
    authority.remove_prefix(sign + 1);
    // The first colon divides name from password; later colons are part of the password and are
    // stored as "%3A". Without a colon the whole text is the name.
    size_t c = info.find(':');
    url.username = encode_set(info.substr(0, c), userinfo_keeps);
    if (c != std::string_view::npos) url.password = encode_set(info.substr(c + 1), userinfo_keeps);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host, so the colons of an IPv6 address cannot be taken for the
    // port's when `text` appends one.
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return std::nullopt;
    for (char c : host) url.host += lower(c);
  } else {
    for (char c : host) {
      if (forbidden_host(c)) return std::nullopt;
      url.host += lower(c);
    }
  }
  if (!port.empty()) {
    unsigned value = 0;
    // Checked first because `from_chars` stops quietly at the first other character and would read
    // "80a" as 80.
    for (char c : port)
      if (!is_digit(c)) return std::nullopt;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    if (r.ec != std::errc() || value > 65535) return std::nullopt;
    if (value != *defport) url.port = static_cast<uint16_t>(value);
  }

  std::string rest = s.substr(auth_end);
  std::string raw_path = rest;
  size_t q = rest.find_first_of("?#");
  if (q != std::string::npos) raw_path = rest.substr(0, q);
  std::replace(raw_path.begin(), raw_path.end(), '\\', '/');
  if (raw_path.empty()) raw_path = "/";
  // Backslashes are already slashes here, so "\..\" counts as a dot segment too. Encoding before
  // normalising hides no dots, because it leaves "." and "%2e" as they are.
  url.path = normalize_path(encode_set(raw_path, path_keeps));
  if (q != std::string::npos) {
    size_t hash = rest.find('#', q);
    // If "#" comes first there is no query, and a later "?" is part of the fragment: "/a#b?c"
    // gives the fragment "b?c".
    if (rest[q] == '?') {
      url.query = encode_set(
          rest.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1),
          query_keeps);
    }
    if (hash != std::string::npos) url.fragment = encode_set(rest.substr(hash + 1), fragment_keeps);
  }
  return url;
}

// Escapes "%" and "+" as well, unlike `encode_set`, so it takes plain text: the pair "a b", "c&d"
// gives "a+b=c%26d". Text that is already encoded would be encoded twice.
std::string form_encode(const FormPairs& pairs) {
  auto one = [](std::string& out, std::string_view s) {
    for (char ch : s) {
      auto c = static_cast<unsigned char>(ch);
      if (is_alpha(ch) || is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        percent(out, c);
      }
    }
  };
  std::string out;
  for (auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    one(out, k);
    out += '=';
    one(out, v);
  }
  return out;
}

FormPairs form_decode(std::string_view query) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        int v = 0;
        std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  FormPairs pairs;
  size_t at = 0;
  // An empty query makes one round with an empty piece, which is skipped, so it gives no pairs.
  // "a=1&&b" gives "a" with "1" and "b" with an empty value.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(at, end - at);
    if (!piece.empty()) {
      // Only the first "=" divides, so "a=b=c" gives the name "a" and the value "b=c".
      size_t eq = piece.find('=');
      pairs.emplace_back(decode(piece.substr(0, eq)), eq == std::string_view::npos
                                                          ? std::string()
                                                          : decode(piece.substr(eq + 1)));
    }
    at = end + 1;
  }
  return pairs;
}

// Escapes "/" and "%", so the text stays one segment and its own percent signs are kept literally:
// "50%/x" gives "50%25%2Fx".
std::string encode_path_segment(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    switch (c) {
      case ' ':
      case '"':
      case '#':
      case '%':
      case '/':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '`':
      case '{':
      case '}':
        percent(out, c);
        continue;
      default:
        break;
    }
    if (c < 0x20 || c >= 0x7F) {
      percent(out, c);
    } else {
      out += ch;
    }
  }
  // These two would be resolved as steps in the path and change its other segments, and escaping
  // the dots would not help, since `normalize_path` reads "%2e" the same way. The caller gets an
  // empty segment instead.
  if (out == "." || out == "..") return "";
  return out;
}

}  // namespace desktop::core
