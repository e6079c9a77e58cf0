#include "qv/cli/verbs.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace qv::cli {

namespace {

FlagSpec withSkill(FlagSpec flags) {
  flags.emplace("--skill", false);
  return flags;
}

// The families' rows in one table, each family in its folder's order.
const std::vector<Verb>& verbs() {
  static const std::vector<Verb> t = [] {
    std::vector<Verb> all;
    for (std::span<const Verb> family :
         {shareVerbs(), sessionsVerbs(), accountVerbs(), reachVerbs(), machineVerbs(),
          agentsVerbs(), docVerbs(), orchVerbs(), workerVerbs(), taskVerbs()})
      all.insert(all.end(), family.begin(), family.end());
    return all;
  }();
  return t;
}

}  // namespace

std::span<const Verb> verbTable() {
  return verbs();
}

const Verb* lookupVerb(std::string_view name) {
  for (const Verb& v : verbs())
    if (v.name == name) return &v;
  return nullptr;
}

const Verb& noVerb() {
  static const Verb v{.name = "", .run = startCommand, .flags = withSkill(startFlags())};
  return v;
}

FlagSpec flagsOf(const std::vector<SubVerb>& subs) {
  FlagSpec t;
  for (const SubVerb& sub : subs) t.insert(sub.flags.begin(), sub.flags.end());
  return t;
}

const SubVerb* subVerbRow(const Verb& verb, const Args& args, size_t at) {
  if (verb.subs.empty()) return nullptr;
  // The first word after the verb that is neither a flag nor the value of
  // one (a value flag of any sub-verb, or of the command line's).
  size_t i = at == std::string::npos ? 0 : at + 1;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("-") || word == "-") break;
    if (word.find('=') != std::string::npos) continue;
    bool takesValue = isValueFlag(word);
    for (const SubVerb& sub : verb.subs)
      if (auto f = sub.flags.find(word); f != sub.flags.end() && f->second) takesValue = true;
    if (takesValue) ++i;
  }
  if (i >= args.size()) return nullptr;
  for (const SubVerb& sub : verb.subs)
    if (sub.name == args[i]) return &sub;
  return nullptr;
}

std::string checkVerbFlags(const Verb& verb, const Args& args, size_t at) {
  if (verb.ownWords) return {};
  Args rest;
  rest.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (i != at) rest.push_back(args[i]);
  const SubVerb* sub = subVerbRow(verb, args, at);
  return checkFlags(rest, sub ? sub->flags : verb.flags, sub ? &sub->hints : nullptr, verb.json);
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearestWord(std::string_view word, std::span<const std::string_view> names) {
  // Long words would cost much and are no typing slip.
  if (word.empty() || word.size() > 32) return {};
  const std::string typed = base::ascii_lower(word);
  // One slip in a short word, two in a longer one; never most of the word.
  const size_t allowed = typed.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = allowed + 1;
  for (std::string_view name : names) {
    size_t d = editDistance(typed, name);
    if (d < bestDistance && d < name.size()) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

std::string nearestVerb(std::string_view word) {
  std::vector<std::string_view> names;
  for (const Verb& v : verbs())
    if (!v.name.starts_with("__")) names.push_back(v.name);
  return nearestWord(word, names);
}

}  // namespace qv::cli
