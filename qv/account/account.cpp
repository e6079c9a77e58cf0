/*
 * Works out which services to talk to and how this machine is named and identified. Settings are
 * read from the environment on each call and fall back to constants. The name is derived afresh
 * each time, while the identifier is kept in a file under home::Dir() and made when no valid one
 * is there. Nothing is cached in memory, so processes agree on the identifier through that file
 * alone.
 */
#include "qv/account/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "base/random.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/home/home.h"

namespace qv::account {

namespace {
// The maker's services; settings, on reserved addresses until deployed.
constexpr const char* kDefaultControl = "https://quorvel.example";
constexpr const char* kDefaultIssuer = "https://auth.quorvel.example/realms/quorvel";
constexpr const char* kDefaultClientID = "qv-cli";

// A variable set to the empty string counts as unset.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

// Each decoded rune gives one character, so a multi-byte letter becomes a single dash: "--My
// Büro!" turns into "--my-b-ro-" and is trimmed to "my-b-ro". Text with nothing but dashes left
// gives "machine".
std::string nameFrom(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    base::runes::Rune r = base::runes::decode(raw.substr(i));
    char32_t c = r.cp;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    bool keep = r.valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? static_cast<char>(c) : '-';
    i += r.len;
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "machine";
  out = out.substr(b, out.find_last_not_of('-') - b + 1);
  out = out.substr(0, 32);
  return out;
}

namespace {

// Surrounding space is allowed because the file's line ends in a newline; uppercase digits are
// refused.
bool validID(const std::string& text) {
  std::string_view t = base::trim_space(text);
  if (t.size() != 32) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string idFile() {
  return base::join(home::Dir(), "machine-id");
}

std::string readID() {
  auto text = base::read_file(idFile());
  if (!text || !validID(*text)) return {};
  return std::string(base::trim_space(*text));
}

}  // namespace

std::string Control() {
  return setting("QUORVEL_CONTROL", kDefaultControl);
}
// Compares the text, so a variable that repeats the default still counts as default.
bool ControlIsDefault() {
  return Control() == kDefaultControl;
}
std::string Issuer() {
  return setting("QUORVEL_ISSUER", kDefaultIssuer);
}
bool IssuerIsDefault() {
  return Issuer() == kDefaultIssuer;
}
std::string ClientID() {
  return setting("QUORVEL_CLIENT_ID", kDefaultClientID);
}

// Only the host name is cut at its first dot: host "Build.Box" gives "build", but the same text in
// the variable gives "build-box".
std::string MachineName() {
  if (const char* v = std::getenv("QUORVEL_MACHINE"); v && *v) return nameFrom(v);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "machine";
  std::string h = host;
  return nameFrom(h.substr(0, h.find('.')));
}

std::string MachineID() {
  if (std::string id = readID(); !id.empty()) return id;
  std::string digits = base::random_hex(16);
  if (!home::EnsurePrivate()) return {};
  std::string tmp = base::join(home::Dir(), ".machine-id-" + base::random_hex(6));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  std::string line = digits + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0) written = false;
  if (written) {
    // The link fails when the file exists, so an identifier another process
    // made meanwhile is never replaced.
    if (::link(tmp.c_str(), idFile().c_str()) != 0 && readID().empty())
      (void)::rename(tmp.c_str(), idFile().c_str());
  }
  ::unlink(tmp.c_str());
  // Reads the file back and doesn't return digits, since another process's identifier may have
  // won; empty means none was kept.
  return readID();
}

MachineIdentity Identity() {
  return {MachineName(), MachineID()};
}

// After the prefix, "box" is returned as it is, while "box/x" and "box?x" give an empty string.
std::string SlugOf(const std::string& link) {
  std::string prefix = Control() + "/m/";
  if (!link.starts_with(prefix)) return {};
  std::string rest = link.substr(prefix.size());
  if (rest.empty() || rest.find_first_of("/?#") != std::string::npos) return {};
  return rest;
}

}  // namespace qv::account
