#include "qv/account/account.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace qv::account {

namespace {
// The maker's control plane; a setting, on a reserved address until deployed.
constexpr const char* kDefaultControl = "https://quorvel.example";

std::string clean(std::string raw) {
  std::string out;
  for (char c : raw) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    if (out.size() >= 32) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}
}  // namespace

std::string Control() {
  const char* v = std::getenv("QUORVEL_CONTROL");
  return v && *v ? v : kDefaultControl;
}

std::string MachineName() {
  if (const char* v = std::getenv("QUORVEL_MACHINE"); v && *v) {
    if (std::string name = clean(v); !name.empty()) return name;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string h = host;
    h = h.substr(0, h.find('.'));
    if (std::string name = clean(h); !name.empty()) return name;
  }
  return "machine";
}

}  // namespace qv::account
