#include "qv/docs/catalog_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/fs.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/packed_length.h"

namespace qv::docs {

namespace {

constexpr char kMagic[8] = {'q', 'v', 'c', 'a', 't', 'l', 'o', 'g'};
// The layout of the file itself (kParseVersion is what it holds).
constexpr uint32_t kLayout = 3;
// The trailer: the checksum of every byte before it, and the magic again.
constexpr size_t kTrailer = 16;
// Written and read this much at a time.
constexpr size_t kChunk = size_t{4} << 20;

// A checksum of the bytes however they were split: a file damaged anywhere
// is not used. (The file lies in the user's private folder: this finds
// damage, it does not stand against a forger.)
class Sum {
 public:
  void add(std::string_view b) {
    size_t i = 0;
    while (have_ != 0 && i < b.size()) put(static_cast<uint8_t>(b[i++]));
    for (; i + 8 <= b.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      mix(w);
    }
    while (i < b.size()) put(static_cast<uint8_t>(b[i++]));
    bytes_ += b.size();
  }
  uint64_t value() const {
    uint64_t h = (h_ ^ pending_ ^ (bytes_ << 3)) * 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
  }

 private:
  void put(uint8_t c) {
    pending_ |= uint64_t{c} << (8 * have_);
    if (++have_ == 8) {
      mix(pending_);
      pending_ = 0;
      have_ = 0;
    }
  }
  void mix(uint64_t w) {
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  uint64_t h_ = 0x243F6A8885A308D3ull, pending_ = 0, bytes_ = 0;
  unsigned have_ = 0;
};

// The fields of a file's identity, in the order they are written.
struct Identity {
  uint64_t dev, ino, mode, nlink;
  int64_t size, mtimeS, mtimeNs, ctimeS, ctimeNs;
};
Identity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_mode),        static_cast<uint64_t>(st.st_nlink),
          static_cast<int64_t>(st.st_size),         static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
          static_cast<int64_t>(st.st_ctim.tv_nsec)};
}
struct stat statOf(const Identity& id) {
  struct stat st {};
  st.st_dev = static_cast<dev_t>(id.dev);
  st.st_ino = static_cast<ino_t>(id.ino);
  st.st_mode = static_cast<mode_t>(id.mode);
  st.st_nlink = static_cast<nlink_t>(id.nlink);
  st.st_size = static_cast<off_t>(id.size);
  st.st_mtim = {static_cast<time_t>(id.mtimeS), static_cast<long>(id.mtimeNs)};
  st.st_ctim = {static_cast<time_t>(id.ctimeS), static_cast<long>(id.ctimeNs)};
  return st;
}

// Bytes out through a buffer, a chunk at a time, summed as they go.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) { buf_.reserve(kChunk + 4096); }
  template <class T>
  void raw(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes({reinterpret_cast<const char*>(&v), sizeof v});
  }
  void str(std::string_view s) {
    raw(static_cast<uint32_t>(s.size()));
    bytes(s);
  }
  void bytes(std::string_view b) {
    buf_.append(b);
    if (buf_.size() >= kChunk) flush();
  }
  // Every byte so far on its way; 0 or the errno that stopped it.
  int flush() {
    if (err_ == 0 && !buf_.empty()) {
      sum_.add(buf_);
      err_ = writeAll(fd_, buf_);
      written_ += buf_.size();
    }
    buf_.clear();
    return err_;
  }
  uint64_t size() const { return written_ + buf_.size(); }
  uint64_t sum() const { return sum_.value(); }

 private:
  int fd_;
  std::string buf_;
  Sum sum_;
  uint64_t written_ = 0;
  int err_ = 0;
};

struct Bad {};

// What one note gives is bounded by the note, which is at most kSnapHash
// bytes: its texts, its links, words and tags.
constexpr size_t kMostPiece = 4 * kSnapHash;

// Bytes in, a chunk at a time: every take is bounded by what the file
// holds before its trailer, so no length read from it leads anywhere else.
class In {
 public:
  In(int fd, uint64_t body) : fd_(fd), left_(body) {}
  std::string_view take(size_t n) {
    if (n > left_ + (buf_.size() - at_)) throw Bad{};
    if (buf_.size() - at_ < n) fill(n);
    std::string_view v(buf_.data() + at_, n);
    at_ += n;
    return v;
  }
  template <class T>
  T raw() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, take(sizeof v).data(), sizeof v);
    return v;
  }
  // A length and its bytes, of at most `most` (a damaged length asks for
  // no more).
  std::string_view piece(size_t most = kMostPiece) {
    auto n = raw<uint32_t>();
    if (n > most) throw Bad{};
    return take(n);
  }
  std::string str(size_t most = kMostPiece) { return std::string(piece(most)); }
  // A count of at most `most` things of at least `each` bytes that the rest
  // can hold.
  uint32_t count(size_t each, size_t most = kMostPiece) {
    auto n = raw<uint32_t>();
    if (n > most || uint64_t{n} * each > left_ + (buf_.size() - at_)) throw Bad{};
    return n;
  }
  bool done() const { return left_ == 0 && at_ == buf_.size(); }
  uint64_t sum() const { return sum_.value(); }

 private:
  void fill(size_t n) {
    buf_.erase(0, at_);
    at_ = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, std::max(n, kChunk)));
    size_t had = buf_.size();
    buf_.resize(had + want);
    size_t got = 0;
    while (got < want) {
      ssize_t r = ::read(fd_, buf_.data() + had + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw Bad{};
      got += static_cast<size_t>(r);
    }
    sum_.add(std::string_view(buf_).substr(had));
    left_ -= want;
  }
  int fd_;
  uint64_t left_;  // bytes of the body not yet read from the file
  std::string buf_;
  size_t at_ = 0;
  Sum sum_;
};

bool sameRoot(const struct stat& a, const Identity& b) {
  return static_cast<uint64_t>(a.st_dev) == b.dev && static_cast<uint64_t>(a.st_ino) == b.ino;
}

}  // namespace

KeptCatalog::File* KeptCatalog::find(std::string_view disk) {
  auto it = std::lower_bound(files.begin(), files.end(), disk,
                             [&](const File& f, std::string_view k) { return pathOf(f) < k; });
  return it != files.end() && pathOf(*it) == disk ? &*it : nullptr;
}

// The links are written as the catalog holds them: their texts' string
// (each text after its length) and each link's place in it, whether it
// embeds, and where its line stands in the note's bytes with its digest.
struct NoteLinksCodec {
  static constexpr size_t kItem = 4 * sizeof(uint32_t) + 1;
  static uint64_t bytes(const NoteLinks& l) {
    return 8 + l.text().size() + uint64_t{l.size()} * kItem;
  }
  static void put(Out& out, const NoteLinks& l) {
    out.str(l.text());
    out.raw(static_cast<uint32_t>(l.size()));
    for (size_t i = 0; i < l.size(); ++i) {
      const NoteLinks::Item it = l.item(i);
      for (uint32_t v : {it.texts, it.line.at, it.line.size, it.line.digest}) out.raw(v);
      out.raw(static_cast<uint8_t>(it.embed));
    }
  }
  static NoteLinks take(In& in) {
    const std::string text = in.str();
    std::vector<NoteLinks::Item> items(in.count(kItem));
    // (the items as one block, taken apart here)
    std::string_view block = in.take(items.size() * kItem);
    const char* p = block.data();
    for (auto& it : items) {
      for (uint32_t* v : {&it.texts, &it.line.at, &it.line.size, &it.line.digest}) {
        std::memcpy(v, p, 4);
        p += 4;
      }
      it.embed = *p++ != 0;
      // (a line's place is checked against the note when it is read)
      if (it.texts >= text.size() || it.texts >= NoteLinks::kEmbeds) throw Bad{};
    }
    return NoteLinks(items, text);
  }
};

namespace {

// No less than what a file's entry takes.
uint64_t sizeOf(const CatalogFile& f) {
  // (a word's step takes at most 5 bytes)
  uint64_t n = 128 + f.disk().size() + f.sha256.raw().size() + f.qvID.size() + 5 * f.words.size() +
               NoteLinksCodec::bytes(f.links);
  for (auto t : f.tags) n += 4 + t.size();
  return n;
}

}  // namespace

std::optional<KeptCatalog> readKeptCatalog(const std::string& path, const std::string& root,
                                           WordTable& words) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {
  }, rootSt{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::stat(root.c_str(), &rootSt) != 0)
    return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < sizeof kMagic + kTrailer || size > kMaxCatalogCache) return std::nullopt;
  try {
    In in(fd.get(), size - kTrailer);
    if (in.take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) ||
        in.raw<uint32_t>() != kLayout || in.raw<uint32_t>() != kParseVersion)
      return std::nullopt;
    auto rootID = in.raw<Identity>();
    if (in.str() != root || !sameRoot(rootSt, rootID)) return std::nullopt;
    // The words, taken out as they lie and numbered in the table on a thread
    // of their own while the files are read (which keep the file's numbers
    // until then).
    const size_t wordCount = in.count(sizeof(uint32_t), UINT32_MAX);
    std::string spelled;
    std::vector<size_t> ends;
    ends.reserve(std::min<size_t>(wordCount, 1 << 20));
    for (size_t i = 0; i < wordCount; ++i) {
      spelled += in.piece();
      ends.push_back(spelled.size());
    }
    std::vector<uint32_t> number;
    Beside numbering([&] {
      size_t k = 0;
      number = words.numbers(wordCount, [&] {
        const size_t from = k ? ends[k - 1] : 0;
        return std::string_view(spelled).substr(from, ends[k++] - from);
      });
    });
    KeptCatalog out;
    // Every note's words in the file's numbers, one note after another (where
    // each ends), until the table's numbers are known.
    std::vector<uint32_t> fileNumbers;
    std::vector<size_t> fileNumbersEnd;
    while (in.raw<uint8_t>() != 0) {
      auto& f = out.files.emplace_back();
      auto disk = in.piece();
      f.at = static_cast<uint32_t>(out.paths.size());
      f.size = static_cast<uint32_t>(disk.size());
      out.paths += disk;
      f.st = statOf(in.raw<Identity>());
      f.text = in.raw<uint8_t>() != 0;
      f.sha256 = Digest::fromRaw(in.take(32));
      f.qvID = in.str();
      f.links = NoteLinksCodec::take(in);
      // (the file's numbers of a note's words rise: each is kept as its
      // step from the one before, in 7-bit groups)
      const size_t count = in.count(1);
      std::string_view steps = in.piece();
      uint64_t k = 0;
      for (size_t i = 0, at = 0; i < count; ++i) {
        uint64_t step = 0;
        for (int shift = 0;; shift += 7) {
          if (at == steps.size() || shift > 28) throw Bad{};
          auto c = static_cast<uint8_t>(steps[at++]);
          step |= uint64_t{c & 0x7fu} << shift;
          if (!(c & 0x80)) break;
        }
        k = i == 0 ? step : k + step;
        if (k >= wordCount || (i > 0 && step == 0)) throw Bad{};
        fileNumbers.push_back(static_cast<uint32_t>(k));
      }
      fileNumbersEnd.push_back(fileNumbers.size());
      std::vector<std::string> tags(in.count(sizeof(uint32_t)));
      for (auto& t : tags) t = in.str();
      f.tags = NoteTags(tags);
      // (written in order, each path once)
      if (out.files.size() > 1 && !(out.pathOf(out.files[out.files.size() - 2]) < out.pathOf(f)))
        throw Bad{};
    }
    while (in.raw<uint8_t>() != 0) {
      std::string id = in.str();
      auto st = statOf(in.raw<Identity>());
      auto m = std::make_shared<const PackedMeta>(PackedMeta::fromPacked(in.str()));
      if (m->id() != id || (!out.records.empty() && !(out.records.back().first < id))) throw Bad{};
      out.records.push_back({std::move(id), std::pair{FileStat(st), std::move(m)}});
    }
    if (!in.done()) return std::nullopt;
    // Each note's words in the table's numbers, a few notes at a time (in a
    // table that held none of them before, still in order).
    numbering.join();
    onFew(out.files.size(), [&](size_t i) {
      const size_t from = i ? fileNumbersEnd[i - 1] : 0;
      std::vector<uint32_t> w(fileNumbers.begin() + static_cast<ptrdiff_t>(from),
                              fileNumbers.begin() + static_cast<ptrdiff_t>(fileNumbersEnd[i]));
      for (auto& k : w) k = number[k];
      if (!std::is_sorted(w.begin(), w.end())) std::sort(w.begin(), w.end());
      out.files[i].words = NoteWords(w);
    });
    std::vector<uint32_t>().swap(fileNumbers);
    const uint64_t sum = in.sum();
    char trailer[kTrailer];
    if (::pread(fd.get(), trailer, kTrailer, static_cast<off_t>(size - kTrailer)) !=
        static_cast<ssize_t>(kTrailer))
      return std::nullopt;
    uint64_t kept;
    std::memcpy(&kept, trailer, sizeof kept);
    if (kept != sum || std::memcmp(trailer + 8, kMagic, sizeof kMagic) != 0) return std::nullopt;
    return out;
  } catch (const Bad&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

base::Status writeKeptCatalog(const std::string& path, const std::string& root,
                              const CatalogToKeep& what, const WordTable& words,
                              std::stop_token stop) {
  struct stat rootSt {};
  if (::stat(root.c_str(), &rootSt) != 0) return base::fail(base::sys_error(errno, root));
  // (in the order of their paths on disk, which a start looks them up by)
  std::vector<const CatalogFile*> files;
  files.reserve(what.view->files.size());
  for (auto& f : what.view->files) files.push_back(f.get());
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->disk() < b->disk(); });
  auto kept = [](const CatalogFile& f) { return f.hashed && f.settled; };
  // The words the kept notes hold, numbered here in the table's order, so
  // that a note's numbers stay in order when they are read back.
  const size_t tableSize = words.size();
  std::vector<uint32_t> local(tableSize, UINT32_MAX);
  for (auto& f : files)
    if (kept(*f))
      for (uint32_t w : f->words)
        if (w < tableSize) local[w] = 0;
  std::vector<uint32_t> used;
  for (uint32_t w = 0; w < tableSize; ++w)
    if (local[w] == 0) {
      local[w] = static_cast<uint32_t>(used.size());
      used.push_back(w);
    }
  const std::vector<std::string> spelled = words.spelled(used);
  used = {};
  bool stopped = false;
  std::string steps;
  auto status = writeFileBy(path, [&](int fd) {
    Out out(fd);
    out.bytes(std::string_view(kMagic, sizeof kMagic));
    out.raw(kLayout);
    out.raw(kParseVersion);
    out.raw(identityOf(rootSt));
    out.str(root);
    out.raw(static_cast<uint32_t>(spelled.size()));
    for (auto& w : spelled) out.str(w);
    // Each file and record behind a 1, the list closed by a 0; what would
    // pass the limit is left out.
    const uint64_t room = kMaxCatalogCache - kTrailer - 2;
    for (auto& f : files) {
      if (!kept(*f)) continue;
      if (out.size() + sizeOf(*f) > room || stop.stop_requested()) break;
      out.raw(uint8_t{1});
      out.str(f->disk());
      out.raw(identityOf(f->st));
      out.raw(static_cast<uint8_t>(f->text));
      out.bytes(f->sha256.raw());
      out.str(f->qvID);
      NoteLinksCodec::put(out, f->links);
      out.raw(static_cast<uint32_t>(f->words.size()));
      steps.clear();
      uint32_t before = 0;
      for (uint32_t w : f->words) {
        putLength(steps, local[w] - before);
        before = local[w];
      }
      out.str(steps);
      out.raw(static_cast<uint32_t>(std::distance(f->tags.begin(), f->tags.end())));
      for (auto t : f->tags) out.str(t);
    }
    out.raw(uint8_t{0});
    for (auto& [st, m] : what.records) {
      // (a record's file is at most kMaxRecord bytes of JSON, more than its fields)
      if (out.size() + 2 * kMaxRecord > room || stop.stop_requested()) break;
      out.raw(uint8_t{1});
      out.str(m->id());
      out.raw(identityOf(st));
      out.str(m->packed());
    }
    out.raw(uint8_t{0});
    if (stop.stop_requested()) {
      stopped = true;
      return ECANCELED;
    }
    if (int err = out.flush(); err != 0) return err;
    const uint64_t sum = out.sum();
    char trailer[kTrailer];
    std::memcpy(trailer, &sum, sizeof sum);
    std::memcpy(trailer + 8, kMagic, sizeof kMagic);
    return writeAll(fd, std::string_view(trailer, kTrailer));
  });
  if (stopped) return {};
  return status;
}

}  // namespace qv::docs
