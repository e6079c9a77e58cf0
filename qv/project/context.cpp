// The text a reopened agent without its conversation is pointed at: who it
// is in the run, what the run is for, what it last reported, its team and
// the documents handed to or by it.
#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "base/clock.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/orch/text.h"
#include "qv/project/project.h"

namespace qv::project {

namespace {

// Takes milliseconds and drops the fraction by integer division, so 1999 counts as second 1. The
// text is in this machine's time zone, and 32 bytes hold the 16 characters of a four-digit year
// with room to spare.
std::string localMinutes(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The pointer goes into run.Workers, so it holds only while that vector is unchanged. Names are
// compared exactly, the first match wins, and null means no worker has the name.
const orch::Worker* firstWorker(const orch::Run& run, const std::string& name) {
  for (const auto& w : run.Workers)
    if (w.Name == name) return &w;
  return nullptr;
}

}  // namespace

// One folder per run, inside the run's own folder; writeContext creates it when the first text is
// written.
std::string ContextDir(const std::string& run) {
  return base::join(orch::RunDir(run), "restore");
}

// Only the first line, because contextText puts it on a single "last:" line of the team list. A
// name without a worker gives "", and the caller then leaves that line out.
std::string lastSummary(const orch::Run& run, const std::string& worker) {
  const orch::Worker* w = firstWorker(run, worker);
  return w ? orch::FirstLine(w->Summary) : "";
}

// Walks the events in their given order and returns one formatted entry per document, so the order
// of the list is the order of the events. A document counts only if its file exists in this run's
// folder now.
std::vector<std::string> docsOf(const orch::Run& run, const std::vector<orch::Event>& events,
                                const Member& m) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::string dir = orch::RunDir(run.ID), sent = base::join(dir, "sent");
  for (const auto& e : events) {
    // Only "send" and "start" events hand a document over, and one without a file has nothing to
    // point at.
    if ((e.Kind != "send" && e.Kind != "start") || e.File.empty()) continue;
    // Just the last part of the recorded path is used, since its folder may be that of another
    // machine. A "send" of /old/place/a.md is looked for as a.md in this run's sent folder, a
    // "start" directly in the run folder.
    std::string path = base::join(e.Kind == "send" ? sent : dir, base::basename(e.File));
    // A path named by several events is listed once, with the time and title of the first event
    // that concerns this member. Events that are not the member's leave the path unmarked, so a
    // later one can still list it.
    if (seen.contains(path) || !base::exists(path)) continue;
    // The coordinator gets every document. A worker gets those sent to its name or key and those
    // it sent itself; the key is compared only when it is set, or an empty key would match events
    // that have no ToKey.
    bool mine = m.role == "coordinator" || e.ToName == m.name ||
                (!m.key.empty() && e.ToKey == m.key) || e.FromName == m.name;
    if (!mine) continue;
    seen.insert(path);
    out.push_back(fmt::format("- {}  {}: {}\n  {}", localMinutes(e.TS),
                              e.FromName + " → " + e.ToName,
                              e.Title.empty() ? base::basename(e.File) : e.Title, path));
  }
  return out;
}

// Builds the whole text in memory and writes nothing; writeContext stores it. The sections depend
// on the role: a worker gets its own summary and brief, the coordinator gets the team list, and
// both get the documents and the closing advice.
std::string contextText(const orch::Run& run, const Project& p,
                        const std::vector<orch::Event>& events, const std::string& fileName,
                        const Member& m) {
  std::string out = fmt::format("# You are {}, opened again from a project file\n\n", m.name);
  std::string saved = p.manifest.saved;
  // A saved time that does not parse stays as the text the manifest holds, so the sentence is
  // still complete.
  if (auto t = base::parse_rfc3339(saved)) saved = localMinutes(*t);
  out += fmt::format("qv opened the project \"{}\" ({}, saved {}{}) on this machine.\n",
                     p.manifest.label, fileName, saved,
                     p.manifest.host.empty() ? "" : " on " + p.manifest.host);
  if (!m.conv.empty())
    out += fmt::format(
        "Your conversation from then ({}) is not on this machine, so this is a new "
        "conversation.\n",
        m.conv);
  else
    out += "qv had no conversation of yours, so this is a new conversation.\n";
  out += "This is what qv kept of your part.\n\n";
  if (m.role == "coordinator") {
    out +=
        "Role: you coordinate this run. Your workers are below; qv worker list shows them once "
        "they are open.\n";
  } else {
    out += fmt::format("Role: a worker of this run; your parent is {}.", m.parent);
    if (!m.about.empty()) out += fmt::format(" You were here for: {}.", m.about);
    out += " Report with qv worker done --summary \"…\" as before.\n";
  }
  if (!m.dir.empty()) out += fmt::format("You worked in {}.\n", m.dir);
  if (!run.Objective.empty())
    out += fmt::format("\nThe run's objective:\n\n{}\n", base::trim_space(run.Objective));
  if (m.role != "coordinator") {
    // A worker missing from the run record simply gets no summary or brief; the rest of the text
    // does not depend on the record.
    if (const orch::Worker* w = firstWorker(run, m.name)) {
      if (!w->Summary.empty())
        out += fmt::format("\n## Your last summary\n\n{}\n", base::trim_space(w->Summary));
      if (!w->Brief.empty())
        out += fmt::format("\n## Your brief\n\n{}\n", base::trim_space(w->Brief));
    }
  } else {
    out += "\n## The team\n\n";
    // The team comes from the project's tree, while the "last:" line comes from the run record, so
    // a member known only to the tree is still listed, without that line.
    for (const auto& t : p.tree.members) {
      if (t.role == "coordinator") continue;
      std::string line = "- " + t.name;
      if (!t.agent.empty()) line += " (" + t.agent + ")";
      // A parent is named only when it is another worker, as being under the coordinator is the
      // usual case and would add nothing.
      if (!t.parent.empty() && t.parent != "coordinator") line += ", under " + t.parent;
      if (!t.machine.empty()) line += ", on " + t.machine;
      if (!t.about.empty()) line += ": " + t.about;
      if (std::string last = lastSummary(run, t.name); !last.empty()) line += "\n  last: " + last;
      out += line + "\n";
    }
  }
  out += "\n## Handoff documents\n\n";
  auto docs = docsOf(run, events, m);
  // Stays 0 unless the list is cut, so the loop below prints everything by default.
  size_t from = 0;
  if (docs.empty()) {
    out += "None were handed to or by you.\n";
  } else if (docs.size() > 40) {
    out += fmt::format("The newest {} of {}, oldest first; all of them are in {}.\n\n", 40,
                       docs.size(), base::join(orch::RunDir(run.ID), "sent"));
    // The list runs oldest to newest, so the cut drops its front: with 55 documents, from is 15
    // and entries 15 to 54 are printed, 40 in all. Exactly 40 are printed uncut.
    from = docs.size() - 40;
  } else {
    out += "Oldest first. Read the newest ones first.\n\n";
  }
  for (size_t i = from; i < docs.size(); ++i) out += docs[i] + "\n";
  out +=
      "\nWhen unsure what is still open, ask your parent (or, as the coordinator, the person) "
      "before you change anything.\n";
  return out;
}

// Returns the path because Open puts it into the prompt of the new conversation. The folder and
// the file are open to this user only, as the text holds objectives, briefs and summaries. An
// error from either step goes to the caller unchanged.
base::Result<std::string> writeContext(const orch::Run& run, const Project& p,
                                       const std::vector<orch::Event>& events,
                                       const std::string& fileName, const Member& m) {
  std::string dir = ContextDir(run.ID);
  if (auto s = base::make_dirs(dir, 0700); !s) return base::fail(s.error());
  std::string path = base::join(dir, m.name + ".md");
  if (auto s = base::write_file(path, contextText(run, p, events, fileName, m), 0600); !s)
    return base::fail(s.error());
  return path;
}

}  // namespace qv::project
