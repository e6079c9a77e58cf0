// Repositories: the names GitHub allows, and the repository a remote names.
#include <re2/re2.h>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/actions/actions.h"

namespace qv::actions {

std::string Repo::Arg() const {
  if (host == kPublicHost) return Slug();
  return host + "/" + Slug();
}

std::string Repo::Slug() const {
  return owner + "/" + name;
}

std::string Repo::URL() const {
  return "https://" + host + "/" + Slug();
}

// These names reach gh's -R, REST paths and a window's command line: only
// what GitHub itself allows passes.
bool validName(std::string_view s) {
  if (s.empty() || s.size() > 100 || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

bool validHost(std::string_view s) {
  if (s.empty() || s.size() > 253 || s.front() == '-' || s.front() == '.') return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

namespace {

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::optional<Repo> fromPath(std::string host, std::string_view path) {
  host = base::ascii_lower(host);
  if (host == kPublicSSHHost) host = std::string(kPublicHost);
  path = trimSlashes(path);
  if (path.ends_with(".git")) path.remove_suffix(4);
  path = trimSlashes(path);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash), name = path.substr(slash + 1);
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  if (!validHost(host) || !validName(owner) || !validName(name)) return std::nullopt;
  return Repo{host, std::string(owner), std::string(name)};
}

}  // namespace

std::optional<Repo> ParseRemote(std::string_view address) {
  std::string text(base::runes::trim(address));
  static const RE2 url(R"(^([A-Za-z][A-Za-z0-9+.\-]*)://([^/?#]*)([^?#]*).*$)");
  static const RE2 scp(R"(^(?:[^@/]+@)?([^:/]+):(.+)$)");
  std::string scheme, authority, path;
  if (RE2::FullMatch(text, url, &scheme, &authority, &path)) {
    size_t at = authority.rfind('@');
    std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() == '[') return std::nullopt;
    host = host.substr(0, host.find(':'));
    if (!host.empty()) {
      scheme = base::ascii_lower(scheme);
      if (scheme != "git" && scheme != "ssh" && scheme != "http" && scheme != "https") {
        return std::nullopt;
      }
      return fromPath(host, path);
    }
  }
  std::string host;
  if (!RE2::FullMatch(text, scp, &host, &path)) return std::nullopt;
  if (host.find('\\') != std::string::npos || host.size() < 2) return std::nullopt;
  return fromPath(host, path);
}

}  // namespace qv::actions
