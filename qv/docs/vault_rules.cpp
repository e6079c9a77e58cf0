// The pure rules of the vault routes: entries, content types, digests,
// scoping of changes, and which addresses and hosts the fetches may reach.
#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/interfaces.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "qv/api/http.h"
#include "qv/docs/records.h"
#include "qv/docs/vault_api.h"

namespace qv::docs {

namespace {

// ASCII letters only, whatever the locale: 'A' is 65 and 65 + 32 = 97 is 'a'. Bytes of longer
// UTF-8 characters stay untouched, and so does the length.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

int64_t ms(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Step 2 and 3 of the address rule for one IPv4 address (network order bytes).
bool publicV4(const std::array<uint8_t, 4>& b) {
  // Note the names: c is the second byte, not the third, which is read as b[2].
  uint8_t a = b[0], c = b[1];
  if (a == 127 || a == 10 || a == 0) return false;     // loopback, private, this network
  // The mask keeps the upper four bits, so second bytes 16 to 31 match: 31 & 0xF0 is 16, while 32
  // & 0xF0 is 32.
  if (a == 172 && (c & 0xF0) == 16) return false;      // 172.16/12
  if (a == 192 && c == 168) return false;              // 192.168/16
  if (a == 169 && c == 254) return false;              // link-local
  if (a >= 224 && a <= 239) return false;              // multicast
  if (a == 100 && c >= 64 && c <= 127) return false;   // carrier NAT
  if (a == 192 && c == 0 && b[2] == 0) return false;   // 192.0.0/24
  if (a == 198 && (c == 18 || c == 19)) return false;  // benchmarking
  // Documentation: never a public site, and a test or lab network may use
  // them for this machine's own addresses.
  if (a == 192 && c == 0 && b[2] == 2) return false;                     // 192.0.2/24
  if (a == 198 && c == 51 && b[2] == 100) return false;                  // 198.51.100/24
  if (a == 203 && c == 0 && b[2] == 113) return false;                   // 203.0.113/24
  if (a == 255 && c == 255 && b[2] == 255 && b[3] == 255) return false;  // broadcast
  return true;
}

}  // namespace

nlohmann::ordered_json toJSON(const Entry& e) {
  return base::records::write(e);
}

Entry entryOf(std::string path, const struct stat& st, int64_t birthMs) {
  Entry e;
  e.path = std::move(path);
  e.folder = S_ISDIR(st.st_mode);
  e.mtime = ms(st.st_mtim);
  // Here ctime means creation, not the inode change time of stat. A birth time of 0 stands for
  // unknown and falls back to mtime.
  e.ctime = birthMs > 0 ? birthMs : e.mtime;
  e.size = static_cast<int64_t>(st.st_size);
  return e;
}

// Uses statx because plain stat has no birth time. A symbolic link is described itself, not its
// target. On failure the result is empty and *mode is left unwritten; mode may be null.
std::optional<Entry> entryAt(const std::string& disk, std::string path, mode_t* mode) {
  struct statx sx {};
  if (::statx(AT_FDCWD, disk.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0)
    return std::nullopt;
  // Only the fields entryOf reads are filled in; if entryOf comes to use another, it must be
  // copied here too, or it will be zero.
  struct stat st {};
  st.st_mode = sx.stx_mode;
  if (mode) *mode = sx.stx_mode;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
  st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
  int64_t birth = 0;
  // Not every file system records a birth time, so the mask says whether stx_btime holds one.
  if (sx.stx_mask & STATX_BTIME)
    birth = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000;
  return entryOf(std::move(path), st, birth);
}

nlohmann::ordered_json toJSON(const Change& c) {
  return base::records::write(c);
}

// Turns a batch of vault paths into what a page scoped to rel sees. With rel "work", "work/a.md"
// becomes "a.md", while "workshop/a.md" and the folder "work" itself are dropped, as the prefix
// includes the slash.
std::vector<Change> scopeChanges(const std::vector<Change>& batch, std::string_view rel) {
  if (rel.empty()) return batch;
  std::vector<Change> out;
  std::string prefix = std::string(rel) + "/";
  for (const auto& c : batch) {
    const std::string& p = c.entry.path;
    // Changes to the vault's own .obsidian reach every scope, with their path left whole.
    if (p == ".obsidian" || p.starts_with(".obsidian/")) {
      out.push_back(c);
    } else if (p.starts_with(prefix)) {
      Change scoped = c;
      scoped.entry.path = p.substr(prefix.size());
      out.push_back(std::move(scoped));
    }
  }
  return out;
}

std::string sha(std::string_view bytes) {
  return base::sha256_hex(bytes);
}

std::string mimeOf(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Searched in the last segment only, so a dot in a folder's name doesn't count: "v1.2/README"
  // has no extension, and "a/Photo.JPG" gives ".jpg".
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = lower(last.substr(dot));
  struct Row {
    std::string_view ext, type;
  };
  // Scripts and style sheets go out as plain text. An extension without a row, .html among them,
  // gets the octet-stream default.
  static constexpr Row table[] = {
      {".md", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".js", "text/plain; charset=utf-8"},
      {".css", "text/plain; charset=utf-8"},
      {".json", "text/plain; charset=utf-8"},
      {".canvas", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  for (const auto& row : table)
    if (row.ext == ext) return std::string(row.type);
  return "application/octet-stream";
}

// Goes by the name alone, so a folder called "x.md" passes too; callers that want files check for
// that themselves.
bool isNote(std::string_view path) {
  return lower(path).ends_with(".md");
}

bool underConfig(std::string_view rel) {
  if (rel == ".obsidian" || rel.starts_with(".obsidian/")) return true;
  // The added slashes let one search find .trash as first, middle or last segment at any depth,
  // but not "x.trash". By contrast .obsidian counts only at the root.
  std::string wrapped = "/" + std::string(rel) + "/";
  return wrapped.find("/.trash/") != std::string::npos;
}

bool hasControl(std::string_view s) {
  // The cast matters where char is signed: byte 0xC3 would be -61 there and pass for a control
  // character.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A valid name is returned unchanged, even with a "%" in it. In an invalid one the stray bytes and
// each "%" are escaped, so that unshown can tell them apart: the bytes 'a', 0xFF, '%' become
// "a%FF%25".
std::string shownName(std::string_view name) {
  if (base::utf8_is_valid(name)) return std::string(name);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t at = 0; at < name.size();) {
    size_t n = base::utf8_char_len(name, at);
    auto c = static_cast<unsigned char>(name[at]);
    // One-byte characters in UTF-8 are all below 0x80, so a higher byte with length 1 is a stray
    // one.
    bool valid = n > 1 || c < 0x80;
    if (valid && c != '%') {
      out.append(name.substr(at, n));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    at += valid ? n : 1;
  }
  return out;
}

std::string shownPath(std::string_view path) {
  if (base::utf8_is_valid(path)) return std::string(path);
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t slash = path.find('/', from);
    // Each segment is judged alone: in a path whose second segment is invalid, a valid first
    // segment "50%" keeps its bare percent sign.
    out += shownName(path.substr(from, slash == std::string_view::npos ? path.npos : slash - from));
    if (slash == std::string_view::npos) return out;
    out += '/';
    from = slash + 1;
  }
}

// The way back from shownName for one segment. Empty means the segment is not an escaped name, and
// the caller has to take it as written.
std::optional<std::string> unshown(std::string_view seg) {
  if (seg.find('%') == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] != '%') {
      out += seg[i];
      continue;
    }
    // Both digits must be there: in "a%F" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // turned down.
    if (i + 2 >= seg.size()) return std::nullopt;
    int hi = base::hex_value(seg[i + 1]), lo = base::hex_value(seg[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // shownName escapes only invalid names, so a result that is valid UTF-8 was never its work:
  // "%41" would give "A" and is refused. A decoded slash would make two segments of one.
  if (base::utf8_is_valid(out) || hasControl(out) || out.find('/') != std::string::npos)
    return std::nullopt;
  return out;
}

// Takes an address in text, with or without a URL's brackets, and resolves no names: what
// inet_pton can't read counts as not public, including short IPv4 forms of fewer than four
// numbers.
bool publicIP(std::string_view ipText) {
  std::string ip(ipText);
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  std::array<uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, ip.c_str(), v4.data()) == 1) return publicV4(v4);
  std::array<uint8_t, 16> b{};
  if (ip.find('%') != std::string::npos) return false;  // zoned: a local link
  if (::inet_pton(AF_INET6, ip.c_str(), b.data()) != 1) return false;
  auto zeros = [&](int from, int to) {
    for (int i = from; i < to; i++)
      if (b[i] != 0) return false;
    return true;
  };
  auto tail4 = [&](int at) {
    return std::array<uint8_t, 4>{b[at], b[at + 1], b[at + 2], b[at + 3]};
  };
  if (zeros(0, 16)) return false;                      // ::
  if (zeros(0, 15) && b[15] == 1) return false;        // ::1
  // Judged by the IPv4 address in the last four bytes, so a mapped loopback, with byte 12 at 127,
  // is refused like the plain one.
  if (zeros(0, 10) && b[10] == 0xff && b[11] == 0xff)  // IPv4-mapped
    return publicV4(tail4(12));
  if (zeros(0, 12)) return publicV4(tail4(12));  // IPv4-compatible
  // NAT64 and 6to4 addresses also carry an IPv4 address, but are refused outright rather than
  // judged by it.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12))
    return false;                                  // NAT64 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return false;  // 6to4 2002::/16
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
    return false;                                           // documentation 2001:db8::/32
  if ((b[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
  // The prefix is ten bits long, so the second byte runs from 0x80 to 0xbf: 0xbf & 0xc0 is 0x80.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10
  if (b[0] == 0xff) return false;                           // multicast ff00::/8
  return true;
}

bool fetchAllowed(std::string_view ip, const std::function<bool(std::string_view)>& ownAddress) {
  // A public address may still be this machine's own, hence the second test. Without an ownAddress
  // function the machine's interfaces are asked.
  return publicIP(ip) && !(ownAddress ? ownAddress(ip) : base::is_interface_address(ip));
}

// A request with neither header passes, as clients other than browsers often send none. When
// present, each header must agree by itself.
bool sameOrigin(const api::Request& r) {
  if (r.headers.has("sec-fetch-site")) {
    std::string site = r.headers.get("sec-fetch-site");
    if (site != "same-origin" && site != "none") return false;
  }
  if (!r.headers.has("origin")) return true;
  std::string origin = r.headers.get("origin");
  size_t scheme = origin.find("://");
  // This also turns down the origin "null", which browsers send for opaque origins.
  if (scheme == std::string::npos || scheme == 0) return false;
  std::string hostPort = origin.substr(scheme + 3);
  if (size_t slash = hostPort.find_first_of("/?#"); slash != std::string::npos)
    hostPort.resize(slash);
  if (size_t at = hostPort.rfind('@'); at != std::string::npos) hostPort = hostPort.substr(at + 1);
  if (hostPort.empty()) return false;
  // Host and port are compared without regard to case; the scheme is not compared.
  return lower(hostPort) == lower(r.headers.get("host"));
}

bool githubHost(std::string_view hostIn, const PluginSites& sites) {
  std::string host = lower(hostIn);
  auto hostOf = [](const std::string& url) {
    auto parts = base::parse_url(url);
    // A setting may be a full URL or a bare host; what doesn't parse as a URL is taken as the host
    // itself.
    return parts ? parts->host : lower(url);
  };
  if (host == hostOf(sites.Web) || host == hostOf(sites.Raw) || host == lower(sites.Objects))
    return true;
  // The dot in front makes only true subdomains match, not a longer name that merely ends in the
  // same letters, nor the bare domain.
  return !sites.UserContent.empty() && host.ends_with("." + lower(sites.UserContent));
}

}  // namespace qv::docs
