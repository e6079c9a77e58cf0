// The records of a project file and the small functions over a run.
#include <fmt/format.h>

#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/orch/archive.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"
#include "qv/project/project.h"

namespace qv::project {

namespace jr = orch::jr;
using ojson = nlohmann::ordered_json;

namespace {
void put(ojson& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}
}  // namespace

ojson toJSON(const Manifest& m) {
  ojson j;
  j["format"] = m.format;
  j["version"] = m.version;
  j["run"] = m.run;
  j["label"] = m.label;
  put(j, "objective", m.objective);
  j["saved"] = m.saved;
  put(j, "host", m.host);
  put(j, "qv", m.qv);
  j["conversations"] = m.conversations;
  if (m.conversations) put(j, "warning", m.warning);
  return j;
}

Manifest manifestFrom(const nlohmann::json& j) {
  Manifest m;
  m.format = jr::str(j, "format");
  m.version = static_cast<int>(jr::i64(j, "version"));
  m.run = jr::str(j, "run");
  m.label = jr::str(j, "label");
  m.objective = jr::str(j, "objective");
  m.saved = jr::str(j, "saved");
  m.host = jr::str(j, "host");
  m.qv = jr::str(j, "qv");
  m.conversations = jr::flag(j, "conversations");
  m.warning = jr::str(j, "warning");
  return m;
}

ojson toJSON(const Member& m) {
  ojson j;
  j["name"] = m.name;
  j["role"] = m.role;
  put(j, "agent", m.agent);
  put(j, "key", m.key);
  put(j, "parent", m.parent);
  put(j, "parentKey", m.parentKey);
  put(j, "about", m.about);
  put(j, "session", m.session);
  put(j, "window", m.window);
  put(j, "dir", m.dir);
  put(j, "conv", m.conv);
  put(j, "machine", m.machine);
  j["live"] = m.live;
  if (m.done) j["done"] = true;
  put(j, "summary", m.summary);
  return j;
}

Member memberFrom(const nlohmann::json& j) {
  Member m;
  m.name = jr::str(j, "name");
  m.role = jr::str(j, "role");
  m.agent = jr::str(j, "agent");
  m.key = jr::str(j, "key");
  m.parent = jr::str(j, "parent");
  m.parentKey = jr::str(j, "parentKey");
  m.about = jr::str(j, "about");
  m.session = jr::str(j, "session");
  m.window = jr::str(j, "window");
  m.dir = jr::str(j, "dir");
  m.conv = jr::str(j, "conv");
  m.machine = jr::str(j, "machine");
  m.live = jr::flag(j, "live");
  m.done = jr::flag(j, "done");
  m.summary = jr::str(j, "summary");
  return m;
}

ojson toJSON(const Tree& t) {
  ojson j;
  j["run"] = t.run;
  j["label"] = t.label;
  put(j, "session", t.session);
  j["members"] = ojson::array();
  for (const auto& m : t.members) j["members"].push_back(toJSON(m));
  return j;
}

Tree treeFrom(const nlohmann::json& j) {
  Tree t;
  t.run = jr::str(j, "run");
  t.label = jr::str(j, "label");
  t.session = jr::str(j, "session");
  if (auto it = j.find("members"); it != j.end() && it->is_array())
    for (const auto& m : *it)
      if (m.is_object()) t.members.push_back(memberFrom(m));
  return t;
}

ojson toJSON(const Ref& r) {
  ojson j;
  j["name"] = r.name;
  j["agent"] = r.agent;
  j["conv"] = r.conv;
  j["found"] = r.found;
  j["included"] = r.included;
  put(j, "path", r.path);
  put(j, "rel", r.rel);
  if (r.bytes != 0) j["bytes"] = r.bytes;
  return j;
}

Ref refFrom(const nlohmann::json& j) {
  Ref r;
  r.name = jr::str(j, "name");
  r.agent = jr::str(j, "agent");
  r.conv = jr::str(j, "conv");
  r.found = jr::flag(j, "found");
  r.included = jr::flag(j, "included");
  r.path = jr::str(j, "path");
  r.rel = jr::str(j, "rel");
  r.bytes = jr::i64(j, "bytes");
  return r;
}

ojson toJSON(const MissingDir& m) {
  ojson j;
  j["dir"] = m.dir;
  j["members"] = m.members;
  return j;
}

ojson toJSON(const OpenedMember& m) {
  ojson j;
  j["name"] = m.name;
  j["role"] = m.role;
  put(j, "agent", m.agent);
  put(j, "parent", m.parent);
  j["conversation"] = m.conversation;
  put(j, "conv", m.conv);
  put(j, "pane", m.pane);
  put(j, "session", m.session);
  put(j, "window", m.window);
  put(j, "dir", m.dir);
  put(j, "context", m.context);
  put(j, "why", m.why);
  return j;
}

int64_t entryBound(std::string_view name) {
  constexpr int64_t MiB = 1 << 20;
  if (name.starts_with("conversations/")) return int64_t{4} << 30;
  if (name == "history.jsonl") return 256 * MiB;
  if (name.starts_with("sent/") || name.starts_with("tasks/") || name.starts_with("summaries/"))
    return 16 * MiB;
  return 8 * MiB;  // manifest, run record, tree, refs and anything else
}

std::string Label(const orch::Run& run) {
  std::string_view rest = run.Objective;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view t = base::trim_space(line);
    if (t.empty()) continue;
    if (base::runes::count(t) > 80) return std::string(base::runes::prefix(t, 79)) + "…";
    return std::string(t);
  }
  return run.ID;
}

std::string FileName(const orch::Run& run) {
  std::string label = Label(run), out;
  bool inRun = false;
  for (unsigned char c : label) {
    bool bad = c < 0x20 ||
               std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    if (bad) {
      if (!inRun) out += '-';
      inRun = true;
      continue;
    }
    inRun = false;
    out += static_cast<char>(c);
  }
  auto trimmed = [](std::string s) {
    auto edge = [](char c) { return c == ' ' || c == '.' || c == '-'; };
    size_t a = 0, b = s.size();
    while (a < b && edge(s[a])) ++a;
    while (b > a && edge(s[b - 1])) --b;
    return s.substr(a, b - a);
  };
  out = trimmed(out);
  if (base::runes::count(out) > 80) out = trimmed(std::string(base::runes::prefix(out, 80)));
  if (out.empty()) out = run.ID;
  return out + ".quorvel";
}

base::Result<Loaded> LoadRun(const std::string& id) {
  if (auto r = orch::Load(id)) return Loaded{std::move(*r), false};
  std::string path = base::join(base::join(orch::ArchiveDir(), id), "run.json");
  auto text = orch::IsRun(id) ? base::read_file(path) : base::fail("bad run id");
  if (!text)
    return base::fail(
        fmt::format("no run {} on this machine (qv orch history --all lists them)", id));
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return base::fail(fmt::format("{}: not a run record", path));
  return Loaded{orch::runFromJSON(j), true};
}

bool knownAgent(std::string_view agent) {
  for (auto a : kOpenAgents)
    if (a == agent) return true;
  return false;
}

}  // namespace qv::project
