/*
 * Turns the text git prints into records without running git itself. ParseStatus cuts
 * NUL-separated status entries and picks a layout by their first character. ParseDiff walks a
 * unified diff line by line and hands its state to DiffParser, which holds the open file and hunk
 * until the next header or the end closes them. AddedFile builds the same kind of record straight
 * from a file's text. Malformed input gives zeros, empty strings or skipped entries, not an error.
 */
#include <charconv>
#include <string>

#include "base/runes.h"
#include "qv/gitview/gitview.h"
#include "qv/gitview/wire.h"

namespace qv::gitview {

namespace {

// The whole view must be a number: "12x", empty text and a value too big for int64_t all give 0,
// which callers can't tell from a real zero.
int64_t number(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Splits at single spaces into at most n fields; the last takes the rest.
std::vector<std::string_view> fields(std::string_view s, size_t n) {
  // The views point into the caller's text, which must outlive them. With n = 3, "a b c d" gives
  // "a", "b" and "c d", so a path in the last field keeps its spaces.
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) break;
    out.push_back(s.substr(0, sp));
    s = s.substr(sp + 1);
  }
  out.push_back(s);
  return out;
}

// Splits at runs of white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') i++;
    // Trailing blanks leave i equal to b, so no empty word is added and callers may read a word's
    // first character.
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// A dot means unchanged on that side and leaves the field empty: "R." sets Staged to "R" and
// nothing else.
void letters(StatusFile& f, std::string_view xy) {
  if (xy.size() != 2) return;
  if (xy[0] != '.') f.Staged = std::string(1, xy[0]);
  if (xy[1] != '.') f.Unstaged = std::string(1, xy[1]);
}

std::string_view stripPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

}  // namespace

nlohmann::ordered_json toJSON(const StatusFile& f) {
  return base::records::write(f);
}

nlohmann::ordered_json toJSON(const DiffFile& f) {
  return base::records::write(f);
}

RepoStatus ParseStatus(std::string_view out) {
  RepoStatus s;
  std::vector<std::string_view> entries;
  for (size_t i = 0; i < out.size();) {
    size_t nul = out.find('\0', i);
    // A last entry without its closing NUL is still taken.
    if (nul == std::string_view::npos) nul = out.size();
    if (nul > i) entries.push_back(out.substr(i, nul - i));
    i = nul + 1;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view e = entries[i];
    // Checked before an entry is parsed, so exactly 500 files don't count as truncated; it takes
    // one more entry. Header entries pass even when the list is full.
    if (s.Files.size() >= kStatusPaths && !e.starts_with("#")) {
      s.Truncated = true;
      break;
    }
    if (e.starts_with("#")) {
      auto w = words(e);
      if (w.size() < 3) continue;
      if (w[1] == "branch.oid") {
        // Before the first commit git prints "(initial)" here, and Head stays empty.
        if (w[2] != "(initial)" && w[2].size() >= 7) s.Head = std::string(w[2].substr(0, 7));
      } else if (w[1] == "branch.head") {
        s.Branch = std::string(w[2]);
        s.Detached = w[2] == "(detached)";
      } else if (w[1] == "branch.upstream") {
        s.Upstream = std::string(w[2]);
      } else if (w[1] == "branch.ab" && w.size() >= 4) {
        // The signs come off first because from_chars refuses a leading plus and a kept minus
        // would make Behind negative: "+2 -3" gives 2 and 3.
        std::string_view a = w[2], b = w[3];
        if (a.starts_with("+")) a.remove_prefix(1);
        if (b.starts_with("-")) b.remove_prefix(1);
        s.Ahead = number(a);
        s.Behind = number(b);
      }
      continue;
    }
    StatusFile f;
    if (e.starts_with("1")) {
      auto fs = fields(e, 9);
      if (fs.size() != 9) continue;
      f.Path = std::string(fs[8]);
      letters(f, fs[1]);
    } else if (e.starts_with("2")) {
      // A rename entry has one more field than a plain one, the score such as R100, so its path
      // sits at index 9.
      auto fs = fields(e, 10);
      if (fs.size() != 10) continue;
      f.Path = std::string(fs[9]);
      letters(f, fs[1]);
      // The old path is an entry of its own after this one. Stepping i past it keeps the loop from
      // reading it as a status entry.
      if (i + 1 < entries.size()) f.From = std::string(entries[++i]);
    } else if (e.starts_with("u")) {
      // Unmerged entries carry modes and hashes for three stages, which moves the path to index
      // 10.
      auto fs = fields(e, 11);
      if (fs.size() != 11) continue;
      f.Path = std::string(fs[10]);
      letters(f, fs[1]);
      f.Conflict = true;
    } else if (e.starts_with("?") && e.size() >= 3) {
      f.Path = std::string(e.substr(2));
      f.Untracked = true;
    } else {
      continue;
    }
    s.Files.push_back(std::move(f));
  }
  return s;
}

Hunk parseHunkHeader(std::string_view line) {
  Hunk h;
  h.header = std::string(line);
  std::string_view rest = stripPrefix(line, "@@ ");
  // Only the text before the closing mark is parsed, so a function name after it can't upset the
  // ranges. Without that mark the ranges stay 0 and just the header text is kept.
  size_t end = rest.find(" @@");
  if (end == std::string_view::npos) return h;
  for (auto field : words(rest.substr(0, end))) {
    char sign = field[0];
    std::string_view nums = field.substr(1);
    size_t comma = nums.find(',');
    int64_t start = number(nums.substr(0, comma));
    // git leaves out a count of 1: "-5" means start 5, count 1.
    int64_t count = comma == std::string_view::npos ? 1 : number(nums.substr(comma + 1));
    if (sign == '-') {
      h.oldStart = start;
      h.oldLines = count;
    } else if (sign == '+') {
      h.newStart = start;
      h.newLines = count;
    }
  }
  return h;
}

std::string unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string_view in = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A backslash with nothing after it is kept as it stands.
    if (c != '\\' || i + 1 >= in.size()) {
      out += c;
      continue;
    }
    char e = in[++i];
    // Tried in order: a letter escape, three octal digits for one byte, then the character itself,
    // which covers \" and \\. So \303\251 becomes the two bytes c3 a9.
    if (auto plain = base::runes::unescape(e, "abfnrtv")) {
      out += *plain;
    } else if (auto byte = base::runes::octal_byte(in.substr(i, 3))) {
      out += *byte;
      // The loop's own step takes the third digit.
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

std::string diffPath(std::string_view value, std::string_view prefix) {
  // git ends a name that holds spaces with a tab. A real tab inside a name comes quoted, so an
  // unquoted value can be cut at its first tab.
  if (value.ends_with("\t")) value.remove_suffix(1);
  if (!value.starts_with("\"")) value = value.substr(0, value.find('\t'));
  std::string p = unquote(value);
  // Empty means no file on this side; header() then leaves the path it already has.
  if (p == "/dev/null") return "";
  // Removed after unquoting, because the quotes enclose the prefix too.
  if (p.starts_with(prefix)) p.erase(0, prefix.size());
  return p;
}

std::pair<std::string, std::string> gitHeaderPaths(std::string_view rest) {
  if (rest.starts_with("\"") || rest.ends_with("\"")) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < rest.size() && tokens.size() < 2) {
      while (i < rest.size() && rest[i] == ' ') i++;
      if (i >= rest.size()) break;
      if (rest[i] == '"') {
        // A backslash skips two characters so that an escaped quote doesn't end the name. That can
        // step past the end, hence the clamp below.
        size_t j = i + 1;
        while (j < rest.size() && rest[j] != '"') j += rest[j] == '\\' ? 2 : 1;
        j = std::min(j, rest.size());
        size_t end = std::min(j + 1, rest.size());
        tokens.push_back(unquote(rest.substr(i, end - i)));
        i = end;
      } else if (tokens.size() == 1) {
        tokens.push_back(std::string(rest.substr(i)));
        i = rest.size();
      } else {
        size_t j = rest.find(' ', i);
        if (j == std::string_view::npos) j = rest.size();
        tokens.push_back(std::string(rest.substr(i, j - i)));
        i = j;
      }
    }
    while (i < rest.size() && rest[i] == ' ') i++;
    if (tokens.size() != 2 || i < rest.size()) return {};
    return {std::string(stripPrefix(tokens[0], "a/")), std::string(stripPrefix(tokens[1], "b/"))};
  }
  // Unquoted names may hold spaces, so equal names are found by halves. "a/x b/y b/x b/y" has 15
  // characters; the space at index 7 splits it into "a/x b/y" and "b/x b/y", both "x b/y" without
  // their prefixes.
  if (rest.size() >= 5 && rest.size() % 2 == 1) {
    size_t mid = rest.size() / 2;
    std::string_view a = rest.substr(0, mid), b = rest.substr(mid + 1);
    if (a.starts_with("a/") && b.starts_with("b/") && a.substr(2) == b.substr(2))
      return {std::string(a.substr(2)), std::string(b.substr(2))};
  }
  // The names differ, as in a rename, and the first " b/" is the cut. The rename lines that follow
  // in the diff overwrite both names.
  size_t at = rest.find(" b/");
  if (at == std::string_view::npos) return {};
  return {std::string(stripPrefix(rest.substr(0, at), "a/")), std::string(rest.substr(at + 3))};
}

namespace {

struct DiffParser {
  RepoDiff d;
  std::optional<DiffFile> file;
  std::optional<Hunk> hunk;
  // Stays true up to the next file header, even when hunk is empty because the line limit was hit,
  // so later lines are still counted.
  bool inHunk = false;
  int64_t oldN = 0, newN = 0;
  // Lines stored for the current file, summed over its hunks.
  size_t kept = 0;

  void closeHunk() {
    if (hunk && file) file->Hunks.push_back(std::move(*hunk));
    // A moved-from optional still holds a value, so it must be reset or the hunk would be added
    // twice.
    hunk.reset();
  }
  void closeFile() {
    // Must come first, since the hunk is moved into the file that is about to leave.
    closeHunk();
    if (!file) return;
    if (file->Status.empty()) file->Status = "modified";
    d.Files.push_back(std::move(*file));
    file.reset();
  }

  void header(std::string_view line) {
    DiffFile& f = *file;
    auto value = [&](std::string_view p) { return line.substr(p.size()); };
    if (line.starts_with("new file mode")) {
      f.Status = "added";
    } else if (line.starts_with("deleted file mode")) {
      f.Status = "deleted";
    } else if (line.starts_with("rename from ") && line.size() > 12) {
      // Rename lines carry no a/ or b/ prefix, so unquoting is enough.
      f.From = unquote(value("rename from "));
      f.Status = "renamed";
    } else if (line.starts_with("rename to ") && line.size() > 10) {
      f.Path = unquote(value("rename to "));
      f.Status = "renamed";
    } else if (line.starts_with("Binary files ")) {
      f.Binary = true;
      f.Hidden = "binary";
    } else if (line.starts_with("--- ") && line.size() > 4) {
      std::string p = diffPath(value("--- "), "a/");
      if (!p.empty() && f.Status != "renamed" && f.From.empty() && p != f.Path) f.From = p;
    } else if (line.starts_with("+++ ") && line.size() > 4) {
      std::string p = diffPath(value("+++ "), "b/");
      // For a deleted file this side is /dev/null, and the path from the "diff --git" line stays.
      if (!p.empty()) f.Path = p;
    }
  }

  void keep(Line l) {
    DiffFile& f = *file;
    if (f.Truncated) return;
    if (kept < kFileLines) {
      if (hunk) hunk->lines.push_back(std::move(l));
      kept++;
      return;
    }
    // The first line over the limit closes the open hunk with what it has; later ones return at
    // the top.
    f.Truncated = true;
    closeHunk();
  }
};

}  // namespace

RepoDiff ParseDiff(std::string_view text) {
  DiffParser p;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    // One past the end stops the loop after a last line that has no newline.
    size_t next = last ? text.size() + 1 : nl + 1;
    if (last && line.empty()) break;
    pos = next;

    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      p.closeFile();
      // The previous file is already closed here, so the list is cut only when a 501st header
      // turns up.
      if (p.d.Files.size() >= kDiffFiles) {
        p.d.Truncated = true;
        return std::move(p.d);
      }
      auto [a, b] = gitHeaderPaths(line.substr(11));
      DiffFile f;
      f.Path = b;
      if (!a.empty() && a != b) f.From = a;
      p.file = std::move(f);
      p.kept = 0;
      p.inHunk = false;
      continue;
    }
    if (!p.file) continue;
    if (line.size() >= 3 && line.starts_with("@@ ")) {
      p.closeHunk();
      Hunk h = parseHunkHeader(line);
      p.oldN = h.oldStart;
      p.newN = h.newStart;
      p.inHunk = true;
      // Past the limit the hunk isn't stored, but its lines still go through the counts below.
      if (!p.file->Truncated) p.hunk = std::move(h);
      continue;
    }
    // Header lines are recognised only before the first hunk. Inside one, "--- x" is a deleted
    // line whose text is "-- x".
    if (!p.inHunk) {
      p.header(line);
      continue;
    }
    DiffFile& f = *p.file;
    if (line.empty()) {
      // An empty last line of the text ends it.
      if (pos >= text.size()) break;
      // The line numbers advance even when keep drops the line.
      p.keep({"context", p.oldN++, p.newN++, ""});
      continue;
    }
    switch (line[0]) {
      case '+':
        f.Additions++;
        p.keep({"add", 0, p.newN++, std::string(line.substr(1))});
        break;
      case '-':
        f.Deletions++;
        p.keep({"del", p.oldN++, 0, std::string(line.substr(1))});
        break;
      case ' ':
        p.keep({"context", p.oldN++, p.newN++, std::string(line.substr(1))});
        break;
      default:
        break;  // "\ No newline at end of file" and the like
    }
  }
  p.closeFile();
  return std::move(p.d);
}

DiffFile AddedFile(const std::string& path, std::string_view text, const std::string& hidden) {
  DiffFile f;
  f.Path = path;
  f.Status = "untracked";
  f.Hidden = hidden;
  f.Binary = hidden == "binary";
  if (!hidden.empty() || text.empty()) return f;
  // The closing newline ends the last line and doesn't start another: "one\ntwo\n" is two lines.
  if (text.ends_with("\n")) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t i = 0;;) {
    size_t nl = text.find('\n', i);
    lines.push_back(text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i));
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  Hunk h;
  h.header = "@@ -0,0 +1," + std::to_string(lines.size()) + " @@";
  h.newStart = 1;
  h.newLines = static_cast<int64_t>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // The hunk header and newLines tell the full length, while lines and Additions stop at the
    // limit: 3500 lines give newLines 3500 and 3000 stored.
    if (i >= kFileLines) {
      f.Truncated = true;
      break;
    }
    std::string_view l = lines[i];
    if (l.ends_with("\r")) l.remove_suffix(1);
    h.lines.push_back({"add", 0, static_cast<int64_t>(i + 1), std::string(l)});
    f.Additions++;
  }
  f.Hunks.push_back(std::move(h));
  return f;
}

}  // namespace qv::gitview
