#include "qv/docs/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <tuple>
#include <type_traits>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "qv/docs/catalog.h"
#include "qv/docs/few_threads.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/packed_length.h"
#include "qv/docs/records.h"
#include "qv/docs/vault.h"

namespace qv::docs {

bool listedBefore(const Meta& a, const Meta& b) {
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
  return a.ID > b.ID;
}

namespace {

using ojson = nlohmann::ordered_json;

std::string localStamp(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M", &tm);
  return buf;
}

base::Error sysFail(int err, const std::string& path) {
  return base::sys_error(err, path);
}

// How often an add sweeps the whole folder for old temporaries, in ms.
constexpr int64_t kSweepEvery = 600'000;

// The document's text, bound to its key by name.
struct DocTextNames {
  static constexpr auto content = &Doc::Content;
};

}  // namespace

ojson toJSON(const Meta& m) {
  return base::records::write(m);
}

std::optional<Meta> metaFromJSON(const nlohmann::json& j) {
  auto m = base::records::read_fields<Meta>(j, kStoredMeta, base::records::kStrict);
  if (!m) return std::nullopt;
  return std::move(*m);
}

namespace {

// Each stored field in order: a string as its length and its bytes, a number as 8 bytes, an
// optional number as a byte telling whether it is there and then the number.
void packNumber(std::string& out, int64_t v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

int64_t unpackNumber(std::string_view in, size_t& at) {
  int64_t v = 0;
  if (at + sizeof v <= in.size()) std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

}  // namespace

PackedMeta::PackedMeta(std::string_view bytes, int)
    : block_(std::make_unique<char[]>(sizeof(uint32_t) + bytes.size())) {
  const auto n = static_cast<uint32_t>(bytes.size());
  std::memcpy(block_.get(), &n, sizeof n);
  std::memcpy(block_.get() + sizeof n, bytes.data(), bytes.size());
}

std::string_view PackedMeta::packed() const {
  if (!block_) return {};
  uint32_t n = 0;
  std::memcpy(&n, block_.get(), sizeof n);
  return {block_.get() + sizeof n, n};
}

PackedMeta::PackedMeta(const Meta& stored) : PackedMeta(packedOf(stored), 0) {}

std::string PackedMeta::packedOf(const Meta& stored) {
  std::string bytes_;
  std::apply(
      [&](const auto&... f) {
        auto put = [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, RareString>) {
            const std::string& text = v;
            putLength(bytes_, text.size());
            bytes_ += text;
          } else if constexpr (std::is_same_v<V, std::optional<int64_t>>) {
            bytes_ += v ? '\1' : '\0';
            packNumber(bytes_, v.value_or(0));
          } else {
            static_assert(std::is_same_v<V, int64_t>, "a stored field of another type");
            packNumber(bytes_, v);
          }
        };
        (put(stored.*(f.member)), ...);
      },
      kStoredMeta);
  return bytes_;
}

Meta PackedMeta::meta() const {
  Meta m;
  size_t at = 0;
  const std::string_view in = packed();
  std::apply(
      [&](const auto&... f) {
        auto take = [&](auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, RareString>) {
            const size_t n = takeLength(in, at);
            v = in.substr(std::min(at, in.size()), n);
            at += n;
          } else if constexpr (std::is_same_v<V, std::optional<int64_t>>) {
            const bool there = at < in.size() && in[at] == '\1';
            ++at;
            const int64_t n = unpackNumber(in, at);
            if (there) v = n;
          } else {
            v = unpackNumber(in, at);
          }
        };
        (take(m.*(f.member)), ...);
      },
      kStoredMeta);
  return m;
}

std::string_view PackedMeta::id() const {
  static_assert(std::get<0>(kStoredMeta).member == &Meta::ID, "the id is packed first");
  size_t at = 0;
  const std::string_view in = packed();
  const size_t n = takeLength(in, at);
  return in.substr(std::min(at, in.size()), n);
}

ojson toJSON(const Doc& d) {
  ojson j = toJSON(d.meta);
  base::wire::write_fields_into(j, base::wire::doc_text_fields<DocTextNames>(), d);
  return j;
}

std::string FileName(const Meta& m) {
  std::vector<std::string> parts = {slug(m.Session, 40), slug(m.Agent, 20), localStamp(m.CreatedAt),
                                    slug(m.Title, 60)};
  std::string out;
  for (auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += '-';
    out += p;
  }
  return out + ".md";
}

std::string pathOf(const Meta& m) {
  return m.Folder.empty() ? m.Title : m.Folder + "/" + m.Title;
}

namespace {

// Writes `name` in the open folder `dir` through a temporary sibling; the
// temporary never outlives a failure. Errors name `shown`.
base::Status writeThrough(int dir, const std::string& name, const std::string& shown,
                          const FileFill& fill, bool replace) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return base::fail(base::basename(shown) + " is a link");
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 16 && fd < 0; ++i) {
    // Random decimal digits, so that the sweep knows its own leftovers.
    std::string digits;
    for (unsigned char c : base::random_bytes(kTmpDigits))
      digits += static_cast<char>('0' + c % 10);
    tmp = ".tmp-" + digits;
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return base::fail(sysFail(errno, "writing " + shown));
  }
  if (fd < 0) return base::fail(sysFail(EEXIST, "writing " + shown));
  auto failed = [&](int err) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return base::fail(sysFail(err, "writing " + shown));
  };
  if (int err = fill(fd); err != 0) {
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  int moved = replace ? ::renameat(dir, tmp.c_str(), dir, name.c_str())
                      : ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  if (moved != 0) {
    int err = errno;
    if (err == EEXIST && !replace) {
      ::unlinkat(dir, tmp.c_str(), 0);
      return base::fail(base::ErrorKind::InTheWay, base::basename(shown) + " is in the way");
    }
    return failed(err);
  }
  return {};
}

FileFill fillWith(std::string_view bytes) {
  return [bytes](int fd) { return writeAll(fd, bytes); };
}

base::Status writePath(const std::string& path, const FileFill& fill, bool replace) {
  std::string dir = base::dirname(path);
  base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::fail(sysFail(errno, "writing " + path));
  return writeThrough(fd.get(), base::basename(path), path, fill, replace);
}

base::Status writeBeneath(const std::string& root, std::string_view rel, std::string_view bytes,
                          bool replace) {
  if (!base::plain_relative(rel)) return base::fail(std::string(rel) + " leaves its folder");
  auto dir = base::open_dir_beneath(root, relParent(rel));
  if (!dir) return base::fail(dir.error().wrap("writing " + std::string(rel)));
  return writeThrough(dir->get(), relLast(rel), std::string(rel), fillWith(bytes), replace);
}

}  // namespace

int writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

base::Status writeFile(const std::string& path, std::string_view bytes) {
  return writePath(path, fillWith(bytes), true);
}

base::Status writeFileBy(const std::string& path, const FileFill& fill) {
  return writePath(path, fill, true);
}

base::Status writeNewFile(const std::string& path, std::string_view bytes) {
  return writePath(path, fillWith(bytes), false);
}

base::Status writeFileIn(const std::string& root, std::string_view rel, std::string_view bytes) {
  return writeBeneath(root, rel, bytes, true);
}

base::Status writeNewFileIn(const std::string& root, std::string_view rel, std::string_view bytes) {
  return writeBeneath(root, rel, bytes, false);
}

base::Result<std::string> readRegular(const std::string& path, size_t limit,
                                      const std::string& shown, struct stat* held) {
  const std::string& named = shown.empty() ? path : shown;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::fail(sysFail(errno, named));
  // Looked at first, so that no device or pipe is ever opened.
  if (!S_ISREG(st.st_mode))
    return base::fail(base::ErrorKind::NotRegular, base::basename(path) + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit)
    return base::fail(base::ErrorKind::TooLarge, std::string(kTooLarge));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return base::fail(sysFail(errno, named));
  // The file may have been swapped between the look and the open.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    ::close(fd);
    return base::fail(base::ErrorKind::NotRegular, base::basename(path) + " is not a regular file");
  }
  if (held) *held = opened;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(sysFail(err, named));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return base::fail(base::ErrorKind::TooLarge, std::string(kTooLarge));
    }
  }
  ::close(fd);
  return out;
}

Store::Store(std::string dir, std::function<int64_t()> now, std::string keptCatalog)
    : dir_(std::move(dir)), now_(now ? std::move(now) : std::function<int64_t()>(base::now_ms)) {
  // The vault is walked with what the last start kept of it while
  // index.json is parsed, and the vault's records listed (in id order).
  struct stat indexSt {};
  if (!keptCatalog.empty() &&
      ::stat(base::join(base::join(dir_, ".qv"), "index.json").c_str(), &indexSt) == 0) {
    catalogKept_ = keptCatalog;
    catalog_ = std::make_unique<Catalog>(dir_, keptCatalog);
  }
  // (only with a kept file: a walk that parses every note beside the index
  // parse leaves their blocks interleaved, tens of MB more held at 100,000)
  struct stat keptSt {};
  if (catalog_ && ::stat(keptCatalog.c_str(), &keptSt) == 0) {
    firstWalk_ = std::jthread([c = catalog_.get()] {
      // (a walk that failed is walked again by the first look)
      try {
        c->now();
      } catch (...) {
      }
    });
  }
  std::vector<std::string> ids;
  Beside listing([&] {
    ids = RecordFiles::idsIn(base::join(dir_, ".qv"));
    std::sort(ids.begin(), ids.end());
  });
  std::optional<VaultIndex> idx = readIndex(dir_);
  listing.join();
  if (idx) {
    notes_.setIndex(std::move(*idx));
    notes_.recoverLocked(ids);
  }
  // (no vault: no catalog)
  if (!vault()) {
    if (firstWalk_.joinable()) firstWalk_.join();
    catalog_.reset();
  }
}

StoreThread::Jobs Store::threadJobs() {
  return {
      .latest = [this]() -> std::optional<StoreThread::Numbered> {
        // Only the changed members are encoded under the lock; the whole
        // bytes, the index's size, are put together after it.
        std::unique_lock lock(mu_);
        if (!notes_.index()) return std::nullopt;
        uint64_t n = thread_.numberLocked();
        auto changes = notes_.index()->changes();
        lock.unlock();
        if (auto bytes = std::move(changes).bytes())
          return StoreThread::Numbered{n, std::move(*bytes)};
        // A field was changed directly: made afresh under the lock.
        lock.lock();
        if (!notes_.index()) return std::nullopt;
        return StoreThread::Numbered{thread_.numberLocked(), notes_.index()->encoded()};
      },
      .write = [this](std::string_view bytes) { return writeIndexFile(dir_, bytes); },
      .sweep = [this] { sweep(); },
  };
}

Store::~Store() = default;

std::string RecordFiles::recordDir() const {
  return notes_.index() ? base::join(dir_, ".qv") : dir_;
}

std::string RecordFiles::recordRel(const std::string& id) const {
  return notes_.index() ? ".qv/" + id + ".json" : id + ".json";
}

std::pair<std::string, std::string> RecordFiles::paths(const std::string& id) const {
  std::string record = base::join(recordDir(), id + ".json");
  if (!notes_.index()) return {base::join(dir_, id + ".md"), record};
  auto it = notes_.index()->Docs.find(id);
  if (it == notes_.index()->Docs.end()) return {"", record};
  return {base::join(dir_, it->second), record};
}

base::Status RecordFiles::ensureDir() {
  if (notes_.index()) return makeDirsIn(dir_, ".qv");
  if (auto s = base::make_dirs(dir_, 0700); !s) return s;
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) return base::fail(sysFail(errno, dir_));
  if (!S_ISDIR(st.st_mode)) return base::fail(dir_ + " is not a directory");
  return {};
}

base::Result<Meta> RecordFiles::metaLocked(const std::string& id) {
  auto none = [] { return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc)); };
  if (!isID(id)) return none();
  auto bytes = readRegular(paths(id).second, kMaxRecord);
  if (!bytes) return none();
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  auto m = metaFromJSON(j);
  if (!m || m->ID != id) return none();
  settle(*m, notes_.index());
  return *m;
}

namespace {

void settleOn(Meta& m, const std::string* rel, const VaultIndex* dirs) {
  if (m.FileName.empty()) m.FileName = FileName(m);
  if (m.Version < 1) m.Version = 1;
  auto folder = CleanFolder(m.Folder);
  m.Folder = folder ? *folder : "";
  m.VaultFolder.clear();
  m.madeFrom.reset();
  if (rel) {
    m.madeFrom = m.Name;
    m.Name = relLast(*rel);
    m.VaultFolder = dirs->scopeFolder(*rel);
  }
  m.Path = pathOf(m);
}

}  // namespace

void settle(Meta& m, const VaultIndex* idx) {
  const std::string* rel = nullptr;
  if (idx)
    if (auto it = idx->Docs.find(m.ID); it != idx->Docs.end()) rel = &it->second;
  settleOn(m, rel, idx);
}

void settle(Meta& m, const std::string* rel, const VaultIndex& dirs) {
  settleOn(m, rel, &dirs);
}

base::Status RecordFiles::writeMetaLocked(Meta m) {
  m.Path.clear();
  m.VaultFolder.clear();
  if (m.madeFrom) m.Name = *m.madeFrom;
  auto j = base::records::write_fields(kStoredMeta, m);
  return writeFileIn(dir_, recordRel(m.ID),
                     j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

base::Result<std::string> Store::textLocked(const std::string& id, Doc* from) {
  if (notes_.index()) {
    auto note = notes_.fileLocked(id);
    if (!note) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
    if (from) {
      from->File = note->path;
      from->Rel = note->rel;
      from->St = note->st;
    }
    return stripFrontmatter(note->content).first;
  }
  const std::string path = records_.paths(id).first;
  struct stat st {};
  auto text = readRegular(path, kMaxText, "", &st);
  if (!text) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  if (from) {
    from->File = path;
    from->Rel = base::basename(path);
    from->St = st;
  }
  return text;
}

base::Status Store::writeTextLocked(std::string_view text, Meta& m, std::string* fresh,
                                    IndexUndo* undo) {
  if (!notes_.index()) return writeFileIn(dir_, m.ID + ".md", text);
  if (notes_.index()->Docs.contains(m.ID) && notes_.fileLocked(m.ID)) {
    std::string rel = notes_.index()->Docs[m.ID];
    std::string bytes = m.Source == "vault" ? std::string(text) : withFrontmatter(text, "", m);
    if (auto s = writeFileIn(dir_, rel, bytes); !s) return s;
    m.noteHash = Hash(bytes);
    return {};
  }
  // A note placed afresh: the index keeps the place (and the names it
  // claimed) only once the note is written, so a failed write leaves the
  // index as it was.
  IndexUndo own;
  if (!undo) undo = &own;
  auto placed = notes_.placeLocked(m, undo);
  if (!placed) {
    undo->back(*notes_.index());
    return base::fail(placed.error());
  }
  std::string rel = *placed;
  std::string bytes = withFrontmatter(text, "", m);
  // A new note never replaces a file the note app wrote since its name was
  // claimed.
  base::Status s = writeNewFileIn(dir_, rel, bytes);
  if (s && !fresh) {
    s = notes_.saveIndexLocked();
    if (!s) (void)unlinkIn(dir_, rel);
  }
  if (!s) {
    undo->back(*notes_.index());
    pruneDirs(dir_, relParent(rel));
    return s;
  }
  if (fresh) *fresh = rel;
  m.noteHash = Hash(bytes);
  return {};
}

void Store::removeTextLocked(const std::string& id) {
  if (!notes_.index()) {
    (void)unlinkIn(dir_, id + ".md");
    return;
  }
  if (auto note = notes_.fileLocked(id)) {
    if (unlinkIn(dir_, note->rel)) pruneDirs(dir_, relParent(note->rel));
  }
  notes_.index()->dropDoc(id);
  (void)notes_.saveIndexLocked();
}

std::vector<std::string> RecordFiles::idsLocked() {
  return idsIn(recordDir());
}

std::vector<std::string> RecordFiles::idsIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != 29 || !name.ends_with(".json")) continue;
    std::string id(name.substr(0, 24));
    if (isID(id)) out.push_back(std::move(id));
  }
  ::closedir(d);
  return out;
}

std::vector<Meta> RecordFiles::listLocked() {
  std::vector<Meta> out;
  for (auto& id : idsLocked())
    if (auto m = metaLocked(id)) out.push_back(std::move(*m));
  std::sort(out.begin(), out.end(), listedBefore);
  return out;
}

bool ownTemporary(std::string_view name) {
  if (name.size() != 5 + kTmpDigits || !name.starts_with(".tmp-")) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Store::sweepDueLocked() {
  // A temporary is swept once it is an hour old, so a walk of the whole
  // folder every ten minutes is soon enough, and an add costs no walk.
  int64_t now = now_();
  if (swept_ != 0 && now - swept_ < kSweepEvery) return false;
  swept_ = now;
  return true;
}

namespace {

// Removes the store's old temporaries from the open folder `fd` (taken) and,
// when `deep`, from every folder below it but the note app's own, each opened
// from its parent without following a link. Only a temporary's name is
// looked at further, so the walk costs a read of each folder, not a look at
// each file.
void sweepFolder(int fd, int64_t cutoff, bool deep) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> below;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      dir = S_ISDIR(st.st_mode);
    }
    if (dir) {
      if (deep && name != ".obsidian") below.emplace_back(name);
      continue;
    }
    // Only the names writeFile makes: a ".tmp-" file of the user's is theirs.
    if (!ownTemporary(name)) continue;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  for (auto& name : below) {
    int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) sweepFolder(sub, cutoff, true);
  }
  ::closedir(d);
}

}  // namespace

void Store::sweep() {
  // On the store's thread, without the store's lock: what it removes is
  // the store's own and an hour old, written by no one now. The flat folder
  // is one folder; a vault is walked whole.
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) sweepFolder(fd, now_() / 1000 - 3600, vault());
}

base::Result<Store::Added> Store::add(bool dedupe, const NewDoc& in) {
  if (auto s = Check(in.content); !s) return base::fail(s.error());
  auto folder = CleanFolder(in.folder);
  if (!folder) return base::fail(base::ErrorKind::Invalid, std::string(kNotFolder));
  if (folder->starts_with("critic/"))
    return base::fail(base::ErrorKind::NotAllowed, std::string(kCritic));

  std::lock_guard lock(mu_);
  if (dedupe && !in.origin.empty()) {
    std::string origin = base::clean_path(in.origin);
    std::string hash = Hash(in.content);
    auto known = [&](const DocList& docs) -> std::optional<Meta> {
      for (auto& m : docs)
        if (m->Origin == origin && m->SHA256 == hash) return *m;
      return std::nullopt;
    };
    if (auto m = known(listedLocked())) return Added{*m, true};
  }
  if (auto s = records_.ensureDir(); !s) return base::fail(s.error());
  int64_t now = now_();
  Meta m;
  m.Title = CleanTitle(in.title);
  if (m.Title.empty()) m.Title = TitleFor(in.content, in.name);
  m.ID = newID(now);
  m.Version = 1;
  m.Session = in.session;
  m.Window = in.window;
  m.WindowName = in.windowName;
  m.Pane = in.pane;
  m.PaneID = in.paneId;
  m.Agent = in.agent;
  m.AgentSession = in.agentSession;
  m.AgentCwd = in.agentCwd;
  m.Source = in.source;
  m.CreatedAt = now;
  m.Size = static_cast<int64_t>(in.content.size());
  m.Folder = *folder;
  if (in.origin.starts_with('/')) {
    m.Origin = base::clean_path(in.origin);
    m.SHA256 = Hash(in.content);
  }
  if (!in.copyOf.empty()) {
    if (auto from = records_.metaLocked(in.copyOf)) {
      m.Session = from->Session;
      m.Window = from->Window;
      m.WindowName = from->WindowName;
      m.Pane = from->Pane;
      m.PaneID = from->PaneID;
      m.Agent = from->Agent;
      m.AgentSession = from->AgentSession;
      m.AgentCwd = from->AgentCwd;
      if (folder->empty()) m.Folder = from->Folder;
    }
  }
  if (!in.name.empty()) m.Name = std::string(lastElement(in.name));
  m.FileName = FileName(m);
  // A creation that fails leaves the index as it was: no entry, no name
  // taken. The index is saved last, once the note and its record are
  // written, so it is never written at all when either fails.
  IndexUndo undo;
  std::string fresh;
  auto failed = [&](const base::Error& e) -> base::Result<Added> {
    if (!notes_.index()) {
      (void)unlinkIn(dir_, m.ID + ".md");
    } else {
      if (!fresh.empty() && unlinkIn(dir_, fresh)) pruneDirs(dir_, relParent(fresh));
      undo.back(*notes_.index());
    }
    return base::fail(e);
  };
  if (auto s = writeTextLocked(in.content, m, &fresh, &undo); !s) return base::fail(s.error());
  if (auto s = records_.writeMetaLocked(m); !s) return failed(s.error());
  // The note and its record are all a next start needs to find the
  // document (recoverLocked), so the index's write is not waited for.
  if (notes_.index()) notes_.saveIndexLaterLocked();
  if (notes_.index())
    if (auto it = notes_.index()->Docs.find(m.ID); it != notes_.index()->Docs.end()) {
      m.madeFrom = m.Name;
      m.Name = relLast(it->second);
      m.VaultFolder = notes_.index()->scopeFolder(it->second);
    }
  m.Path = pathOf(m);
  if (sweepDueLocked()) thread_.sweepDue();
  return Added{m, false};
}

base::Result<Meta> Store::Update(const std::string& id, std::string_view title,
                                 std::string_view text, int64_t base, Meta* current) {
  if (auto s = Check(text); !s) return base::fail(s.error());
  std::lock_guard lock(mu_);
  auto m = records_.metaLocked(id);
  if (!m) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  notes_.freshLocked(*m);
  if (base > 0 && base != m->Version) {
    if (current) *current = *m;
    return base::fail(base::ErrorKind::Changed, std::string(kChanged));
  }
  // The text as it was, put back should the record fail to follow.
  auto before = textLocked(id);
  if (std::string t = CleanTitle(title); !t.empty()) m->Title = t;
  m->Version += 1;
  m->Size = static_cast<int64_t>(text.size());
  m->UpdatedAt = now_();
  m->FileName = FileName(*m);
  if (m->Source == "vault") m->SHA256 = Hash(text);
  if (auto s = writeTextLocked(text, *m); !s) return base::fail(s.error());
  if (auto s = records_.writeMetaLocked(*m); !s) {
    if (before)
      (void)writeTextLocked(*before, *m);
    else
      removeTextLocked(id);
    return base::fail(s.error());
  }
  m->Path = pathOf(*m);
  return *m;
}

base::Result<Doc> Store::Get(const std::string& id) {
  std::lock_guard lock(mu_);
  auto m = records_.metaLocked(id);
  if (!m) return base::fail(m.error());
  Doc doc;
  auto text = textLocked(id, &doc);
  if (!text) return base::fail(base::ErrorKind::NotFound, std::string(kNoDoc));
  // The lookup may have found the note elsewhere and changed the index.
  m = records_.metaLocked(id);
  if (!m) return base::fail(m.error());
  notes_.freshLocked(*m);
  doc.meta = std::move(*m);
  doc.Content = std::move(*text);
  return doc;
}

base::Status Store::Delete(const std::string& id) {
  std::lock_guard lock(mu_);
  auto m = records_.metaLocked(id);
  if (!m) return base::fail(m.error());
  removeTextLocked(id);
  return unlinkIn(dir_, records_.recordRel(id));
}

}  // namespace qv::docs
