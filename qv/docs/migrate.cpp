/*
 * Moves documents between a flat folder, where texts and records are named by id, and a vault of
 * named notes whose records and index lie in .qv. Migrate copies everything in, saves the index
 * and then removes the flat files; Undo carries the notes back one by one. Relayout works inside a
 * vault: it plans the new paths in a second index, copies the vault and then renames. Migration
 * opens the store's index, lock and file lookups to these three. Migrate and Relayout write a
 * record of their moves into .qv, and Undo reads the migration ones to find the original paths.
 */
#include "qv/docs/migrate.h"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>

#include "base/fs.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/records.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {

using ojson = nlohmann::ordered_json;

namespace {

constexpr size_t kMaxRecords = 64u << 20;

// In a migration `from` is a path in the flat folder and `to` is relative to the vault; in a
// relayout both are relative to the vault.
struct Move {
  std::string id, from, to;
};

// The record of a run (<vault>/.qv/migration-<stamp>.json): when, from
// where to where, the moves (null when none) and whether folders moved;
// written with its moves, read with each move kept whole.
template <class M>
struct RunRecord {
  int64_t at = 0;
  std::string from, to;
  std::optional<std::vector<M>> moves;
  bool folders = false;
};

}  // namespace
}  // namespace qv::docs

template <>
struct base::records::Decl<qv::docs::Move> {
  using R = qv::docs::Move;
  // kUndoFields picks the first two entries by position, so id and from must stay at the front in
  // this order.
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id), defaulted("from", &R::from), defaulted("to", &R::to)};
};

// Serves both uses of the record: Move when writing, and raw JSON for a move when Undo reads, so
// that a malformed move can be skipped without losing the others.
template <class M>
struct base::records::Decl<qv::docs::RunRecord<M>> {
  using R = qv::docs::RunRecord<M>;
  static constexpr auto fields =
      std::tuple{defaulted("at", &R::at), defaulted("from", &R::from), defaulted("to", &R::to),
                 defaulted("moves", &R::moves), omit_empty("folders", &R::folders)};
};

namespace qv::docs {
namespace {

// What the undo takes of a move: its id and where it came from, both texts.
constexpr auto kUndoFields =
    std::tuple{base::wire::required_field(std::get<0>(base::records::Decl<Move>::fields)),
               base::wire::required_field(std::get<1>(base::records::Decl<Move>::fields))};

// Local time down to the millisecond: 5007 ms ends in ".007". The parts run from year to
// millisecond, so sorting the file names, as Undo does, puts them in order of local time.
std::string stamp(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms % 1000));
  return out;
}

// The record of a run, at `rel` below the vault.
base::Status writeRecord(const std::string& vault, const std::string& rel, int64_t at,
                         const std::string& from, const std::string& to,
                         const std::vector<Move>& moves, bool folders) {
  RunRecord<Move> record{.at = at, .from = from, .to = to, .folders = folders};
  if (!moves.empty()) record.moves = moves;
  ojson j = base::records::write(record);
  // Paths may hold bytes that are not UTF-8; the replace handler substitutes them where the strict
  // default would throw.
  return writeFileIn(vault, rel, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Older documents get to pick their names first. The id settles equal times, so the result does
// not depend on the order of the list.
void oldestFirst(std::vector<Meta>& docs) {
  std::sort(docs.begin(), docs.end(), [](const Meta& a, const Meta& b) {
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt < b.CreatedAt;
    return a.ID < b.ID;
  });
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Which document a failed step was about.
std::string stoppedBy(const Meta& m) {
  return "document " + m.ID + " (\"" + m.Title + "\")";
}

// A rename, or a copy and a removal when the two lie on different file
// systems (a vault on a disk of its own).
base::Status moveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // Other errors are final. Across file systems the copy is written before the original is
  // unlinked, so a failure in between does not lose the file.
  if (errno != EXDEV) return base::fail(base::sys_error(errno, "rename " + from));
  auto bytes = readRegular(from, kMaxRecords);
  if (!bytes) return base::fail(bytes.error());
  if (auto s = writeFile(to, *bytes); !s) return s;
  if (::unlink(from.c_str()) != 0) return base::fail(base::sys_error(errno, "remove " + from));
  return {};
}

}  // namespace

ojson toJSON(const MigrateReport& r) {
  return base::records::write(r);
}

// Counts distinct folders, parents included, and the note and folder names that end in a bracketed
// number. A single note "a/b/Plan (2).md" gives two folders, "a/b" and "a", and one numbered name.
std::pair<int64_t, int64_t> countVault(const VaultIndex& idx) {
  static const RE2 num(R"( \(\d+\)$)");
  std::set<std::string> folders;
  int64_t numbered = 0;
  for (auto& [id, rel] : idx.Docs) {
    for (std::string f = relParent(rel); !f.empty(); f = relParent(f)) folders.insert(f);
    std::string name = relLast(rel);
    if (name.ends_with(".md")) name.resize(name.size() - 3);
    if (RE2::PartialMatch(name, num)) ++numbered;
  }
  for (auto& f : folders)
    if (RE2::PartialMatch(relLast(f), num)) ++numbered;
  return {static_cast<int64_t>(folders.size()), numbered};
}

// The store's insides that the one-shot operations work on.
struct Migration {
  // Creates a fresh index when the store has none, so hasIndex must be asked first where the
  // difference matters, as in Relayout and Undo.
  static VaultIndex& index(Store& s) {
    if (!s.notes_.index()) s.notes_.setIndex(freshIndex());
    return *s.notes_.index();
  }
  static bool hasIndex(const Store& s) { return s.notes_.index() != nullptr; }
  static std::mutex& mu(Store& s) { return s.mu_; }
  static std::vector<Meta> list(Store& s) { return s.records_.listLocked(); }
  static base::Result<std::string> place(Store& s, Meta& m) { return s.notes_.placeLocked(m); }
  static base::Result<VaultNotes::Note> file(Store& s, const std::string& id) {
    return s.notes_.fileLocked(id);
  }
  static base::Result<bool> taken(Store& s, const std::string& rel) {
    return s.notes_.vaultTaken(rel);
  }
  static base::Result<bool> dirTaken(Store& s, const std::string& rel) {
    return s.notes_.vaultDirTaken(rel);
  }
  static void setIndex(Store& s, VaultIndex idx) { s.notes_.setIndex(std::move(idx)); }
};

base::Status Migrate(const std::string& flat, const std::string& vault, int64_t nowMs,
                     MigrateReport& report) {
  report.Root = vault;
  Store from(flat);
  if (Migration::hasIndex(from)) return base::fail(flat + " is a vault, not the flat folder");
  auto docs = from.List();
  oldestFirst(docs);
  if (auto s = base::make_dirs(vault, 0700); !s) return s;
  if (auto s = makeDirsIn(vault, ".qv"); !s) return s;
  std::string qv = base::join(vault, ".qv");
  Store to(vault);
  VaultIndex& idx = Migration::index(to);
  // Documents an earlier run copied in and saved in the index, whose flat
  // files it had not yet removed: only those files are left to remove.
  std::vector<Meta> copiedBefore;
  // The predicate also collects what it drops. Both signs are needed: a run that broke off before
  // saving its index can leave a record in .qv, and that document must be copied again.
  std::erase_if(docs, [&](const Meta& m) {
    if (!idx.Docs.contains(m.ID) || !exists(base::join(qv, m.ID + ".json"))) return false;
    copiedBefore.push_back(m);
    return true;
  });
  bool folders = exists(base::join(flat, "folders.json"));
  // Once the index is saved the vault has everything: the flat files go.
  auto finish = [&] {
    // Unlink results are ignored, since the vault is complete by now. Moved counts the documents
    // copied in this run and not those in copiedBefore.
    for (auto* list : {&copiedBefore, &docs})
      for (auto& m : *list) {
        (void)::unlink(base::join(flat, m.ID + ".json").c_str());
        (void)::unlink(base::join(flat, m.ID + ".md").c_str());
      }
    if (folders) (void)::unlink(base::join(flat, "folders.json").c_str());
    report.Moved = static_cast<int64_t>(docs.size());
    std::tie(report.Dirs, report.Numbered) = countVault(idx);
  };
  if (docs.empty() && !folders) {
    if (!readIndex(vault))
      if (auto s = idx.save(vault); !s) return s;
    finish();
    return {};
  }
  // Notes of the vault that are the very files of flat documents (hard
  // links) would be counted twice.
  std::vector<std::pair<std::string, struct stat>> vaultNotes;
  walkVault(vault, [&](const std::string& rel, const struct stat& st) {
    std::string name = relLast(rel);
    if (S_ISDIR(st.st_mode)) return !name.starts_with('.');
    if (S_ISREG(st.st_mode) && foldCase(name).ends_with(".md")) vaultNotes.push_back({rel, st});
    return false;
  });
  std::vector<struct stat> flatFiles;
  for (auto& m : docs) {
    std::string text = base::join(flat, m.ID + ".md");
    struct stat st {};
    if (::lstat(text.c_str(), &st) != 0)
      return base::fail(base::sys_error(errno, text).wrap(stoppedBy(m)));
    if (!S_ISREG(st.st_mode))
      return base::fail(base::Error(m.ID + ".md is not a regular file").wrap(stoppedBy(m)));
    flatFiles.push_back(st);
  }
  // An inode number is unique only within its device, so both must match. Dropping the vault's
  // name leaves the data under its flat name, from which it is copied below.
  for (auto& [rel, vst] : vaultNotes)
    for (auto& fst : flatFiles)
      if (vst.st_dev == fst.st_dev && vst.st_ino == fst.st_ino) {
        if (unlinkIn(vault, rel)) pruneDirs(vault, relParent(rel));
        break;
      }
  // Nothing leaves the flat folder before the vault has every document and
  // the index that lists them: a migration stopped part way removes what it
  // copied, and the documents are all where they were.
  std::vector<Move> moves;
  std::vector<std::string> copied;  // vault-relative, in the order written
  std::string recordRel = ".qv/migration-" + stamp(nowMs) + ".json";
  bool recorded = false;
  // Takes the copies away and returns a failure in either case. Files go in reverse order, a
  // failed removal does not stop the others, and the first such error joins the message. Folders
  // are pruned for the planned targets, since one may exist before its note was written.
  auto putBack = [&](const base::Error& why) -> base::Status {
    base::Status back;
    for (auto it = copied.rbegin(); it != copied.rend(); ++it)
      if (auto s = unlinkIn(vault, *it); !s && back) back = s;
    for (auto& mv : moves) pruneDirs(vault, relParent(mv.to));
    if (recorded) (void)unlinkIn(vault, recordRel);
    report.Record.clear();
    if (!back)
      return base::fail(why.wrap("nothing was moved").text() + "; copies of some are left in " +
                        vault + " (" + back.error().text() + ")");
    return base::fail(why.wrap("nothing was moved"));
  };
  // Names are settled before the first note is written, so a failure here has no copies to remove.
  // docs keeps its order from here on: moves[i] belongs to docs[i] in the copying loop.
  for (auto& m : docs) {
    auto rel = Migration::place(to, m);
    if (!rel) return putBack(rel.error().wrap(stoppedBy(m)));
    moves.push_back({m.ID, base::join(flat, m.ID + ".md"), *rel});
  }
  // Written before the first copy, so the flat paths are on record for Undo as soon as notes begin
  // to appear.
  if (auto s = writeRecord(vault, recordRel, nowMs, flat, vault, moves, folders); !s)
    return putBack(s.error());
  recorded = true;
  report.Record = base::join(vault, recordRel);
  for (size_t i = 0; i < moves.size(); ++i) {
    auto& mv = moves[i];
    const Meta& m = docs[i];
    auto text = readRegular(mv.from, kMaxText);
    if (!text) return putBack(text.error().wrap(stoppedBy(m)));
    // The record byte for byte: it is read from the vault from now on.
    auto record = readRegular(base::join(flat, m.ID + ".json"), kMaxRecord);
    if (!record) return putBack(record.error().wrap(stoppedBy(m)));
    // A path joins `copied` after its write succeeded. When this write fails because the name is
    // occupied, putBack therefore does not delete the file that was there.
    if (auto s = writeNewFileIn(vault, mv.to, withFrontmatter(*text, "", m)); !s)
      return putBack(s.error().wrap(stoppedBy(m)));
    copied.push_back(mv.to);
    std::string recordIn = ".qv/" + m.ID + ".json";
    if (auto s = writeFileIn(vault, recordIn, *record); !s)
      return putBack(s.error().wrap(stoppedBy(m)));
    copied.push_back(recordIn);
  }
  if (folders) {
    auto made = readRegular(base::join(flat, "folders.json"), kMaxRecords);
    if (!made) return putBack(made.error());
    if (auto s = writeFileIn(vault, ".qv/folders.json", *made); !s) return putBack(s.error());
    copied.push_back(".qv/folders.json");
  }
  // The turning point: until the index is saved an error puts the copies back; afterwards the
  // vault is the home of the documents and the flat files go.
  if (auto s = idx.save(vault); !s) return putBack(s.error());
  finish();
  return {};
}

namespace {

// A copy of the whole vault beside it, the way back from a relayout.
base::Result<std::string> copyVault(const std::string& vault, int64_t nowMs) {
  std::string copy = vault + "-before-relayout-" + stamp(nowMs);
  std::error_code ec;
  std::filesystem::copy(
      vault, copy,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec) {
    std::filesystem::remove_all(copy, ec);
    return base::fail("could not copy " + vault + " before moving its notes: " + ec.message());
  }
  return copy;
}

}  // namespace

base::Status Relayout(const std::string& vault, int64_t nowMs, MigrateReport& report) {
  report.Root = vault;
  Store store(vault);
  if (!Migration::hasIndex(store)) return base::fail(std::string(kNotMigrated));
  // Held from the first listing to the last save, so that other users of this store's lock do not
  // change the index under the plan.
  std::lock_guard lock(Migration::mu(store));
  VaultIndex& old = Migration::index(store);
  if (old.Layout >= 2) {
    std::tie(report.Dirs, report.Numbered) = countVault(old);
    return {};
  }
  auto docs = Migration::list(store);
  oldestFirst(docs);
  std::vector<std::pair<Meta, std::string>> present;  // with the note's path
  for (auto& m : docs) {
    auto note = Migration::file(store, m.ID);
    if (!note)
      report.Missing.push_back(m.ID);
    else
      present.push_back({m, note->rel});
  }
  VaultIndex next;
  next.Layout = 2;
  // Tables of deeper folders are left behind: a parent is kept with at most one segment ("work"
  // but not "work/sub"), a folder's names with at most two ("work/sub" but not "work/sub/x").
  for (auto& [parent, table] : old.Dirs)
    if (parent.find('/') == std::string::npos) next.Dirs[parent] = table;
  for (auto& [folder, table] : old.Names)
    if (std::count(folder.begin(), folder.end(), '/') <= 1) next.Names[folder] = table;
  if (!next.Names[""].contains("critic")) next.Names[""]["critic"] = 1;
  auto dirTaken = [&](const std::string& rel) { return Migration::dirTaken(store, rel); };
  auto taken = [&](const std::string& rel) { return Migration::taken(store, rel); };
  std::vector<std::pair<Meta, std::string>> toMove;
  // Notes already in their folder are entered first, so that their names count as handed out
  // before a moving note claims one.
  for (auto& [m, rel] : present) {
    auto wanted = next.folderFor(dirTaken, m);
    if (!wanted) return base::fail(wanted.error());
    if (relParent(rel) == *wanted) {
      next.place(m.ID, rel);
      next.handed(*wanted, relLast(rel));
    } else {
      toMove.push_back({m, rel});
    }
  }
  std::vector<Move> moves;
  for (auto& [m, rel] : toMove) {
    auto wanted = next.folderFor(dirTaken, m);
    if (!wanted) return base::fail(wanted.error());
    std::string want = noteName(m);
    std::string current = relLast(rel);
    // If sameNote matches the current name with the one made from the record, the latter is asked
    // for; otherwise the note asks for the name it has. claim settles the final name, with `taken`
    // consulting the store.
    auto name = next.claim(*wanted, sameNote(current, want) ? want : current, ".md", taken);
    if (!name) return base::fail(name.error());
    std::string target = relJoin(*wanted, *name);
    moves.push_back({m.ID, rel, target});
    next.place(m.ID, target);
  }
  std::string record = ".qv/relayout-" + stamp(nowMs) + ".json";
  // The name starts with "relayout-", so Undo, which looks for "migration-", passes it over.
  if (auto s = writeRecord(vault, record, nowMs, vault, vault, moves, false); !s) return s;
  report.Record = base::join(vault, record);
  if (!moves.empty()) {
    // The move has no undo of its own: the copy is the way back.
    auto copy = copyVault(vault, nowMs);
    if (!copy) return base::fail(copy.error());
    report.Copy = *copy;
  }
  // `old` refers to the index that setIndex replaces next, so its layout is saved first and the
  // reference is fetched anew.
  int64_t oldLayout = old.Layout;
  Migration::setIndex(store, next);
  VaultIndex& idx = Migration::index(store);
  for (size_t i = 0; i < moves.size(); ++i) {
    auto& mv = moves[i];
    base::Status s = confined(vault, mv.from);
    if (s) s = confined(vault, mv.to);
    if (s) s = makeDirsIn(vault, relParent(mv.to));
    if (s) s = renameNoReplace(vault, mv.from, mv.to);
    if (!s) {
      // With five moves and a failure at i = 2, the first two keep their new paths and the other
      // three go back to their old ones. The old layout number lets a later Relayout get past the
      // check at the top and carry on.
      for (size_t j = i; j < moves.size(); ++j) idx.place(moves[j].id, moves[j].from);
      idx.Layout = oldLayout;
      (void)idx.save(vault);
      return s;
    }
    pruneDirs(vault, relParent(mv.from));
    ++report.Moved;
  }
  (void)makeDirsIn(vault, "critic");
  if (auto s = idx.save(vault); !s) return s;
  std::tie(report.Dirs, report.Numbered) = countVault(idx);
  if (!report.Missing.empty())
    return base::fail(std::to_string(report.Missing.size()) +
                      " documents had no file in the vault; the rest were moved");
  return {};
}

namespace {

// The record as the flat store wrote it: the note digest is the vault's.
base::Status moveRecordBack(const std::string& from, const std::string& to) {
  auto bytes = readRegular(from, kMaxRecord);
  if (!bytes) return base::fail(bytes.error());
  // Broken JSON parses to a discarded value here, which is no object, so such a record is moved
  // unchanged. Ordered JSON keeps the remaining keys in place when the digest is dropped.
  auto j = ojson::parse(*bytes, nullptr, false);
  if (!j.is_object() || !j.contains("noteSha256")) return moveFile(from, to);
  j.erase("noteSha256");
  if (auto s = writeFile(to, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)); !s)
    return s;
  ::unlink(from.c_str());
  return {};
}

}  // namespace

base::Status Undo(const std::string& flat, const std::string& vault, MigrateReport& report) {
  report.Root = vault;
  std::string qv = base::join(vault, ".qv");
  Store store(vault);
  std::vector<std::string> records;
  if (DIR* d = ::opendir(qv.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.starts_with("migration-") && n.ends_with(".json") && !n.ends_with(".undone.json"))
        records.emplace_back(n);
    }
    ::closedir(d);
  }
  // Oldest first, so for a document in several records the latest path overwrites the earlier
  // ones.
  std::sort(records.begin(), records.end());
  std::map<std::string, std::string> flatPaths;
  for (auto& r : records) {
    auto bytes = readRegular(base::join(qv, r), kMaxRecords);
    if (!bytes) continue;
    auto record = base::records::read<RunRecord<nlohmann::json>>(
        nlohmann::json::parse(*bytes, nullptr, false));
    if (!record || !record->moves) continue;
    for (auto& one : *record->moves)
      if (auto m = base::records::read_fields<Move>(one, kUndoFields, base::records::kStrict))
        flatPaths[m->id] = m->from;
  }
  if (!Migration::hasIndex(store) && flatPaths.empty())
    return base::fail(std::string(kNotMigrated));
  if (auto s = base::make_dirs(flat, 0700); !s) return s;
  std::lock_guard lock(Migration::mu(store));
  VaultIndex& idx = Migration::index(store);
  std::string cleanFlat = base::clean_path(flat);
  for (auto& m : Migration::list(store)) {
    std::string record = base::join(qv, m.ID + ".json");
    // Documents with this source lose their record and index entry, while the note itself stays in
    // the vault.
    if (m.Source == "vault") {
      ::unlink(record.c_str());
      idx.dropDoc(m.ID);
      continue;
    }
    auto note = Migration::file(store, m.ID);
    if (!note) {
      report.Missing.push_back(m.ID);
      continue;
    }
    // A recorded path is used only inside the flat folder: a record from
    // another home, or a planted one, must not send a document elsewhere.
    std::string target = base::join(flat, m.ID + ".md");
    // A recorded path counts if its last part is the document's own id with .md and its folder is
    // `flat`; for "/elsewhere/X.md" the default target stays.
    if (auto it = flatPaths.find(m.ID); it != flatPaths.end()) {
      std::string p = base::clean_path(it->second);
      if (base::basename(p) == m.ID + ".md" && base::dirname(p) == cleanFlat) target = p;
    }
    // The order is text, record, then removal from the vault. If the record fails, the flat text
    // is taken away again and the note is still in the vault.
    if (auto s = writeFile(target, stripFrontmatter(note->content).first); !s) return s;
    std::string targetRecord = target.substr(0, target.size() - 3) + ".json";
    if (auto s = moveRecordBack(record, targetRecord); !s) {
      ::unlink(target.c_str());
      return s;
    }
    if (unlinkIn(vault, note->rel)) pruneDirs(vault, relParent(note->rel));
    idx.dropDoc(m.ID);
    ++report.Moved;
  }
  if (exists(base::join(qv, "folders.json")))
    if (auto s = moveFile(base::join(qv, "folders.json"), base::join(flat, "folders.json")); !s)
      return s;
  // Stopping here keeps index.json and the records under their names, so Undo can be run again for
  // the documents left behind.
  if (!report.Missing.empty()) {
    (void)idx.save(vault);
    return base::fail(std::to_string(report.Missing.size()) +
                      " documents had no file in the vault; they are left there");
  }
  std::string index = base::join(qv, "index.json");
  if (::unlink(index.c_str()) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, index));
  for (auto& r : records) {
    // Cuts the five characters of ".json": "migration-S.json" becomes "migration-S.undone.json",
    // which the scan above skips next time.
    std::string undone = r.substr(0, r.size() - 5) + ".undone.json";
    (void)::rename(base::join(qv, r).c_str(), base::join(qv, undone).c_str());
  }
  return {};
}

}  // namespace qv::docs
