#include "desktop/vault/store/search.h"

#include <fcntl.h>

#include "base/fs.h"
#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

struct Term {
  enum Kind { Tag, Path, Plain } kind;
  std::string word;
  bool text = false;  // selects lines
};

std::vector<Term> read_terms(std::string_view query) {
  std::vector<Term> terms;
  size_t i = 0;
  while (i < query.size()) {
    base::runes::Rune r = base::runes::decode(query.substr(i));
    if (is_space(r.cp)) {
      i += r.len;
      continue;
    }
    size_t j = i;
    while (j < query.size()) {
      base::runes::Rune q = base::runes::decode(query.substr(j));
      if (is_space(q.cp)) break;
      j += q.len;
    }
    std::string w = lower(query.substr(i, j - i));
    i = j;
    if (w.size() >= 4 && w.starts_with("tag:")) {
      terms.push_back({Term::Tag, w.substr(4)});
    } else if (w.starts_with("#")) {
      terms.push_back({Term::Tag, w.substr(1)});
    } else if (w.size() >= 5 && w.starts_with("path:")) {
      terms.push_back({Term::Path, w.substr(5)});
    } else {
      bool text = w.find(':') == std::string::npos;
      terms.push_back({Term::Plain, std::move(w), text});
    }
  }
  return terms;
}

bool tag_holds(const NoteRecord& r, const std::string& x) {
  for (const std::string& t : r.tags) {
    std::string l = lower(t);
    // A tag also answers for its parents: "proj" holds for "proj/alpha" but not for "project",
    // whose next character is no slash. The size test keeps l[x.size()] in range.
    if (l == x || (l.size() > x.size() && l.starts_with(x) && l[x.size()] == '/')) return true;
  }
  return false;
}

}  // namespace

std::vector<NoteSearchHit> search_notes(const Vault& v, std::string_view query) {
  std::vector<NoteSearchHit> hits;
  std::vector<Term> terms = read_terms(query);
  if (terms.empty()) return hits;
  bool needs_text = false, has_text_terms = false;
  for (const Term& t : terms) {
    needs_text |= t.kind == Term::Plain;
    has_text_terms |= t.text;
  }
  base::Fd root(::open(v.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& [p, r] : v.notes) {
    // All terms must hold, so the ones the index answers go first: a note
    // they drop is never read.
    bool ok = true;
    for (const Term& t : terms) {
      if (t.kind == Term::Tag && !tag_holds(r, t.word)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    std::string lpath = lower(p);
    for (const Term& t : terms) {
      if (t.kind == Term::Path && lpath.find(t.word) == std::string::npos) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    std::string text, ltext;
    if (needs_text) {
      if (root) {
        // A note that can't be read keeps an empty text, so plain words can then be met by its
        // path alone.
        if (auto got = read_capped(root.get(), p)) text = std::move(*got);
      }
      ltext = lower(text);
      for (const Term& t : terms) {
        if (t.kind == Term::Plain && lpath.find(t.word) == std::string::npos &&
            ltext.find(t.word) == std::string::npos) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
    }
    size_t before = hits.size();
    if (has_text_terms) {
      // Lower-casing keeps line feeds where they are, so the lines of the
      // lowered text pair with the lines of the text.
      std::vector<std::string_view> lines;
      for_each_line(text, [&](size_t, std::string_view l) { lines.push_back(l); });
      for_each_line(ltext, [&](size_t n, std::string_view l) {
        for (const Term& t : terms) {
          if (t.text && l.find(t.word) != std::string_view::npos) {
            std::string_view orig = n < lines.size() ? trim(lines[n]) : std::string_view();
            hits.push_back({p, n, std::string(base::runes::prefix(orig, 160))});
            // One hit per line, however many words it holds.
            break;
          }
        }
      });
    }
    // Reached without new hits when tags, the path or colon words alone carried the match.
    if (hits.size() == before) hits.push_back({p, 0, {}});
  }
  return hits;
}

}  // namespace desktop::vault
