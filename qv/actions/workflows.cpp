// A checkout's workflows from its own files: each file's display name and
// the kinds of runner its jobs ask for, from a line-based reading of the
// YAML (the few shapes runs-on takes), not a full YAML reader.
#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/utf8_text.h"
#include "qv/actions/actions.h"
#include "qv/actions/records.h"

namespace qv::actions {

namespace {

constexpr size_t kMostWorkflows = 64;
constexpr off_t kMostBytes = 256 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

size_t indentation(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::optional<std::string> readCapped(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(size_t(kMostBytes) + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad() || size_t(in.gcount()) > size_t(kMostBytes)) return std::nullopt;
  text.resize(size_t(in.gcount()));
  return text;
}

struct Key {
  std::string key, value;
};

std::optional<Key> cutKey(std::string_view line) {
  static const RE2 keyRE(R"re(^(?:[A-Za-z0-9_.-]+|"[^"]+"|'[^']+')$)re");
  if (line.starts_with("- ") || line.starts_with("-\t")) return std::nullopt;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view before = line.substr(0, colon), after = line.substr(colon + 1);
  if (!RE2::FullMatch(re2::StringPiece(before.data(), before.size()), keyRE)) return std::nullopt;
  if (!after.empty() && after[0] != ' ' && after[0] != '\t') return std::nullopt;
  return Key{unquote(before), std::string(trim(after))};
}

void addLabel(RunsOn& r, std::string label, bool& added) {
  if (label.find("${{") != std::string::npos) {
    r.unknown = true;
    return;
  }
  if (label.empty()) return;
  r.labels.push_back(std::move(label));
  added = true;
}

}  // namespace

std::string stripComment(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      std::string_view before = line.substr(0, i);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) {
        before.remove_suffix(1);
      }
      return std::string(before);
    }
  }
  return std::string(line);
}

std::string unquote(std::string_view s) {
  s = base::trim_space(s);
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

RunsOn inlineRunsOn(std::string_view value) {
  RunsOn r;
  std::string v(trim(value));
  if (v.find("${{") != std::string::npos) return {{}, true};
  if (v.starts_with("{")) {
    static const RE2 labelsRE(R"(labels\s*:\s*(\[[^\]]*\]|[^,}]+))");
    std::string group;
    if (!RE2::PartialMatch(v, labelsRE, &group)) return {{}, true};
    v = std::string(trim(group));
  }
  bool added = false;
  if (v.starts_with("[")) {
    std::string_view inner = v;
    while (!inner.empty() && (inner.front() == '[' || inner.front() == ']')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == '[' || inner.back() == ']')) inner.remove_suffix(1);
    size_t i = 0;
    while (true) {
      size_t comma = inner.find(',', i);
      addLabel(r, unquote(inner.substr(i, comma == std::string_view::npos ? comma : comma - i)),
               added);
      if (comma == std::string_view::npos) break;
      i = comma + 1;
    }
  } else {
    addLabel(r, unquote(v), added);
  }
  if (!added) r.unknown = true;
  return r;
}

ParsedWorkflow parseWorkflow(std::string_view text) {
  std::vector<std::string> lines;
  {
    size_t i = 0;
    while (i <= text.size()) {
      size_t nl = text.find('\n', i);
      std::string_view line = text.substr(i, nl == std::string_view::npos ? nl : nl - i);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(stripComment(line));
      if (nl == std::string_view::npos) break;
      i = nl + 1;
    }
  }
  ParsedWorkflow out;
  bool inJobs = false;
  constexpr size_t kUnset = std::string::npos;
  size_t jobIndent = kUnset, keyIndent = kUnset;
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string& line = lines[li];
    if (trim(line).empty()) continue;
    size_t ind = indentation(line);
    auto key = cutKey(trim(line));
    if (ind == 0) {
      inJobs = key && key->key == "jobs";
      if (key && key->key == "name" && out.name.empty()) out.name = unquote(key->value);
      jobIndent = keyIndent = kUnset;
      continue;
    }
    if (!inJobs || !key) continue;
    if (jobIndent == kUnset) jobIndent = ind;
    if (ind == jobIndent) {
      keyIndent = kUnset;
      continue;
    }
    if (ind > jobIndent && keyIndent == kUnset) keyIndent = ind;
    if (ind != keyIndent || key->key != "runs-on") continue;
    if (!key->value.empty()) {
      out.runsOn.push_back(inlineRunsOn(key->value));
      continue;
    }
    RunsOn r;
    bool added = false, content = false;
    size_t bi = li + 1;
    for (; bi < lines.size(); ++bi) {
      const std::string& b = lines[bi];
      if (trim(b).empty()) continue;
      if (indentation(b) <= ind) break;
      std::string_view t = trim(b);
      if (t.starts_with("- ") || t == "-") {
        addLabel(r, unquote(t.substr(1)), added);
        continue;
      }
      auto k = cutKey(t);
      if (!k) continue;
      if (k->key == "labels") {
        content = true;
        if (!k->value.empty()) {
          RunsOn in = inlineRunsOn(k->value);
          for (auto& l : in.labels) addLabel(r, l, added);
          if (in.unknown) r.unknown = true;
        }
      } else if (k->key == "group") {
        content = true;
        if (!added) r.unknown = true;
      }
    }
    if (added) {
      r.unknown = false;
    } else if (!content) {
      r.unknown = true;
    }
    out.runsOn.push_back(std::move(r));
    li = bi - 1;
  }
  return out;
}

std::string labelsKind(const std::vector<std::string>& labels, bool unknown) {
  if (unknown || labels.empty()) return "unknown";
  static const RE2 hosted(R"((?i)^(ubuntu|windows|macos)-[a-z0-9.-]+$)");
  bool allHosted = true;
  for (const auto& l : labels) {
    if (base::ascii_lower(l) == "self-hosted") return "self-hosted";
    allHosted = allHosted && RE2::FullMatch(l, hosted);
  }
  return allHosted ? "hosted" : "self-hosted";
}

std::vector<std::string> runnerKinds(const std::vector<RunsOn>& values) {
  bool seen[3] = {false, false, false};
  static const char* const order[] = {"hosted", "self-hosted", "unknown"};
  for (const auto& v : values) {
    std::string k = labelsKind(v.labels, v.unknown);
    for (int i = 0; i < 3; ++i) seen[i] = seen[i] || k == order[i];
  }
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i) {
    if (seen[i]) out.emplace_back(order[i]);
  }
  return out;
}

std::vector<Workflow> ReadWorkflows(const std::string& root) {
  std::string folder = root + "/.github/workflows";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!name.ends_with(".yml") && !name.ends_with(".yaml")) continue;
    struct stat st {};
    if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  if (names.size() > kMostWorkflows) names.resize(kMostWorkflows);
  std::vector<Workflow> out;
  for (const auto& name : names) {
    Workflow w{name, name, {}};
    if (auto text = readCapped(folder + "/" + name)) {
      auto parsed = parseWorkflow(*text);
      if (!parsed.name.empty()) w.Name = parsed.name;
      w.Runners = runnerKinds(parsed.runsOn);
    } else {
      w.Runners = {"unknown"};
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<Workflow> apiWorkflows(const nlohmann::json& list) {
  std::vector<Workflow> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    std::string path = e.value("path", ""), state = e.value("state", "");
    if (!path.starts_with(".github/workflows/") || state.starts_with("disabled")) continue;
    std::string file = workflowFile(path), name = e.value("name", "");
    out.push_back({file, name.empty() || name == path ? file : name, {}});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Workflow& a, const Workflow& b) { return a.File < b.File; });
  if (out.size() > kMostWorkflows) out.resize(kMostWorkflows);
  return out;
}

nlohmann::ordered_json toJSON(const Workflow& w) {
  return base::records::write(w);
}

}  // namespace qv::actions
