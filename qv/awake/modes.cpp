/*
 * Reads and writes the saved mode as a small JSON object; both directions go through IsMode, so a
 * name outside kModes is neither returned nor stored.
 */
#include "qv/awake/modes.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/utf8_text.h"

namespace qv::awake {

bool IsMode(std::string_view mode) {
  return std::find(kModes.begin(), kModes.end(), mode) != kModes.end();
}

std::string ConfigPath(const std::string& folder) {
  return base::join(folder, "awake.json");
}

std::string Load(const std::string& folder) {
  auto text = base::read_file(ConfigPath(folder));
  if (!text) return "off";
  // With exceptions off, bad JSON comes back as a discarded value, which the object test below
  // also turns into "off".
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return "off";
  auto it = j.find("mode");
  // The type test comes first because get throws on a non-string.
  if (it == j.end() || !it->is_string() || !IsMode(it->get<std::string>())) return "off";
  return it->get<std::string>();
}

base::Status Save(const std::string& folder, const std::string& mode) {
  if (!IsMode(mode)) return base::fail("no such mode: " + base::quoted(mode));
  if (auto r = base::make_dirs(folder, 0700); !r) return r;
  nlohmann::ordered_json j = {{"mode", mode}};
  std::string path = ConfigPath(folder);
  std::string tmp = path + ".tmp";
  if (auto r = base::write_file(tmp, j.dump(2) + "\n", 0600); !r) return r;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept at once, since the remove below may change errno.
    int err = errno;
    std::remove(tmp.c_str());
    return base::fail(base::sys_error(err, "renaming " + tmp));
  }
  return {};
}

}  // namespace qv::awake
