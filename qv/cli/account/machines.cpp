/*
 * Finds out which listed machine is the one qv runs on, lays the list out for a terminal, and
 * turns the words of a rename into a target. hereSlug asks the running share or its record for a
 * slug. Both renderMachines and renameTarget first drop a slug that is not in the list, then let
 * isHere decide by slug or, without one, by host. Neither of them does any input or output: they
 * work on the list they are given and return text or a choice.
 */
#include "qv/cli/account/machines.h"

#include <fmt/format.h>

#include "base/record.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/version.h"
#include "qv/account/account.h"
#include "qv/cli/ago.h"
#include "qv/cli/client.h"

namespace qv::cli {

namespace {

using base::runes::printable;

// Counts columns, not bytes: two CJK characters take six bytes in UTF-8 but four cells. The loop
// advances by the decoded length, which must be at least 1 for it to end.
size_t cells(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    auto r = base::runes::decode(s.substr(i));
    n += static_cast<size_t>(base::runes::width(r.cp));
    i += r.len;
  }
  return n;
}

// This machine's slug counts only when a listed machine has it.
std::string listed(const std::vector<account::Machine>& machines, const std::string& slug) {
  for (auto& m : machines)
    if (!slug.empty() && m.slug == slug) return slug;
  // The empty result sends isHere to its comparison by host.
  return {};
}

// Starting at from 1, {"pi", "Kitchen", "Pi"} gives "Kitchen Pi"; a start past the last word gives
// "".
std::string joined(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

}  // namespace

std::string hostOf(const account::Machine& m) {
  return m.hostname.empty() ? m.name : m.hostname;
}

// Without a slug several machines can match, since two may share a host; renameTarget has to deal
// with that.
bool isHere(const std::string& slug, const account::Machine& m, const std::string& thisName) {
  return slug.empty() ? hostOf(m) == thisName : m.slug == slug;
}

std::string hereSlug() {
  // A share that does not answer still has the link it was given on record.
  const state::Found found = state::Look();
  if (found.presence == state::Presence::None) return {};
  const state::Agent* share = &found.agent;
  nlohmann::json v;
  // A failed call, an unreadable reply or one without a hostname falls through to the link on
  // record. A reply with a hostname is final, even when its slug is empty.
  if (found.presence == state::Presence::Answering && api(*share, base::wire::routes::version, &v))
    if (auto version =
            base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(v);
        version && !version->hostname.empty())
      return version->slug;
  return account::SlugOf(share->link);
}

std::string renderMachines(const std::vector<account::Machine>& machines, std::string here,
                           const std::string& thisName, const std::string& control, int64_t nowMs,
                           const Palette& c) {
  if (machines.empty())
    return fmt::format("  {}no machines yet \u2014 run {}qv{} on one{}\n", c.dim, c.reset, c.dim,
                       c.reset);
  here = listed(machines, here);
  struct Row {
    std::string plain, coloured;
  };
  std::vector<Row> rows;
  // The widest label must be known before the first line is written, hence two passes. It is
  // measured on the plain text, because colour codes add bytes but no cells.
  size_t width = 0;
  for (auto& m : machines) {
    std::string name = printable(m.name), host = printable(hostOf(m));
    Row r{name, std::string(c.bold) + name + c.reset};
    if (m.renamed && host != name) {
      r.plain += "  (" + host + ")";
      r.coloured += std::string("  ") + c.dim + "(" + host + ")" + c.reset;
    }
    width = std::max(width, cells(r.plain));
    rows.push_back(r);
  }
  std::string out;
  for (size_t i = 0; i < machines.size(); ++i) {
    const auto& m = machines[i];
    std::string mark = isHere(here, m, thisName) ? std::string(c.cyan) + "*" + c.reset : " ";
    // Cannot go below zero, since width is the maximum of these same counts.
    std::string pad(width - cells(rows[i].plain), ' ');
    out += fmt::format("  {} {}{}  {}/m/{}\n", mark, rows[i].coloured, pad, printable(control),
                       printable(m.slug));
    // Four spaces, the width and two more put the address in the same column as the page link
    // above.
    out += fmt::format("    {}  {}{}  {}{}\n", std::string(width, ' '), c.dim, printable(m.url),
                       ago(m.seen, nowMs), c.reset);
  }
  return out;
}

std::variant<RenameTarget, std::string> renameTarget(const std::vector<account::Machine>& machines,
                                                     std::string here, const std::string& thisName,
                                                     const std::vector<std::string>& words,
                                                     bool reset) {
  // A single word without --reset is always a new name: "rename pi" names this machine pi, even if
  // another has that slug.
  if (words.size() >= 2 || (words.size() == 1 && reset)) {
    for (auto& m : machines)
      if (m.slug == words[0]) return RenameTarget{reset ? "" : joined(words, 1), m};
    // Without --reset an unknown first word is simply part of the name, as in "my box", so only a
    // reset fails here.
    if (reset)
      return fmt::format("no machine {} on your account \u2014 qv machines lists them",
                         printable(words[0]));
  }
  std::string name = joined(words, 0);
  if (!reset && base::is_blank(name))
    return std::string("qv rename <name> \u2014 or qv rename --reset for the hostname");
  if (reset) name.clear();
  here = listed(machines, here);
  std::vector<const account::Machine*> candidates;
  for (auto& m : machines)
    if (isHere(here, m, thisName)) candidates.push_back(&m);
  // The machine is copied into the result, so the target does not depend on the caller's list.
  if (candidates.size() == 1) return RenameTarget{name, *candidates[0]};
  if (candidates.empty())
    return fmt::format(
        "this machine ({}) is not on your account yet \u2014 run qv here, then qv rename",
        thisName);
  std::string slugs;
  for (auto* m : candidates) slugs += (slugs.empty() ? "" : ", ") + printable(m->slug);
  return fmt::format(
      "more than one machine on your account is called {} \u2014 qv rename <slug> <name>, with one "
      "of: {}",
      thisName, slugs);
}

}  // namespace qv::cli
