#include "qv/orch/owns.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/fs.h"

namespace qv::orch {

namespace {

constexpr std::string_view kSpace = " \t\n\r\v\f";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool absolute(std::string_view p) {
  return !p.empty() && p[0] == '/';
}

bool below(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

std::vector<std::string> ParseOwns(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = trim(text.substr(start, comma - start));
    if (!part.empty()) out.push_back(slashes(part));
    start = comma + 1;
  }
  return out;
}

std::string cleanPath(std::string_view path) {
  return base::clean_path(path);
}

std::string globRE(std::string_view pattern) {
  std::string re = "^";
  std::string literal;
  auto flush = [&] {
    re += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      flush();
      if (i + 2 < pattern.size() && pattern[i + 2] == '/') {
        re += "(?:.*/)?";
        i += 2;
      } else {
        re += ".*";
        i += 1;
      }
    } else if (c == '*') {
      flush();
      re += "[^/]*";
    } else if (c == '?') {
      flush();
      re += "[^/]";
    } else {
      literal += c;
    }
  }
  flush();
  return re + "$";
}

bool ownsPath(std::string_view entry, std::string_view root, std::string_view path) {
  std::string e(entry);
  if (!absolute(e)) {
    if (e.starts_with("./")) e.erase(0, 2);
    // Without a root the entry stays relative, as the path then is.
    if (!root.empty()) e = std::string(root) + "/" + e;
  }
  if (e.ends_with('/')) e.pop_back();
  if (e.find_first_of("*?") == std::string::npos) return path == e || below(path, e);
  RE2 re(globRE(e), RE2::Quiet);
  return re.ok() && RE2::FullMatch(path, re);
}

EditCheck MayEdit(const std::vector<std::string>& owned, std::string_view root,
                  std::string_view path) {
  if (owned.empty() || path.empty()) return {};
  std::string p(path);
  if (!absolute(p) && !root.empty()) p = std::string(root) + "/" + p;
  p = cleanPath(slashes(p));
  const std::string r = root.empty() ? std::string() : cleanPath(slashes(root));
  if (!r.empty() && p != r && !below(p, r)) return {};
  for (const auto& entry : owned)
    if (ownsPath(entry, r, p)) return {};

  std::string rel = p;
  if (rel.starts_with(r)) rel.erase(0, r.size());
  if (rel.starts_with('/')) rel.erase(0, 1);
  std::string list;
  for (size_t i = 0; i < owned.size(); ++i) list += (i ? ", " : "") + owned[i];
  return {false, "qv: this worker may change only " + list + " in " + r + "; " + rel +
                     " is another worker's or the coordinator's. Ask the coordinator in your "
                     "answer instead of editing it."};
}

}  // namespace qv::orch
