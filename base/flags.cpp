#include "base/flags.h"

namespace base::flags {

std::pair<std::string, std::optional<std::string>> parts(const std::string& word) {
  size_t eq = word.find('=');
  if (!word.starts_with("-") || eq == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, eq), word.substr(eq + 1)};
}

std::optional<std::string> valueAt(const std::vector<std::string>& args, size_t i,
                                   std::string_view flag) {
  const std::string& a = args[i];
  if (a == flag) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  if (a.size() > flag.size() && a.starts_with(flag) && a[flag.size()] == '=')
    return a.substr(flag.size() + 1);
  return std::nullopt;
}

std::vector<Given> read(const std::vector<std::string>& args, const Spec& spec) {
  std::vector<Given> out;
  for (size_t i = 0; i < args.size(); ++i) {
    auto [name, value] = parts(args[i]);
    auto it = spec.find(name);
    if (it == spec.end()) continue;
    if (it->second && !value) {
      value = i + 1 < args.size() ? args[++i] : std::string();
    }
    out.push_back({name, value});
  }
  return out;
}

}  // namespace base::flags
