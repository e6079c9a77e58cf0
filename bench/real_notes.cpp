#include "bench/real_notes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace bench {

namespace {

// splitmix64: the same numbers on every machine and library.
struct Rand {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, n).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

constexpr const char* kWords[] = {
    "plan",    "budget", "review",  "meeting", "design",   "release", "customer", "draft",
    "roadmap", "notes",  "idea",    "report",  "metric",   "launch",  "hiring",   "research",
    "summary", "risk",   "goal",    "journal", "recipe",   "travel",  "reading",  "project",
    "server",  "deploy", "backlog", "retro",   "contract", "invoice", "garden",   "training"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr const char* kHeadings[] = {"Goals",      "Open questions", "Decisions",
                                     "Next steps", "Context",        "Details"};

std::string word(Rand& r) {
  return kWords[r.below(kWordCount)];
}

std::string sentence(Rand& r) {
  std::string s = word(r);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  size_t n = 6 + r.below(14);
  for (size_t i = 0; i < n; ++i) s += " " + word(r);
  return s + ". ";
}

// About 25 notes a folder: top folders with up to three levels below them.
std::vector<std::string> foldersFor(Rand& r, int n) {
  size_t count = std::max<size_t>(4, static_cast<size_t>(n) / 25);
  size_t areas = std::max<size_t>(2, static_cast<size_t>(std::sqrt(static_cast<double>(count))));
  std::vector<std::string> out(count);
  for (auto& f : out) {
    f = "Area " + std::to_string(r.below(areas));
    for (size_t d = r.below(4); d > 0; --d) f += "/" + word(r) + " " + std::to_string(r.below(4));
  }
  return out;
}

std::string link(Rand& r, const std::vector<RealNote>& notes) {
  const RealNote& to = notes[r.below(notes.size())];
  switch (r.below(6)) {
    case 0:
      return "[[" + to.title + "|the " + word(r) + "]]";
    case 1:
      return "[[" + to.title + "#" + kHeadings[r.below(6)] + "]]";
    default:
      return "[[" + to.title + "]]";
  }
}

}  // namespace

std::vector<RealNote> realNotes(int n, uint64_t seed) {
  Rand r{seed};
  std::vector<RealNote> notes(static_cast<size_t>(n));
  const auto folders = foldersFor(r, n);
  for (int i = 0; i < n; ++i) {
    auto& note = notes[static_cast<size_t>(i)];
    std::string w = word(r);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    note.title = w + " " + word(r) + " " + std::to_string(i);
    note.rel = folders[r.below(folders.size())] + "/" + note.title + ".md";
  }
  for (auto& note : notes) {
    size_t size = static_cast<size_t>(std::exp(std::log(512.0) + r.unit() * std::log(40.0)));
    size_t links = 1 + r.below(15);
    std::string t = "---\ntags: [" + word(r) + ", " + word(r) + "/" + word(r) + "]\naliases: [" +
                    word(r) + " " + word(r) + "]\ncreated: 2026-" +
                    std::to_string(1 + r.below(12)) + "-" + std::to_string(1 + r.below(28)) +
                    "\n---\n# " + note.title + "\n\n";
    // The links spread over the body: one at the end of some paragraphs and
    // list items until they are all placed.
    size_t placed = 0, block = 0;
    while (t.size() < size || placed < links) {
      auto linkHere = [&]() -> std::string {
        if (placed >= links || r.below(2)) return "";
        ++placed;
        return link(r, notes) + " ";
      };
      switch (block++ % 6) {
        case 0:
          t += "## " + std::string(kHeadings[r.below(6)]) + "\n\n";
          break;
        case 1:
        case 3:
          for (size_t k = 1 + r.below(4); k > 0; --k) t += sentence(r);
          t += linkHere() + "#" + word(r) + "\n\n";
          break;
        case 2:
          for (size_t k = 2 + r.below(4); k > 0; --k) t += "- " + sentence(r) + linkHere() + "\n";
          t += "\n";
          break;
        case 4:
          if (r.below(3) == 0) {
            t += "```sh\n";
            for (size_t k = 1 + r.below(6); k > 0; --k)
              t += "qv " + word(r) + " --" + word(r) + " " + std::to_string(r.below(999)) + "\n";
            t += "```\n\n";
          } else {
            t += sentence(r) + linkHere() + "\n\n";
          }
          break;
        default:
          for (size_t k = 1 + r.below(3); k > 0; --k) t += "1. " + sentence(r) + "\n";
          t += "\n";
      }
      if (t.size() >= size && placed < links) {
        ++placed;
        t += "See also " + link(r, notes) + ".\n";
      }
    }
    note.text = std::move(t);
  }
  return notes;
}

uint64_t writeRealNotes(const std::string& dir, const std::vector<RealNote>& notes) {
  namespace fs = std::filesystem;
  uint64_t bytes = 0;
  for (auto& note : notes) {
    fs::path p = fs::path(dir) / note.rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << note.text;
    bytes += note.text.size();
  }
  return bytes;
}

}  // namespace bench
