// The records of a project file and the small functions over a run.
#include <fmt/format.h>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/orch/archive.h"
#include "qv/orch/ids.h"
#include "qv/project/project.h"
#include "qv/project/records.h"

namespace qv::project {

using ojson = nlohmann::ordered_json;

namespace {

// Records other builds wrote: a number with a fraction counts cut.
constexpr base::records::Rules kRead{.floats_as_integers = true};

// A record that cannot be read becomes a default one instead of an error, so callers of the *From
// functions below get no sign of a failed read.
template <class R>
R readRecord(const nlohmann::json& j) {
  return base::records::read<R>(j, kRead).value_or(R{});
}

}  // namespace

// The warning is cleared on a copy, so the caller's manifest keeps it.
ojson toJSON(const Manifest& m) {
  if (m.conversations || m.warning.empty()) return base::records::write(m);
  // The warning goes with the conversations it is about.
  Manifest without = m;
  without.warning.clear();
  return base::records::write(without);
}

// The status of the read is dropped, so a Manifest comes back in every case; callers have to judge
// it by its format and version, which stay empty and 0 when the keys are absent.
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

// The size limit in bytes for an entry of the project file, chosen by its name. The folder names
// are matched with their slash, so an entry named just "sent" falls to the 8 MiB default.
int64_t entryBound(std::string_view name) {
  constexpr int64_t MiB = 1 << 20;
  // The shift is done in 64 bits: 4 << 30 is 4294967296, which does not fit a 32-bit int.
  if (name.starts_with("conversations/")) return int64_t{4} << 30;
  if (name == "history.jsonl") return 256 * MiB;
  if (name.starts_with("sent/") || name.starts_with("tasks/") || name.starts_with("summaries/"))
    return 16 * MiB;
  return 8 * MiB;  // manifest, run record, tree, refs and anything else
}

// The first line of the objective that is not blank, without its outer space; a run whose
// objective has no such line is labelled by its ID.
std::string Label(const orch::Run& run) {
  std::string_view rest = run.Objective;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // After the last line the rest becomes empty, which ends the loop; without this case npos + 1
    // would wrap to 0 and the same line would be read forever.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view t = base::trim_space(line);
    if (t.empty()) continue;
    // Counted in runes, so a multi-byte character is not cut in half. A line of 80 stays whole;
    // one of 81 becomes 79 and the ellipsis, again 80.
    if (base::runes::count(t) > 80) return std::string(base::runes::prefix(t, 79)) + "…";
    return std::string(t);
  }
  return run.ID;
}

// Turns the label into a file name by replacing control characters and those with a meaning in
// paths or shells. "fix a/b: c?" becomes "fix a-b- c-", then "fix a-b- c.quorvel" once the edge is
// trimmed.
std::string FileName(const orch::Run& run) {
  std::string label = Label(run), out;
  bool inRun = false;
  // Read as unsigned, since the bytes of a UTF-8 character are 0x80 and above: as signed chars
  // they would be negative, fall under the c < 0x20 test and be replaced.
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
  // Takes spaces, dots and dashes off both ends, so the name cannot start with a dot and be
  // hidden, or start with a dash and look like an option.
  auto trimmed = [](std::string s) {
    auto edge = [](char c) { return c == ' ' || c == '.' || c == '-'; };
    size_t a = 0, b = s.size();
    while (a < b && edge(s[a])) ++a;
    while (b > a && edge(s[b - 1])) --b;
    return s.substr(a, b - a);
  };
  out = trimmed(out);
  // Trimmed again because the cut can leave a space, dot or dash at the new end.
  if (base::runes::count(out) > 80) out = trimmed(std::string(base::runes::prefix(out, 80)));
  if (out.empty()) out = run.ID;
  return out + ".quorvel";
}

// Looks among the current runs first and then in the archive; the second field of Loaded is true
// for an archived one.
base::Result<Loaded> LoadRun(const std::string& id) {
  if (auto r = orch::Load(id)) return Loaded{std::move(*r), false};
  std::string path = base::join(base::join(orch::ArchiveDir(), id), "run.json");
  // The ID is checked before the file is read, so a string that is no run ID is not used to open a
  // path. A bad ID and an unreadable file end in the same message below.
  auto text = orch::IsRun(id) ? base::read_file(path) : base::fail("bad run id");
  if (!text)
    return base::fail(
        fmt::format("no run {} on this machine (qv orch history --all lists them)", id));
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
  // catches together with JSON that is not an object.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return base::fail(fmt::format("{}: not a run record", path));
  return Loaded{orch::runFromJSON(j), true};
}

bool knownAgent(std::string_view agent) {
  return base::agents::workerById(agent) != nullptr;
}

}  // namespace qv::project
