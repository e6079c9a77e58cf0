// Reading a project file: the archive's entries are listed once; each read
// opens the archive again and streams the entry, never past its bound.
#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include "base/archive/archive_loader.h"
#include "qv/orch/ids.h"
#include "qv/project/project.h"

namespace qv::project {

namespace {

// Null when the library could not be loaded. openZip tests for that; other code here calls it
// after openZip succeeded or with a handle in hand, which implies the same.
const base::libarchive::Api* la() {
  return base::libarchive::api();
}

// Owns the archive handle and frees it on every way out, early returns included. Hand it on by
// reference: a copy would free the handle twice.
struct Reader {
  archive* a = nullptr;
  ~Reader() {
    if (a) la()->read_free(a);
  }
  std::string error() const {
    const char* e = a ? la()->error_string(a) : nullptr;
    return e ? e : "unreadable archive";
  }
};

// The handle is stored in the caller's Reader before anything can fail on it, so r.error() can
// still read the reason and the Reader frees it. Zip is the one format switched on; another kind
// of archive fails here or at its first header.
base::Status openZip(Reader& r, const std::string& path) {
  if (!la()) return base::fail("zip archives need libarchive, which is not on this machine");
  r.a = la()->read_new();
  if (!r.a) return base::fail("out of memory");
  if (la()->read_support_format_zip(r.a) != ARCHIVE_OK ||
      la()->read_open_filename(r.a, path.c_str(), 1 << 16) != ARCHIVE_OK)
    return base::fail(r.error());
  return {};
}

// Some archives have names that do not convert to UTF-8; the raw name is used then, and "" when
// there is none.
std::string entryName(archive_entry* e) {
  const char* n = la()->entry_pathname_utf8(e);
  if (!n) n = la()->entry_pathname(e);
  return n ? n : "";
}

// Streams the entry at `index` to `sink`, refusing more than `bound` bytes.
base::Result<int64_t> stream(const std::string& path, const std::string& name, size_t index,
                             int64_t bound,
                             const std::function<base::Status(const char*, size_t)>& sink) {
  Reader r;
  if (auto s = openZip(r, path); !s) return base::fail(s.error());
  archive_entry* e = nullptr;
  // Entries are reached by walking the headers, so index 0 takes one step and index 3 takes four.
  // libarchive skips the data passed over, and a mere warning does not stop the walk.
  for (size_t i = 0; i <= index; ++i)
    if (la()->read_next_header(r.a, &e) < ARCHIVE_WARN) return base::fail(r.error());
  std::string buf(1 << 16, '\0');
  int64_t total = 0;
  while (true) {
    la_ssize_t n = la()->read_data(r.a, buf.data(), buf.size());
    if (n < 0) return base::fail(fmt::format("{}: {}", name, r.error()));
    if (n == 0) break;
    total += n;
    // Tested before the sink sees the block, so no more than the bound is handed on. With a bound
    // of 100000 and full blocks of 65536, the first passes and the second, making 131072, ends the
    // read.
    if (total > bound) return base::fail(fmt::format("{} is larger than {} bytes", name, bound));
    if (auto s = sink(buf.data(), static_cast<size_t>(n)); !s) return base::fail(s.error());
  }
  return total;
}

// Without dots and slashes a name can become part of a path, such as the context file gamma.md,
// and not leave its folder. Agents are held to the same pattern.
const RE2& memberName() {
  static const RE2 re("^[A-Za-z0-9_-]{1,64}$");
  return re;
}
const RE2& convID() {
  static const RE2 re("^[A-Za-z0-9_-]{1,128}$");
  return re;
}

}  // namespace

base::Result<std::string> Project::bytes(const std::string& name) const {
  auto it = entries.find(name);
  if (it == entries.end()) return base::fail(fmt::format("no {} in it", name));
  int64_t bound = entryBound(name);
  // A cheap early refusal by the size the archive states. An unknown size is -1 and passes, so
  // stream counts the real bytes as well.
  if (it->second.size > bound)
    return base::fail(fmt::format("{} is larger than {} bytes", name, bound));
  std::string out;
  auto n =
      stream(path, name, it->second.index, bound, [&](const char* p, size_t k) -> base::Status {
        out.append(p, k);
        return {};
      });
  if (!n) return base::fail(n.error());
  return out;
}

base::Result<nlohmann::json> Project::json(const std::string& name) const {
  auto b = bytes(name);
  if (!b) return base::fail(b.error());
  // The parser throws on bad input; callers here expect a Result, so the exception ends at this
  // point.
  try {
    return nlohmann::json::parse(*b);
  } catch (const nlohmann::json::exception& e) {
    return base::fail(fmt::format("{}: {}", name, e.what()));
  }
}

std::vector<std::string> Project::under(const std::string& folder) const {
  std::vector<std::string> out;
  // The slash keeps "sentinel" from counting as part of "sent".
  std::string prefix = folder + "/";
  for (const auto& [name, _] : entries) {
    if (!name.starts_with(prefix)) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.empty() || rest == "." || rest == ".." ||
        rest.find_first_of("/\\") != std::string::npos)
      continue;
    out.push_back(rest);
  }
  return out;  // the table is ordered by name
}

// Writes from the descriptor's current position and leaves it open. After a failure the bytes
// already written stay in the file, so the caller has to discard it.
base::Result<int64_t> Project::copyTo(const std::string& name, int fd) const {
  auto it = entries.find(name);
  if (it == entries.end()) return base::fail(fmt::format("no {} in it", name));
  int64_t bound = entryBound(name);
  if (it->second.size > bound)
    return base::fail(fmt::format("{} is larger than {} bytes", name, bound));
  return stream(path, name, it->second.index, bound, [&](const char* p, size_t k) -> base::Status {
    // write may take less than asked: if 4096 of 65536 bytes go out, the loop carries on with the
    // other 61440. An interrupted call is simply repeated.
    while (k > 0) {
      ssize_t w = ::write(fd, p, k);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return base::fail(base::sys_error(errno, "write"));
      p += w;
      k -= static_cast<size_t>(w);
    }
    return {};
  });
}

base::Result<std::unique_ptr<Project>> Read(const std::string& path) {
  auto p = std::make_unique<Project>();
  p->path = path;
  auto refuse = [&](const std::string& why) {
    return base::fail(fmt::format("{} is not a project file: {}", path, why));
  };
  {
    // This block ends the listing's Reader before the json calls below open the archive afresh.
    Reader r;
    if (auto s = openZip(r, path); !s) return refuse(s.error().text());
    archive_entry* e = nullptr;
    for (size_t i = 0;; ++i) {
      int rc = la()->read_next_header(r.a, &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return refuse(r.error());
      // i is the number of entries already listed, so exactly 20000 pass and one more is refused.
      if (i >= kMaxEntries) return refuse(fmt::format("it has more than {} entries", kMaxEntries));
      int64_t size = la()->entry_size_is_set(e) ? la()->entry_size(e) : -1;
      p->entries[entryName(e)] = {i, size};
    }
  }
  auto man = p->json("manifest.json");
  if (!man) return refuse(man.error().text());
  p->manifest = manifestFrom(*man);
  // Format and version come before the other records, whose layout a newer version may have
  // changed.
  if (p->manifest.format != kFormat)
    return refuse(fmt::format("it says it is \"{}\"", p->manifest.format));
  if (p->manifest.version > kVersion)
    return refuse(fmt::format("it is version {}, and this qv reads {} (qv upgrade)",
                              p->manifest.version, kVersion));
  auto run = p->json("run.json");
  if (!run) return refuse(run.error().text());
  if (!run->is_object()) return refuse("run.json: not a run record");
  p->run = orch::runFromJSON(*run);
  // The manifest and the record must agree on the run, and the ID must have a run's form.
  if (p->run.ID != p->manifest.run || !orch::IsRun(p->run.ID))
    return refuse(fmt::format("its record is of run \"{}\"", p->run.ID));
  auto tree = p->json("tree.json");
  if (!tree) return refuse(tree.error().text());
  p->tree = treeFrom(*tree);
  // Checked here once, before a Project is handed out. A name is required, but an empty agent or
  // conversation is allowed and means that none is recorded.
  for (const auto& m : p->tree.members) {
    if (!RE2::FullMatch(m.name, memberName()))
      return refuse(fmt::format("its tree names a member \"{}\"", m.name));
    if (!m.agent.empty() && !RE2::FullMatch(m.agent, memberName()))
      return refuse(fmt::format("its member {} has the agent \"{}\"", m.name, m.agent));
    if (!m.conv.empty() && !RE2::FullMatch(m.conv, convID()))
      return refuse(fmt::format("its member {} has the conversation \"{}\"", m.name, m.conv));
  }
  // The refs are optional: if the entry is absent, does not parse or is no list, the project opens
  // without them, and items that are not objects are passed over.
  if (p->entries.contains("refs.json"))
    if (auto refs = p->json("refs.json"); refs && refs->is_array())
      for (const auto& r : *refs)
        if (r.is_object()) p->refs.push_back(refFrom(r));
  return p;
}

// A Project keeps no handle between reads, so there is nothing to release.
base::Status Close(Project&) {
  return {};
}

}  // namespace qv::project
