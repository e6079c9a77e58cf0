/*
 * Turns os-release text and the kernel's release string into one Info record. Get reads the files
 * and hands both texts to Parse, which opens nothing itself and so can be run on any text. A file
 * that cannot be read reaches Parse as empty text and its fields stay unset. ToJSON passes the
 * finished record through the shared record writer.
 */
#include "qv/osinfo/osinfo.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/fs.h"
#include "base/record.h"
#include "base/utf8_text.h"

namespace qv::osinfo {

namespace {

std::string trim_cut(std::string s) {
  auto notspace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notspace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notspace).base(), s.end());
  if (s.size() > 80) s.resize(80);
  return s;
}

// os-release values may be quoted with double or single quotes.
std::string unquote(std::string v) {
  // The length check keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // Drops the backslash and keeps the character after it, so a\"b becomes a"b; a backslash at
      // the very end stays.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

// Settled when compiling: a 32-bit x86 build reports "386" on a 64-bit kernel too.
std::string arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

Info Parse(const std::string& os_release, const std::string& kernel_release) {
  Info info;
  info.family = "linux";
  info.arch = arch();
  std::istringstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with("#")) continue;
    std::string key = line.substr(0, eq), value = unquote(trim_cut(line.substr(eq + 1)));
    if (key == "ID") info.id = trim_cut(value);
    if (key == "VERSION_ID") info.version = trim_cut(value);
    if (key == "PRETTY_NAME") info.pretty = trim_cut(value);
    if (key == "ID_LIKE") {
      // Splitting on whitespace yields no empty names where spaces are doubled.
      std::istringstream words(value);
      std::string w;
      while (words >> w) info.idLike.push_back(w);
    }
  }
  // Lowered so that "Microsoft" and "WSL2" match the searches below.
  std::string k = base::ascii_lower(kernel_release);
  info.wsl = k.find("microsoft") != std::string::npos || k.find("wsl") != std::string::npos;
  return info;
}

const Info& Get() {
  static const Info info = [] {
    auto os = base::read_file("/etc/os-release");
    if (!os) os = base::read_file("/usr/lib/os-release");
    auto kernel = base::read_file("/proc/sys/kernel/osrelease");
    return Parse(os.value_or(""), kernel.value_or(""));
  }();
  return info;
}

std::string ToJSON(const Info& info) {
  return base::records::write(info).dump();
}

}  // namespace qv::osinfo
