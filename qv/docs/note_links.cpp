#include "qv/docs/note_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "qv/docs/frontmatter.h"
#include "qv/docs/packed_length.h"
#include "qv/docs/store.h"
#include "qv/docs/vault_api.h"

namespace qv::docs {

namespace {

// A line that could not be placed in the note's bytes.
constexpr uint32_t kNowhere = std::numeric_limits<uint32_t>::max();

// FNV-1a: the same bytes give the same digest in every process.
uint32_t digestOf(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Where a line of the text parsed (the note but for the store's keys cut
// from its front matter) stands in the note: what both end with stands at
// the same place from the end; a line before that is looked for.
size_t placeIn(std::string_view note, std::string_view parsed, size_t common, size_t at,
               size_t bytes) {
  if (at >= parsed.size() - common) return note.size() - (parsed.size() - at);
  std::string_view raw = parsed.substr(at, bytes);
  for (size_t from = 0; (from = note.find(raw, from)) != std::string_view::npos; ++from) {
    bool starts = from == 0 || note[from - 1] == '\n';
    bool ends = from + bytes == note.size() || note[from + bytes] == '\n';
    if (starts && ends) return from;
  }
  return kNowhere;
}

int openRegular(const std::string& path) {
  struct stat st {};
  // Looked at first, so that no device or pipe is ever opened.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

NoteLinks::NoteLinks(std::string_view note) {
  const std::string parsed = stripFrontmatter(note).first;
  const std::vector<Link> links = Links(parsed);
  if (links.empty()) return;
  size_t common = 0;
  while (common < parsed.size() && common < note.size() &&
         parsed[parsed.size() - 1 - common] == note[note.size() - 1 - common])
    ++common;
  size_t bytes = 0;
  for (auto& l : links) bytes += l.Target.size() + l.Heading.size() + l.Alias.size() + 3;
  std::string text;
  text.reserve(bytes);
  std::vector<Item> items;
  items.reserve(links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    const Link& l = links[i];
    Item it{.texts = static_cast<uint32_t>(text.size()), .embed = l.Embed};
    for (const std::string* t : {&l.Target, &l.Heading, &l.Alias}) {
      putLength(text, t->size());
      text += *t;
    }
    // (the links of one line stand together: it is placed once)
    if (i > 0 && links[i - 1].lineAt == l.lineAt) {
      it.line = items.back().line;
    } else {
      size_t at = placeIn(note, parsed, common, l.lineAt, l.lineBytes);
      it.line = {at == kNowhere ? kNowhere : static_cast<uint32_t>(at),
                 static_cast<uint32_t>(l.lineBytes),
                 digestOf(std::string_view(parsed).substr(l.lineAt, l.lineBytes))};
    }
    items.push_back(it);
  }
  *this = NoteLinks(items, text);
}

NoteLinks::NoteLinks(const std::vector<Item>& items, std::string_view text) {
  if (items.empty()) return;
  const auto count = static_cast<uint32_t>(items.size());
  const auto bytes = static_cast<uint32_t>(text.size());
  block_ = std::make_unique<char[]>(kHead + items.size() * kItem + text.size());
  char* at = block_.get();
  std::memcpy(at, &count, sizeof count);
  std::memcpy(at + sizeof count, &bytes, sizeof bytes);
  at += kHead;
  for (const Item& it : items) {
    const uint32_t first = it.texts | (it.embed ? kEmbeds : 0);
    for (uint32_t v : {first, it.line.at, it.line.size, it.line.digest}) {
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    }
  }
  std::memcpy(at, text.data(), text.size());
}

NoteLinks& NoteLinks::operator=(const NoteLinks& o) {
  if (this == &o) return *this;
  if (!o.block_) {
    block_.reset();
    return *this;
  }
  block_ = std::make_unique<char[]>(o.blockSize());
  std::memcpy(block_.get(), o.block_.get(), o.blockSize());
  return *this;
}

size_t NoteLinks::size() const {
  uint32_t count = 0;
  if (block_) std::memcpy(&count, block_.get(), sizeof count);
  return count;
}

size_t NoteLinks::blockSize() const {
  uint32_t bytes = 0;
  if (block_) std::memcpy(&bytes, block_.get() + sizeof(uint32_t), sizeof bytes);
  return block_ ? kHead + size() * kItem + bytes : 0;
}

NoteLinks::Item NoteLinks::item(size_t i) const {
  uint32_t v[4];
  std::memcpy(v, block_.get() + kHead + i * kItem, sizeof v);
  return {.texts = v[0] & ~kEmbeds, .embed = (v[0] & kEmbeds) != 0, .line = {v[1], v[2], v[3]}};
}

std::string_view NoteLinks::text() const {
  if (!block_) return {};
  const size_t from = kHead + size() * kItem;
  return {block_.get() + from, blockSize() - from};
}

NoteLinks::View NoteLinks::operator[](size_t i) const {
  const Item it = item(i);
  const std::string_view all = text();
  size_t at = it.texts;
  auto next = [&] {
    const size_t n = takeLength(all, at);
    std::string_view t = all.substr(std::min(at, all.size()), n);
    at += n;
    return t;
  };
  View v;
  v.Target = next();
  v.Heading = next();
  v.Alias = next();
  v.Embed = it.embed;
  return v;
}

bool NoteLinks::sameLine(size_t a, size_t b) const {
  return item(a).line == item(b).line;
}

namespace {

// The line shown when `window` (the note's bytes from `from` on, to its end
// when `whole`) holds it as it was parsed, a whole line.
template <class L>
std::optional<std::string> shownIn(const L& line, std::string_view window, size_t from,
                                   bool toEnd) {
  if (line.at == kNowhere || line.at < from || line.at - from + line.size > window.size())
    return std::nullopt;
  const size_t at = line.at - from, end = at + line.size;
  if (at > 0 ? window[at - 1] != '\n' : line.at != 0) return std::nullopt;
  if (end < window.size() ? window[end] != '\n' : !toEnd) return std::nullopt;
  std::string_view raw = window.substr(at, line.size);
  if (digestOf(raw) != line.digest) return std::nullopt;
  return lineShown(raw);
}

}  // namespace

std::optional<std::string> NoteLinks::lineIn(size_t i, std::string_view note) const {
  if (i >= size()) return std::nullopt;
  return shownIn(item(i).line, note, 0, true);
}

LinkLines::~LinkLines() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> LinkLines::line(size_t i) {
  if (i >= links_.size()) return std::nullopt;
  if (now_) return again(i);
  const auto l = links_.item(i).line;
  if (fd_ == -2) fd_ = openRegular(path_);
  if (fd_ >= 0 && l.at != kNowhere) {
    // The line with the byte on either side of it, to tell it is a whole line.
    const size_t from = l.at > 0 ? l.at - 1 : 0;
    std::string window(l.at - from + l.size + 1, '\0');
    size_t got = 0;
    while (got < window.size()) {
      ssize_t n =
          ::pread(fd_, window.data() + got, window.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    window.resize(got);
    if (auto shown = shownIn(l, window, from, got < l.at - from + l.size + 1)) return shown;
  }
  return again(i);
}

std::optional<std::string> LinkLines::again(size_t i) {
  if (!now_) {
    auto bytes = readRegular(path_, kSnapHash);
    now_ = bytes ? std::move(*bytes) : std::string();
    if (bytes) nowLinks_ = NoteLinks(*now_);
  }
  // The link as it stands now: the same one among those of its target,
  // heading, alias and kind.
  auto same = [](const NoteLinks::View& a, const NoteLinks::View& b) {
    return a.Target == b.Target && a.Heading == b.Heading && a.Alias == b.Alias &&
           a.Embed == b.Embed;
  };
  const NoteLinks::View want = links_[i];
  size_t nth = 0;
  for (size_t k = 0; k < i; ++k) nth += same(links_[k], want);
  for (size_t k = 0; k < nowLinks_.size(); ++k)
    if (same(nowLinks_[k], want) && nth-- == 0) return nowLinks_.lineIn(k, *now_);
  return std::nullopt;
}

Link LinkLines::link(size_t i) {
  const NoteLinks::View v = links_[i];
  return {std::string(v.Target), std::string(v.Heading), std::string(v.Alias), v.Embed,
          line(i).value_or("")};
}

}  // namespace qv::docs
