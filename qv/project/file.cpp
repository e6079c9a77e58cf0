// The records of a project file and the small functions over a run.
#include <fmt/format.h>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/orch/archive.h"
#include "qv/orch/ids.h"
#include "qv/project/project.h"

template <>
struct base::records::Decl<qv::project::Manifest> {
  using R = qv::project::Manifest;
  static constexpr auto fields = std::tuple{defaulted("format", &R::format),
                                            defaulted("version", &R::version),
                                            defaulted("run", &R::run),
                                            defaulted("label", &R::label),
                                            omit_empty("objective", &R::objective),
                                            defaulted("saved", &R::saved),
                                            omit_empty("host", &R::host),
                                            omit_empty("qv", &R::qv),
                                            defaulted("conversations", &R::conversations),
                                            omit_empty("warning", &R::warning)};
};

template <>
struct base::records::Decl<qv::project::Member> {
  using R = qv::project::Member;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name),       defaulted("role", &R::role),
                 omit_empty("agent", &R::agent),    omit_empty("key", &R::key),
                 omit_empty("parent", &R::parent),  omit_empty("parentKey", &R::parentKey),
                 omit_empty("about", &R::about),    omit_empty("session", &R::session),
                 omit_empty("window", &R::window),  omit_empty("dir", &R::dir),
                 omit_empty("conv", &R::conv),      omit_empty("machine", &R::machine),
                 defaulted("live", &R::live),       omit_empty("done", &R::done),
                 omit_empty("summary", &R::summary)};
};

template <>
struct base::records::Decl<qv::project::Tree> {
  using R = qv::project::Tree;
  static constexpr auto fields =
      std::tuple{defaulted("run", &R::run), defaulted("label", &R::label),
                 omit_empty("session", &R::session), defaulted("members", &R::members)};
};

template <>
struct base::records::Decl<qv::project::Ref> {
  using R = qv::project::Ref;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name),         defaulted("agent", &R::agent),
                 defaulted("conv", &R::conv),         defaulted("found", &R::found),
                 defaulted("included", &R::included), omit_empty("path", &R::path),
                 omit_empty("rel", &R::rel),          omit_empty("bytes", &R::bytes)};
};

template <>
struct base::records::Decl<qv::project::MissingDir> {
  using R = qv::project::MissingDir;
  static constexpr auto fields =
      std::tuple{defaulted("dir", &R::dir), defaulted("members", &R::members)};
};

template <>
struct base::records::Decl<qv::project::OpenedMember> {
  using R = qv::project::OpenedMember;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            defaulted("role", &R::role),
                                            omit_empty("agent", &R::agent),
                                            omit_empty("parent", &R::parent),
                                            defaulted("conversation", &R::conversation),
                                            omit_empty("conv", &R::conv),
                                            omit_empty("pane", &R::pane),
                                            omit_empty("session", &R::session),
                                            omit_empty("window", &R::window),
                                            omit_empty("dir", &R::dir),
                                            omit_empty("context", &R::context),
                                            omit_empty("why", &R::why)};
};

namespace qv::project {

using ojson = nlohmann::ordered_json;

namespace {

// Records other builds wrote: a number with a fraction counts cut.
constexpr base::records::Rules kRead{.floats_as_integers = true};

template <class R>
R readRecord(const nlohmann::json& j) {
  return base::records::read<R>(j, kRead).value_or(R{});
}

}  // namespace

ojson toJSON(const Manifest& m) {
  if (m.conversations || m.warning.empty()) return base::records::write(m);
  // The warning goes with the conversations it is about.
  Manifest without = m;
  without.warning.clear();
  return base::records::write(without);
}

Manifest manifestFrom(const nlohmann::json& j) {
  // A missing key reads as empty, not as this build's format and version.
  Manifest m;
  m.format.clear();
  m.version = 0;
  (void)base::records::read_into(j, m, kRead);
  return m;
}

ojson toJSON(const Member& m) {
  return base::records::write(m);
}

Member memberFrom(const nlohmann::json& j) {
  return readRecord<Member>(j);
}

ojson toJSON(const Tree& t) {
  return base::records::write(t);
}

Tree treeFrom(const nlohmann::json& j) {
  return readRecord<Tree>(j);
}

ojson toJSON(const Ref& r) {
  return base::records::write(r);
}

Ref refFrom(const nlohmann::json& j) {
  return readRecord<Ref>(j);
}

ojson toJSON(const MissingDir& m) {
  return base::records::write(m);
}

ojson toJSON(const OpenedMember& m) {
  return base::records::write(m);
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
