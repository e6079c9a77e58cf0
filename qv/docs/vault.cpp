#include "qv/docs/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/vault.h"

namespace qv::docs {

namespace {

std::string trimSpace(std::string_view s) {
  return std::string(base::runes::trim(s));
}

// Drops whole characters from the end until at most `limit` bytes remain.
std::string cutBytes(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
  return s;
}

std::string lower(std::string_view s) {
  return foldCase(s);
}

std::string dropMd(std::string s) {
  if (s.size() >= 3 && lower(s.substr(s.size() - 3)) == ".md") s.resize(s.size() - 3);
  return s;
}

}  // namespace

bool safeSegment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool safeRel(std::string_view rel) {
  if (rel.empty()) return false;
  size_t at = 0;
  for (;;) {
    size_t slash = rel.find('/', at);
    std::string_view seg = rel.substr(at, slash == std::string_view::npos ? rel.npos : slash - at);
    if (!safeSegment(seg)) return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::string relParent(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash));
}

std::string relLast(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string relJoin(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  return std::string(folder) + "/" + std::string(name);
}

base::Status confined(const std::string& root, std::string_view rel) {
  if (!rel.empty() && !safeRel(rel)) return base::fail(std::string(rel) + " leaves the vault");
  std::string at = root;
  std::string parent = relParent(rel);
  size_t from = 0;
  while (from < parent.size()) {
    size_t slash = parent.find('/', from);
    if (slash == std::string::npos) slash = parent.size();
    at = base::join(at, parent.substr(from, slash - from));
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return base::fail(std::string(rel) + " leaves the vault");
    from = slash + 1;
  }
  return {};
}

std::string VaultIndex::encoded() const {
  return text_.bytes(*this);
}

base::Status writeIndexFile(const std::string& dir, std::string_view bytes) {
  // The vault folder itself may be new (a migration's first save).
  if (auto s = base::make_dirs(dir, 0700); !s) return s;
  if (auto s = makeDirsIn(dir, ".qv"); !s) return s;
  return writeFileIn(dir, ".qv/index.json", bytes);
}

base::Status VaultIndex::save(const std::string& dir) const {
  ++revision;
  return writeIndexFile(dir, encoded());
}

void IndexUndo::back(VaultIndex& idx) {
  ++idx.revision;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)(idx);
  steps_.clear();
}

void VaultIndex::setName(const std::string& folder, const std::string& low, int64_t n,
                         IndexUndo* undo) {
  auto [table, made] = Names.try_emplace(folder);
  if (undo) {
    if (made) undo->steps_.push_back([folder](VaultIndex& i) { i.dropNames(folder); });
    std::optional<int64_t> was;
    if (auto it = table->second.find(low); it != table->second.end()) was = it->second;
    undo->steps_.push_back([folder, low, was](VaultIndex& i) {
      auto& t = i.Names[folder];
      i.text_.name(folder, low);
      if (was)
        t[low] = *was;
      else
        t.erase(low);
    });
  }
  text_.name(folder, low);
  table->second[low] = n;
}

std::map<std::string, std::string>& VaultIndex::dirsAt(const std::string& at, IndexUndo* undo) {
  ++revision;
  auto [table, made] = Dirs.try_emplace(at);
  if (made) text_.dirTable(at);
  if (made && undo)
    undo->steps_.push_back([at](VaultIndex& i) {
      i.Dirs.erase(at);
      i.text_.dirTable(at);
    });
  return table->second;
}

void VaultIndex::place(const std::string& id, const std::string& rel, IndexUndo* undo) {
  ++revision;
  if (undo) {
    std::optional<std::string> was;
    if (auto it = Docs.find(id); it != Docs.end()) was = it->second;
    undo->steps_.push_back([id, was](VaultIndex& i) {
      if (was)
        i.place(id, *was);
      else
        i.dropDoc(id);
    });
  }
  text_.doc(id);
  logPlaced(id);
  Docs[id] = rel;
}

void VaultIndex::dropDoc(const std::string& id) {
  ++revision;
  text_.doc(id);
  logPlaced(id);
  Docs.erase(id);
}

void VaultIndex::logPlaced(const std::string& id) {
  if (placedLost_) return;
  // Bounded: a copy made again costs no more than a long list applied.
  if (placed_.size() >= Docs.size() / 4 + 64) {
    placedLost_ = true;
    placed_.clear();
    placed_.shrink_to_fit();
    return;
  }
  placed_.push_back(id);
}

std::optional<std::vector<std::string>> VaultIndex::takePlaced() {
  bool lost = std::exchange(placedLost_, false);
  auto out = std::exchange(placed_, {});
  if (lost) return std::nullopt;
  return out;
}

void VaultIndex::dropNames(const std::string& folder) {
  text_.nameTable(folder);
  Names.erase(folder);
}

base::Result<std::string> VaultIndex::claim(const std::string& folder, std::string_view name,
                                            std::string_view ending, const TakenTest& taken,
                                            IndexUndo* undo) {
  auto [found, made] = Names.try_emplace(folder);
  if (made) text_.nameTable(folder);
  if (made && undo) undo->steps_.push_back([folder](VaultIndex& i) { i.dropNames(folder); });
  const auto& table = found->second;
  std::string low = lower(name);
  if (!table.contains(low)) {
    auto t = taken(relJoin(folder, name));
    if (!t) return base::fail(t.error());
    if (!*t) {
      setName(folder, low, 1, undo);
      return std::string(name);
    }
  }
  std::string stem(name), tail;
  if (!ending.empty() && low.ends_with(lower(ending))) {
    stem = std::string(name.substr(0, name.size() - ending.size()));
    tail = std::string(name.substr(name.size() - ending.size()));
  }
  auto was = table.find(low);
  int64_t n = was != table.end() && was->second >= 1 ? was->second : 1;
  // Bounded: a folder that cannot be examined must not keep the store's
  // lock forever.
  for (int tries = 0; tries < kClaimTries; ++tries, ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + tail;
    std::string cl = lower(candidate);
    if (table.contains(cl)) continue;
    auto t = taken(relJoin(folder, candidate));
    if (!t) return base::fail(t.error());
    if (*t) continue;
    setName(folder, low, n + 1, undo);
    setName(folder, cl, 1, undo);
    return candidate;
  }
  return base::fail("no free name for " + std::string(name) + " in " +
                    (folder.empty() ? std::string("the vault") : folder));
}

base::Result<std::string> VaultIndex::folderFor(const TakenTest& taken, const Meta& m,
                                                IndexUndo* undo) {
  ++revision;
  std::string at;
  for (auto& step : places(m)) {
    if (step.literal) {
      at = relJoin(at, step.name);
      continue;
    }
    auto& table = dirsAt(at, undo);
    if (auto it = table.find(step.key); it != table.end()) {
      at = relJoin(at, it->second);
      continue;
    }
    auto name = claim(at, step.name, "", taken, undo);
    if (!name) return base::fail(name.error());
    if (undo)
      undo->steps_.push_back([at, key = step.key](VaultIndex& i) {
        i.Dirs[at].erase(key);
        i.text_.dir(at, key);
      });
    text_.dir(at, step.key);
    Dirs[at][step.key] = *name;
    at = relJoin(at, *name);
  }
  return at;
}

std::string VaultIndex::scopeFolder(std::string_view note) const {
  if (Layout < 2) return "";
  std::string folder = relParent(note);
  if (relLast(folder) == ".briefs") folder = relParent(folder);
  if (folder.empty()) return "";
  size_t slash = folder.find('/');
  std::string first = folder.substr(0, slash);
  auto hasValue = [](const std::map<std::string, std::string>* m, const std::string& v) {
    if (!m) return false;
    for (auto& [k, val] : *m)
      if (val == v) return true;
    return false;
  };
  auto find = [&](const std::string& key) -> const std::map<std::string, std::string>* {
    auto it = Dirs.find(key);
    return it == Dirs.end() ? nullptr : &it->second;
  };
  if (!hasValue(find(""), first)) return "";
  if (slash != std::string::npos) {
    std::string rest = folder.substr(slash + 1);
    std::string second = rest.substr(0, rest.find('/'));
    if (hasValue(find(first), second)) return first + "/" + second;
  }
  return first;
}

void VaultIndex::handed(std::string_view folder, std::string_view name) {
  std::string f = folder == "." ? "" : std::string(folder);
  auto& table = Names[f];
  std::string low = lower(name);
  text_.name(f, low);
  if (auto it = table.find(low); it == table.end() || it->second == 0) table[low] = 1;
}

void VaultIndex::took(const std::string& folder, std::string_view wanted, std::string_view got,
                      std::string_view ending) {
  std::string low = lower(wanted), gotLow = lower(got);
  auto [table, made] = Names.try_emplace(folder);
  if (made) text_.nameTable(folder);
  std::string stem = low, tail;
  if (!ending.empty() && low.ends_with(lower(ending))) {
    stem.resize(low.size() - ending.size());
    tail = low.substr(stem.size());
  }
  std::string_view g = gotLow;
  if (gotLow != low && g.starts_with(stem + " (") && g.ends_with(")" + tail)) {
    std::string_view n = g.substr(stem.size() + 2, g.size() - stem.size() - 3 - tail.size());
    bool digits = !n.empty() && n.size() < 18 &&
                  std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      int64_t next = std::stoll(std::string(n)) + 1;
      if (auto it = table->second.find(low); it == table->second.end() || it->second < next)
        setName(folder, low, next, nullptr);
    }
  }
  if (!table->second.contains(gotLow)) setName(folder, gotLow, 1, nullptr);
}

void VaultIndex::restore(const Meta& m, const std::string& rel) {
  std::string folder = relParent(rel);
  std::string at;
  size_t from = 0;
  for (auto& step : places(m)) {
    if (from >= folder.size()) break;
    size_t slash = folder.find('/', from);
    if (slash == std::string::npos) slash = folder.size();
    std::string seg = folder.substr(from, slash - from);
    from = slash + 1;
    if (step.literal) {
      // A note moved since it was placed tells nothing further.
      if (seg != step.name) break;
    } else {
      auto& table = dirsAt(at, nullptr);
      auto it = table.find(step.key);
      if (it == table.end()) {
        text_.dir(at, step.key);
        table[step.key] = seg;
        took(at, step.name, seg, "");
      } else if (it->second != seg) {
        break;
      }
    }
    at = relJoin(at, seg);
  }
  place(m.ID, rel);
  took(folder, noteName(m), relLast(rel), ".md");
}

VaultIndex freshIndex() {
  VaultIndex i;
  i.Layout = 2;
  i.Names[""]["critic"] = 1;
  return i;
}

std::string SafeName(std::string_view nameIn) {
  // Bidirectional controls go: every client would draw the name reordered.
  std::string name;
  name.reserve(nameIn.size());
  for (size_t at = 0; at < nameIn.size();) {
    auto r = base::runes::decode(nameIn.substr(at));
    size_t n = r.len ? r.len : 1;
    if (!base::runes::is_bidi_control(r.cp)) name.append(nameIn.substr(at, n));
    at += n;
  }
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
               c == '>' || c == '|' || u < 0x20 || u == 0x7F;
    out += bad ? '-' : c;
  }
  out = trimSpace(out);
  if (out.starts_with('.')) out[0] = '-';
  out = cutBytes(std::move(out), 200);
  return trimSpace(out);
}

std::vector<PlacePart> places(const Meta& m) {
  if (m.Source == "critic" || m.Folder == "critic") return {{"", "critic", true}};
  std::vector<PlacePart> out;
  if (!m.Folder.empty()) {
    // A folder the user chose is where the note lives, in the vault as in
    // the listing; the pane it came from is in its frontmatter.
    const std::string& folder = m.Folder;
    for (size_t from = 0; from <= folder.size();) {
      size_t slash = folder.find('/', from);
      if (slash == std::string::npos) slash = folder.size();
      if (std::string s = SafeName(folder.substr(from, slash - from)); !s.empty())
        out.push_back({"", s, true});
      from = slash + 1;
    }
  } else if (std::string s = SafeName(m.Session); !s.empty()) {
    out.push_back({m.Session, s, false});
    PlacePart w{m.WindowName, SafeName(m.WindowName), false};
    if (w.name.empty() && m.Window) w.key = w.name = std::to_string(*m.Window);
    if (!w.name.empty()) out.push_back(w);
  }
  if (m.Source == "brief") out.push_back({"", ".briefs", true});
  return out;
}

std::string noteName(const Meta& m) {
  // A text left in the outbox by `qv doc` is named for when it was left;
  // its note is named as the text handed over directly would be.
  std::string n = SafeName(m.madeFrom ? *m.madeFrom : OutboxNamed(m.Name) ? "" : m.Name);
  if (n.empty()) n = SafeName(m.Title);
  if (n.empty()) n = m.ID;
  if (lower(n).ends_with(".md")) return n;
  return n + ".md";
}

std::pair<std::string, bool> FolderOf(const std::string& vault, const Meta& m) {
  auto idx = readIndex(vault);
  auto steps = places(m);
  if (!idx) {
    std::string out;
    for (auto& s : steps) out = relJoin(out, s.name);
    return {out, false};
  }
  std::string at;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].literal) {
      at = relJoin(at, steps[i].name);
      continue;
    }
    auto t = idx->Dirs.find(at);
    if (t != idx->Dirs.end())
      if (auto k = t->second.find(steps[i].key); k != t->second.end()) {
        at = relJoin(at, k->second);
        continue;
      }
    for (size_t j = i; j < steps.size(); ++j) at = relJoin(at, steps[j].name);
    break;
  }
  return {at, true};
}

bool sameNote(std::string_view current, std::string_view wanted) {
  std::string c = dropMd(lower(current));
  static const RE2 num(R"( \(\d+\)$)");
  RE2::Replace(&c, num, "");
  return c == dropMd(lower(wanted));
}

namespace {

// The open folder of a path's parent and the path's last segment.
struct Parent {
  base::Fd dir;
  std::string name;
};

base::Result<Parent> parentIn(const std::string& root, std::string_view rel, bool create) {
  if (!safeRel(rel)) return base::fail(std::string(rel) + " leaves the vault");
  auto dir = base::open_dir_beneath(root, relParent(rel), create);
  if (!dir) return base::fail(dir.error());
  return Parent{std::move(*dir), relLast(rel)};
}

}  // namespace

base::Status makeDirsIn(const std::string& root, std::string_view rel) {
  if (rel.empty()) return {};
  if (!safeRel(rel)) return base::fail(std::string(rel) + " leaves the vault");
  auto dir = base::open_dir_beneath(root, rel, true);
  if (!dir) return base::fail(dir.error());
  return {};
}

base::Status removeIn(const std::string& root, std::string_view rel) {
  auto at = parentIn(root, rel, false);
  if (!at) {
    // Nothing there to remove.
    struct stat st {};
    if (::lstat(base::join(root, relParent(rel)).c_str(), &st) != 0 && errno == ENOENT) return {};
    return base::fail(at.error());
  }
  return base::remove_all_at(at->dir.get(), at->name, rel);
}

base::Status unlinkIn(const std::string& root, std::string_view rel) {
  auto at = parentIn(root, rel, false);
  if (!at) return base::fail(at.error());
  if (::unlinkat(at->dir.get(), at->name.c_str(), 0) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, "remove " + std::string(rel)));
  return {};
}

base::Status renameNoReplace(const std::string& root, std::string_view from, std::string_view to) {
  auto a = parentIn(root, from, false);
  if (!a) return base::fail(a.error());
  auto b = parentIn(root, to, false);
  if (!b) return base::fail(b.error());
  if (::renameat2(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str(), RENAME_NOREPLACE) ==
      0)
    return {};
  int err = errno;
  if (err == EEXIST)
    return base::fail(base::ErrorKind::InTheWay, std::string(to) + " is in the way");
  return base::fail(base::sys_error(err, "rename " + std::string(from)));
}

void pruneDirs(const std::string& root, std::string_view folderIn, std::string_view until) {
  std::string folder(folderIn);
  while (!folder.empty() && folder != "critic" && (until.empty() || folder != until)) {
    auto at = parentIn(root, folder, false);
    if (!at || ::unlinkat(at->dir.get(), at->name.c_str(), AT_REMOVEDIR) != 0) return;
    folder = relParent(folder);
  }
}

void walkVault(const std::string& root,
               const std::function<bool(const std::string& rel, const struct stat& st)>& visit) {
  auto walk = [&](auto& self, const std::string& rel) -> void {
    std::string abs = rel.empty() ? root : base::join(root, rel);
    DIR* d = ::opendir(abs.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
      std::string r = relJoin(rel, n);
      struct stat st {};
      if (::lstat(base::join(abs, n).c_str(), &st) != 0) continue;
      if (visit(r, st) && S_ISDIR(st.st_mode)) self(self, r);
    }
  };
  walk(walk, "");
}

}  // namespace qv::docs
