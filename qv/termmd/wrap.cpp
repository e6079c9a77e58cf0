#include "qv/termmd/wrap.h"

#include <algorithm>
#include <climits>

#include "qv/termmd/termmd.h"

namespace qv::termmd {
namespace {

// A piece of one word in one style.
struct Seg {
  std::string text;
  std::string on;
};

struct Word {
  std::vector<Seg> segs;
  int w = 0;
};

void addPiece(std::vector<Word>& words, bool join, std::string text, const std::string& on) {
  if (!join || words.empty()) words.emplace_back();
  Word& wd = words.back();
  wd.w += Width(text);
  if (!wd.segs.empty() && wd.segs.back().on == on)
    wd.segs.back().text += text;
  else
    wd.segs.push_back({std::move(text), on});
}

// Spans into words: a span's text is split at every space, while spans that
// touch without a space continue the same word.
std::vector<Word> words(const std::vector<Span>& spans) {
  std::vector<Word> out;
  bool joined = false;  // the next piece continues the last word
  for (const Span& s : spans) {
    if (s.code) {
      if (s.text.empty()) continue;
      addPiece(out, joined, s.text, s.on);
      joined = true;
      continue;
    }
    size_t start = 0;
    for (bool first = true;; first = false) {
      size_t sp = s.text.find(' ', start);
      std::string piece =
          s.text.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
      if (!first) joined = false;
      if (!piece.empty()) {
        addPiece(out, joined, std::move(piece), s.on);
        joined = true;
      }
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
  }
  return out;
}

// One line's words with the styles switched only where they change; the line
// ends with no style active, so that every line stands alone.
std::string styled(const std::vector<Word>& ws, size_t from, size_t to, bool color) {
  std::string out;
  std::string active;
  for (size_t i = from; i < to; ++i) {
    const Word& wd = ws[i];
    if (i > from) {
      if (color && !active.empty() && wd.segs.front().on != active) {
        out += sgr::reset;
        active.clear();
      }
      out += ' ';
    }
    for (const Seg& s : wd.segs) {
      if (color && s.on != active) {
        if (!active.empty()) out += sgr::reset;
        out += s.on;
        active = s.on;
      }
      out += s.text;
    }
  }
  if (color && !active.empty()) out += sgr::reset;
  return out;
}

}  // namespace

std::string paint(bool color, const std::string& on, const std::string& text) {
  if (!color || on.empty() || text.empty()) return text;
  return on + text + sgr::reset;
}

std::vector<std::string> wrap(const std::vector<Span>& spans, int width, bool color,
                              const std::string& first, const std::string& rest) {
  const int max = std::max(width, 10);
  auto ws = words(spans);
  std::vector<std::string> lines;
  if (ws.empty()) return {first};
  size_t start = 0;
  int lw = 0;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i > start && lw + 1 + ws[i].w > max) {
      lines.push_back((lines.empty() ? first : rest) + styled(ws, start, i, color));
      start = i;
      lw = 0;
    }
    lw += (i > start ? 1 : 0) + ws[i].w;
  }
  lines.push_back((lines.empty() ? first : rest) + styled(ws, start, ws.size(), color));
  return lines;
}

std::string oneLine(const std::vector<Span>& spans, bool color) {
  auto ws = words(spans);
  return styled(ws, 0, ws.size(), color);
}

}  // namespace qv::termmd
