/*
 * Turns the text of a captured screen into a prompt with its answers and the keys that choose
 * them. ParseScreen cuts the text into lines with screenLines, then tries parseNumbered, parseMenu
 * and parseYN in that order; the first that returns a value wins. The first two look for a cursor
 * marker from the bottom of the screen up, collect the rows around it and only then read the
 * header above them. All three end in finish, which needs the kind and options settled. The
 * compiled patterns are the only state the functions share.
 */
#include "qv/watch/prompts.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "base/agents/kinds.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/runes.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace runes = base::runes;

namespace {

// Compiled once; RE2 objects are safe to share between threads.
struct Patterns {
  // Groups: indentation, marker with its blanks, number, label. Two digits at most keep the number
  // below 100, and the blank required after the dot keeps "1.5" from reading as an option.
  RE2 option{R"(^(\s*)([❯›▶●>]\s*)?(\d{1,2})\.\s+(\S.*?)\s*$)"};
  // Without the ">" that the option pattern accepts: such a row parses as marked but cannot anchor
  // a prompt.
  RE2 cursor{R"(^\s*[❯›▶●])"};
  // Case matters here: "(y)" is a hint, "(M)" stays part of the label.
  RE2 keyHint{R"(\s*\((esc|[a-z])\)$)"};
  RE2 footer{
      R"((?i)esc to (cancel|interrupt|exit)|enter to (select|confirm)|to navigate|press enter|ctrl\+g to edit|tab to amend)"};
  RE2 yesNo{R"((?i)(\[y/n\]|\(y/n\)|\[yes/no\]|\(yes/no\))\s*[:?]?\s*$)"};
  // Only "other" is tied to the start of the text; the remaining phrases count anywhere in it.
  RE2 freeText{
      R"((?i)type something|tell (claude|codex|gemini)|what to (do|change)|suggest changes|^other\b)"};
  RE2 checkBox{R"(^[☐☒☑✔✓□■]\s*)"};
  RE2 permission{
      R"((?i)^(do you want|would you like to (run|make|apply|allow)|allow |approve|apply this|proceed\?))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// An unmatched group has a null pointer and size 0, which makes a valid empty view.
std::string_view view(const re2::StringPiece& p) {
  return {p.data(), p.size()};
}

// Searches the text; groups[0] is the whole match, then the pattern's groups
// (an unmatched group is empty).
bool find(const RE2& re, std::string_view text, std::span<std::string_view> groups = {}) {
  // Room for the whole match and four groups, as many as the option pattern has. A pattern read
  // with more groups needs a larger array here.
  std::array<re2::StringPiece, 5> sub;
  size_t n = std::min(groups.size(), sub.size());
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                sub.data(), static_cast<int>(n))) {
    return false;
  }
  // The groups point into the searched text, so they are valid only as long as it is neither
  // changed nor freed.
  for (size_t i = 0; i < n; ++i) groups[i] = view(sub[i]);
  return true;
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Strings rather than chars, because the drawn characters take three bytes each in UTF-8.
constexpr std::string_view kRuleChars[] = {"-", "=", "─", "━", "┄", "┈", "╌", "╍", "═", "▁", "▔"};
constexpr std::string_view kDashed[] = {"╌", "╍", "┄", "┈"};

bool isRuleChar(std::string_view ch) {
  return std::find(std::begin(kRuleChars), std::end(kRuleChars), ch) != std::end(kRuleChars);
}

// Counts characters, not bytes, and the ellipsis is one of them: 121 characters at a limit of 120
// become 119 and "…". The limit must be at least 1, since limit - 1 is unsigned.
std::string shorten(std::string_view text, size_t limit) {
  if (runes::count(text) <= limit) return std::string(text);
  std::string out(runes::prefix(text, limit - 1));
  out += "…";
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// One line of a numbered list.
struct OptionLine {
  size_t column = 0;  // characters before the number: indentation and marker
  bool marked = false;
  int number = 0;
  std::string_view label;
};

std::optional<OptionLine> optionLine(std::string_view line) {
  std::array<std::string_view, 5> g;
  if (!find(patterns().option, line, g)) return std::nullopt;
  OptionLine o;
  // Characters, not bytes, so that the marked row lines up with the others: "❯ 1. Yes" gives 0 + 2
  // and "  2. No" gives 2 + 0.
  o.column = runes::count(g[1]) + runes::count(g[2]);
  o.marked = !g[2].empty();
  for (char c : g[3]) o.number = o.number * 10 + (c - '0');
  o.label = g[4];
  return o;
}

struct RawOption {
  int number = 0;
  std::string label;
  std::vector<std::string> more;
  size_t line = 0;
};

// The NUL after each option keeps the borders: "ab", "c" and "a", "bc" would otherwise give the
// same text.
std::string choices(const std::vector<Option>& options) {
  std::string out;
  for (const auto& o : options) {
    out += squeeze({o.Label, o.Description});
    out += '\0';
  }
  return out;
}

// An option's label and description as one text: what an agent wraps onto
// further lines at a narrow width reads as the same text as one wide line.
std::string wholeText(const Option& o) {
  return o.Description.empty() ? o.Label : o.Label + " " + o.Description;
}

// Hashes the kind, title, question, the caller's extra text and the options' words, with a NUL
// after each. The keys stay out, so one screen read for two agents that take different keys gives
// the same digits.
std::string fingerprint(const Parsed& p, std::string_view extra) {
  std::string in;
  for (std::string_view part :
       {std::string_view(p.Kind), std::string_view(p.Title), std::string_view(p.Question), extra}) {
    in += part;
    in += '\0';
  }
  for (const auto& o : p.Options) {
    in += wholeText(o);
    in += '\0';
  }
  return base::hex_encode(base::sha256(in).substr(0, 12));
}

// Testing for empty is enough: screenLines trims line ends, so a row of blanks arrives here as an
// empty string.
bool textLine(std::string_view line) {
  return !line.empty() && !isRule(line);
}

// At most one text line among these.
bool onlyQuestion(std::span<const std::string> lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& l) { return textLine(l); }) <= 1;
}

struct Header {
  std::string title, question, detail, body;
};

bool beginsWith(std::string_view line, std::string_view mark) {
  return runes::trim(line).starts_with(mark);
}

// A line of text beside a box's left side only ("│ Bash command").
bool gutterLine(std::string_view line) {
  return beginsWith(line, "│") || beginsWith(line, "┃");
}

// Where the header of a question without a bounding rule begins, given the
// start s of the question's paragraph. A question inside a box ("╭" above,
// no "╰" between) takes the box's text above it; one under a block of
// lines drawn beside a box's left side takes that block: that is where the
// agents show what they ask about (the command, the file).
size_t boxedStart(const std::vector<std::string>& lines, size_t s, size_t F) {
  // The loops below test before they decrement, so they visit s - 1 down to lowest and do nothing
  // when s is already at or above that row.
  const size_t lowest = F > 60 ? F - 60 : 0;
  for (size_t i = s; i-- > lowest;) {
    // A bottom corner met first belongs to a box that was closed before the question, so its text
    // is not the question's.
    if (beginsWith(lines[i], "╰")) break;
    if (beginsWith(lines[i], "╭")) return i + 1;
  }
  // Blank rows are passed over but do not move top, so the block starts at its highest row with a
  // side, not at a gap above it.
  std::optional<size_t> top;
  for (size_t i = s; i-- > lowest;) {
    if (lines[i].empty()) continue;
    if (!gutterLine(lines[i])) break;
    top = i;
  }
  return top.value_or(s);
}

// Whether `line` goes on with the sentence that `above`, the row right over
// it, began: an agent that wraps its own text at a narrow width breaks a
// sentence where it runs out of columns, and the rest starts in lower case.
bool continuesSentence(std::string_view above, std::string_view line) {
  // Rows of one wrapped paragraph share their indentation; a differing one marks a separate item,
  // such as an indented file name.
  if (runes::indentation(above) != runes::indentation(line)) return false;
  std::string_view a = trimGutter(above), t = trimGutter(line);
  if (a.empty() || t.empty() || std::string_view(".?!:").find(a.back()) != std::string_view::npos)
    return false;
  // The cast matters: isupper is undefined for a negative char, which the bytes of a multi-byte
  // character can be. A line that starts with a digit passes as a continuation.
  if (std::isupper(static_cast<unsigned char>(t.front()))) return false;
  // A check box line is a title of its own, not half of a sentence.
  return !find(patterns().checkBox, a) && !find(patterns().checkBox, t);
}

// The text above the first option line F of a numbered prompt.
Header header(const std::vector<std::string>& lines, size_t F) {
  std::optional<size_t> bound;
  int rules = 0;
  // Climbs at most 60 lines for the rule that bounds the header. A rule with just the question
  // under it is not enough, as the title may stand above it, so the search goes on to the next
  // rule. If there is none, the highest rule found stays the bound.
  for (size_t back = 1; back <= 60 && back <= F; ++back) {
    size_t i = F - back;
    if (!isHardRule(lines[i])) continue;
    ++rules;
    std::span<const std::string> between(lines.begin() + i + 1, lines.begin() + F);
    bool text = std::any_of(between.begin(), between.end(),
                            [](const std::string& l) { return textLine(l); });
    bound = i;
    if (text && (rules > 1 || !onlyQuestion(between))) break;
  }

  size_t start = F;
  if (bound) {
    start = *bound + 1;
  } else {
    // Signed, so that the walk over blank lines can go down to -1 when nothing stands above the
    // options.
    long j = static_cast<long>(F) - 1;
    while (j >= 0 && lines[j].empty()) --j;
    if (j >= 0) {
      // With no rule, the nearest line ending in "?" among the 12 above the options is taken, else
      // the last text line. From there the start moves up to the top of that paragraph.
      long lowest = std::max(0L, static_cast<long>(F) - 12);
      long s = j;
      for (long i = j; i >= lowest; --i) {
        if (runes::trim(lines[i]).ends_with("?")) {
          s = i;
          break;
        }
      }
      while (s > 0 && textLine(lines[s - 1])) --s;
      start = boxedStart(lines, static_cast<size_t>(s), F);
    }
  }

  std::vector<size_t> head;  // indices of the header's lines
  for (size_t i = start; i < F; ++i) {
    if (textLine(lines[i])) head.push_back(i);
  }
  Header h;
  if (head.empty()) return h;

  // Leaving out sides and white space makes the body the same however wide the screen was when the
  // agent wrapped it.
  for (size_t i : head) h.body += squeeze({std::string(trimGutter(lines[i]))});
  // The lowest header line that ends in "?" is the question; without one, the last header line
  // stands in.
  size_t q = head.size() - 1;
  for (size_t i = head.size(); i-- > 0;) {
    if (runes::trim(lines[head[i]]).ends_with("?")) {
      q = i;
      break;
    }
  }
  // The question is its whole paragraph, however the agent wrapped it.
  size_t first = q;
  // Neighbours in head may be apart on the screen; only rows directly below one another can be one
  // sentence, so a blank row or a rule ends it.
  while (first > 0 && head[first - 1] + 1 == head[first] &&
         continuesSentence(lines[head[first - 1]], lines[head[first]])) {
    --first;
  }
  h.question = runes::trim(lines[head[first]]);
  for (size_t i = first + 1; i <= q; ++i) {
    h.question += ' ';
    h.question += trimGutter(lines[head[i]]);
  }
  std::optional<size_t> titleLine;
  // Only a header under a rule has a title line of its own, and only when the question does not
  // begin on its first line. Otherwise the title repeats the question.
  if (bound && first != 0) {
    std::string_view t = runes::trim(lines[head[0]]);
    std::array<std::string_view, 1> g;
    // The pattern is anchored at the start, so the match is a prefix and its size is what to cut:
    // "☐ Database" becomes "Database".
    if (find(patterns().checkBox, t, g)) t.remove_prefix(g[0].size());
    if (!t.empty()) {
      h.title = t;
      titleLine = 0;
    }
  }
  if (h.title.empty()) h.title = h.question;
  std::vector<std::string> detail;
  for (size_t i = 0; i < head.size(); ++i) {
    // An empty titleLine compares unequal to any index, so without a title line only the
    // question's rows are left out.
    if ((i >= first && i <= q) || titleLine == i) continue;
    detail.emplace_back(trimGutter(lines[head[i]]));
  }
  h.detail = join(detail, "\n");
  return h;
}

// The order decides. A plan may also ask "Would you like to proceed?" and offer "Yes", so its
// phrases are tested first. Permission comes before the labels, and "Yes" as the first label means
// a confirmation only when no label starts with "Type something".
std::string classify(const Parsed& p) {
  // Read before finish shortens the texts, so a phrase beyond the length limits still counts.
  std::string all = p.Title + "\n" + p.Question + "\n" + p.Detail;
  if (has(all, "Ready to code") || has(all, "written up a plan") ||
      has(p.Detail, "Here is Claude's plan")) {
    return "plan";
  }
  if (find(patterns().permission, p.Question) || has(p.Question, "Allow execution") ||
      has(p.Question, "run the following command")) {
    return "permission";
  }
  for (const auto& o : p.Options) {
    if (o.Label.starts_with("Type something")) return "question";
  }
  if (!p.Options.empty() && p.Options.front().Label.starts_with("Yes")) return "confirm";
  return "question";
}

// Shortens first, so the fingerprint covers the title and question as they are stored. The body is
// left whole, because Same compares the ends of bodies.
void finish(Parsed& p, std::string_view extra) {
  p.Title = shorten(p.Title, 120);
  p.Question = shorten(p.Question, 500);
  p.Detail = shorten(p.Detail, 4000);
  p.Fingerprint = fingerprint(p, extra);
  p.Choices = choices(p.Options);
}

// The keys that choose a numbered row. tmux types "10" as the keys 1 and 0,
// which would choose the first row, so rows past 9 are walked to from the
// marked one and taken with Enter.
std::vector<std::string> numberKeys(int number, int cursor) {
  // For row 10 with the marker on row 8 the keys are Down, Down, Enter; when the marker is already
  // on row 10, Enter alone.
  if (number <= 9) return {std::to_string(number)};
  std::vector<std::string> keys;
  for (int i = cursor; i < number; ++i) keys.push_back("Down");
  for (int i = cursor; i > number; --i) keys.push_back("Up");
  keys.push_back("Enter");
  return keys;
}

// Works outward from the marked row: up to the first option, down over all of them, then a look at
// what follows, and the header last. Returns nothing as soon as the block does not look like a
// live prompt.
std::optional<Parsed> parseNumbered(const std::vector<std::string>& lines, std::string_view agent) {
  const size_t n = lines.size();
  std::optional<size_t> anchor;
  size_t B = 0;
  for (size_t back = 1; back <= 60 && back <= n; ++back) {
    size_t i = n - back;
    auto o = optionLine(lines[i]);
    // The second test is what refuses ">", which optionLine also reports as marked.
    if (o && o->marked && find(patterns().cursor, lines[i])) {
      anchor = i;
      B = o->column;
      break;
    }
  }
  if (!anchor) return std::nullopt;

  // Numbers must stand in the same column as the marked row's, so a numbered list nested inside an
  // option's text is not taken for further options.
  auto option = [&](size_t i) -> std::optional<OptionLine> {
    auto o = optionLine(lines[i]);
    if (o && o->column == B) return o;
    return std::nullopt;
  };
  auto continues = [&](size_t i) { return textLine(lines[i]) && runes::indentation(lines[i]) > B; };

  size_t F = *anchor;
  // F moves only to option rows. Indented text met on the way is a continuation only if another
  // option stands above it; otherwise it stays in the header.
  for (size_t i = *anchor; i-- > 0;) {
    if (option(i)) {
      F = i;
    } else if (!continues(i)) {
      break;
    }
  }

  std::vector<RawOption> raws;
  size_t K = F;
  for (size_t i = F; i < n; ++i) {
    if (auto o = option(i)) {
      raws.push_back({o->number, std::string(o->label), {}, i});
      K = i;
    } else if (continues(i)) {
      // There is an entry to add to: F is an option row itself, so the first pass has pushed one.
      raws.back().more.emplace_back(runes::trim(lines[i]));
      K = i;
    } else if (isRule(lines[i]) && i + 1 < n && option(i + 1)) {
      continue;
    } else {
      break;
    }
  }
  if (raws.size() < 2) return std::nullopt;
  for (size_t i = 0; i < raws.size(); ++i) {
    // The numbers must run 1, 2, 3 without a gap. A list that starts at 2 or skips one is left to
    // parseMenu.
    if (raws[i].number != static_cast<int>(i) + 1) return std::nullopt;
  }

  // The next text under the options must be a key footer, a line indented past the number column
  // or the bottom of a box. Any other line means that output went on after the list, so nobody is
  // being asked.
  if (K + 1 < n) {
    size_t j = K + 1;
    while (j < n && lines[j].empty()) ++j;
    if (j < n) {
      std::string_view l = lines[j];
      std::string_view t = runes::trim(l);
      bool closing = find(patterns().footer, l) || runes::indentation(l) > B ||
                     (t.size() > 2 && t.starts_with("╰"));
      if (!closing) return std::nullopt;
    }
  }

  Parsed p;
  Header h = header(lines, F);
  p.Title = std::move(h.title);
  p.Question = std::move(h.question);
  p.Detail = std::move(h.detail);
  p.Body = std::move(h.body);

  const int cursorNumber = optionLine(lines[*anchor])->number;
  for (auto& raw : raws) {
    Option o;
    o.Label = raw.label;
    o.Keys = numberKeys(raw.number, cursorNumber);
    // The hint ends the option's whole text: on its last continuation line
    // when the agent wrapped the option.
    std::string& last = raw.more.empty() ? o.Label : raw.more.back();
    std::array<std::string_view, 2> g;
    if (find(patterns().keyHint, last, g)) {
      // Copied before the next line rewrites the string that g points into.
      std::string hint(g[1]);
      last = std::string(runes::trim(std::string_view(last).substr(0, g[0].data() - last.data())));
      // Dropping the emptied line keeps join from ending the description with a stray space. After
      // this, last must not be used.
      if (last.empty() && &last != &o.Label) raw.more.pop_back();
      // An unknown agent, or one without hintKeys, keeps the keys from numberKeys; the hint is
      // still cut from the text.
      if (const auto* k = base::agents::byId(agent); k && k->hintKeys)
        o.Keys = {hint == "esc" ? "Escape" : hint};
    }
    o.Description = join(raw.more, " ");
    // The joined text is tried too, because a wrap can split a phrase: "No, and tell" on one row,
    // "Claude what to do" on the next.
    o.Input = find(patterns().freeText, o.Label) ||
              (!o.Description.empty() && find(patterns().freeText, o.Label + " " + o.Description));
    p.AllowText = p.AllowText || o.Input;
    p.Options.push_back(std::move(o));
  }

  p.Kind = classify(p);
  if (p.Kind == "permission") {
    // A permission's further lines are taken as the wrapped rest of its label. This has to wait
    // until the kind is known, since in a question they are descriptions.
    for (auto& o : p.Options) {
      if (o.Description.empty()) continue;
      o.Label += " " + o.Description;
      o.Description.clear();
    }
  }
  finish(p, "");
  return p;
}

// Reads a list without usable numbers: one marked row and its neighbours in the same text column,
// with a key footer close below.
std::optional<Parsed> parseMenu(const std::vector<std::string>& lines) {
  const size_t n = lines.size();
  std::optional<size_t> cursor;
  for (size_t back = 1; back <= 30 && back <= n; ++back) {
    if (find(patterns().cursor, lines[n - back])) {
      cursor = n - back;
      break;
    }
  }
  if (!cursor) return std::nullopt;
  const size_t k = *cursor;

  std::string_view rest = runes::trim_left(lines[k]);
  rest.remove_prefix(runes::decode(rest).len);  // the marker
  const std::string selected(runes::trim(rest));
  // The column where the marked row's text begins. "❯ Opus" gives 0 + 1 + 1 = 2, so the other rows
  // must be indented by 2.
  const size_t column = runes::indentation(lines[k]) + 1 + runes::indentation(rest);

  auto item = [&](size_t i) {
    return textLine(lines[i]) && !find(patterns().cursor, lines[i]) &&
           runes::indentation(lines[i]) == column;
  };
  size_t c = k, g = k;
  while (c > 0 && item(c - 1)) --c;
  while (g + 1 < n && item(g + 1)) ++g;
  if (g == c) return std::nullopt;
  bool footer = false;
  // The footer, within three lines of the last row, is what tells a menu from plain output, where
  // "●" may start an ordinary line.
  for (size_t i = g + 1; i <= g + 3 && i < n; ++i) {
    if (!lines[i].empty() && find(patterns().footer, lines[i])) footer = true;
  }
  if (!footer) return std::nullopt;

  Parsed p;
  p.Kind = "confirm";
  for (size_t i = c; i <= g; ++i) {
    Option o;
    o.Label = i == k ? selected : std::string(runes::trim(lines[i]));
    // At most one of the two loops runs for a row, as the distance is counted from the marked row
    // k; that row itself needs only Enter.
    for (size_t s = i; s < k; ++s) o.Keys.push_back("Up");
    for (size_t s = k; s < i; ++s) o.Keys.push_back("Down");
    o.Keys.push_back("Enter");
    p.Options.push_back(std::move(o));
  }

  std::vector<std::string> head;
  // Takes up to eight lines, nearest first, hence the reversal below.
  for (size_t i = c; i-- > 0 && head.size() < 8;) {
    if (isHardRule(lines[i])) break;
    if (lines[i].empty()) continue;
    head.emplace_back(runes::trim(lines[i]));
  }
  std::reverse(head.begin(), head.end());
  if (!head.empty()) {
    p.Title = head.front();
    p.Question = head.back();
    // The topmost line with a "?" anywhere in it replaces the last line as the question.
    for (const auto& l : head) {
      if (has(l, "?")) {
        p.Question = l;
        break;
      }
    }
  }
  p.Detail = join(head, "\n");
  p.Body = squeeze(head);
  // The keys are counted from the marked row, so its place goes into the fingerprint: a reading
  // made before the cursor moved has keys that no longer fit.
  finish(p, std::to_string(k - c));
  return p;
}

std::optional<Parsed> parseYN(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string_view t = runes::trim(lines.back());
  std::array<std::string_view, 2> g;
  if (!find(patterns().yesNo, t, g)) return std::nullopt;
  // Lowered in a copy, since prompts show their default in upper case, as in "[y/N]"; the title
  // keeps the original spelling.
  std::string hint(g[1]);
  std::transform(hint.begin(), hint.end(), hint.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const bool long_form = has(hint, "yes");
  Parsed p;
  p.Kind = "confirm";
  p.Title = std::string(t);
  p.Question = std::string(t);
  p.Options = {{"Yes", "", {long_form ? "yes" : "y", "Enter"}, false},
               {"No", "", {long_form ? "no" : "n", "Enter"}, false}};
  p.Body = squeeze({std::string(t)});
  finish(p, "");
  return p;
}

}  // namespace

void to_json(nlohmann::json& j, const Option& o) {
  j = base::records::write<nlohmann::json>(o);
}

void from_json(const nlohmann::json& j, Option& o) {
  // Loose: a value of another type reads as its default, a key that is not a
  // text is left out.
  o = base::records::read<Option>(j).value_or(Option{});
}

std::vector<std::string> screenLines(std::string_view screen) {
  std::string text = runes::sanitize(screen);
  // Must come before the split, or the "\r" would stand between a box's right side and the end of
  // the line.
  std::erase(text, '\r');
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = runes::trim_right(rest.substr(0, nl));
    std::string_view inner = runes::trim_left(line);
    // Each "│" is three bytes, so more than 6 means something lies between the two. Only the right
    // end is trimmed inside, because the columns of options are counted from the bar.
    if (inner.size() > 6 && inner.starts_with("│") && inner.ends_with("│")) {
      line = runes::trim_right(inner.substr(3, inner.size() - 6));
    }
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string squeeze(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    std::string_view s = t;
    while (!s.empty()) {
      auto r = runes::decode(s);
      // A byte that does not decode is kept, so only real white space disappears.
      if (!r.valid || !runes::is_space(r.cp)) out.append(s.substr(0, r.len));
      s.remove_prefix(r.len);
    }
  }
  return out;
}

bool isRule(std::string_view line) {
  std::string_view t = runes::trim(line);
  if (runes::count(t) < 8) return false;
  while (!t.empty()) {
    size_t len = runes::decode(t).len;
    if (!isRuleChar(t.substr(0, len))) return false;
    t.remove_prefix(len);
  }
  return true;
}

bool isHardRule(std::string_view line) {
  if (!isRule(line)) return false;
  for (auto d : kDashed) {
    if (has(line, d)) return false;
  }
  return true;
}

std::string_view trimGutter(std::string_view line) {
  std::string_view t = runes::trim(line);
  // The ASCII bar counts only with a blank after it. One side is removed at most: "| a | b" gives
  // "a | b".
  for (std::string_view side : {"│ ", "┃ ", "| ", "│", "┃"}) {
    if (t.starts_with(side)) {
      t.remove_prefix(side.size());
      return runes::trim(t);
    }
  }
  return t;
}

// The order matters: numbered rows above a footer would also pass as a menu, with the numbers left
// in their labels.
std::optional<Parsed> ParseScreen(std::string_view screen, std::string_view agent) {
  auto lines = screenLines(screen);
  if (auto p = parseNumbered(lines, agent)) return p;
  if (auto p = parseMenu(lines)) return p;
  return parseYN(lines);
}

bool Same(const Parsed* a, const Parsed* b) {
  if (!a || !b) return false;
  if (a->Kind != b->Kind || a->Choices != b->Choices) return false;
  if (a->Body == b->Body) return true;
  // Different bodies of equal size cannot end one another, so it does not matter which of them is
  // called the shorter then.
  const std::string& shorter = a->Body.size() < b->Body.size() ? a->Body : b->Body;
  const std::string& longer = a->Body.size() < b->Body.size() ? b->Body : a->Body;
  return shorter.size() >= 16 && longer.ends_with(shorter);
}

std::string Quoted(const Parsed& p) {
  constexpr size_t kMost = 200;
  std::string q(base::runes::trim(p.Question.empty() ? p.Title : p.Question));
  std::string detail;
  // The bound includes the size itself, so the last line is read without a line feed after it;
  // from then becomes size + 1 and the loop ends.
  for (size_t from = 0; from <= p.Detail.size();) {
    size_t nl = std::min(p.Detail.find('\n', from), p.Detail.size());
    std::string_view line = base::runes::trim(std::string_view(p.Detail).substr(from, nl - from));
    from = nl + 1;
    // A menu's detail repeats its question, which would otherwise be quoted twice.
    if (line.empty() || line == q) continue;
    if (!detail.empty()) detail += " \u00b7 ";
    detail += line;
  }
  if (!detail.empty()) q = q.empty() ? detail : q + " \u2014 " + detail;
  if (base::runes::count(q) > kMost) q = std::string(base::runes::prefix(q, kMost - 1)) + "\u2026";
  return q;
}

}  // namespace qv::watch
