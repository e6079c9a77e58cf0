// The machine vault's routes at 1,000, 10,000 and 100,000 notes of real
// shape (real_notes.h: 0.5-20 KB, 1-15 wiki links, tags, lists and code, in
// nested folders; 53 MB at 10,000, 544 MB at 100,000, made in TMPDIR),
// through the documents service: a note's links and backlinks, resolving a
// link, the list (plain, and in zstd as a browser asks it), a create, the snapshot (with and
// without text), a save of a note (PUT with If-Match) alone and while another client reads
// backlinks, a read right after a save, a create and a delete, a share's
// first list and its memory after it, after the reads and after the
// searches (BM_Memory; with and without what the last start kept), a first list that adopts
// every note (BM_MemoryAdopting: the notes put in without records), and the share's CPU at rest
// while a page listens to the change stream; the page's search keystroke, tag list and a note's
// backlinks as the share answers them, warm and after a save or a create. And a note whose
// thousands of links stand on one line (an index note): a share's first snapshot and list over it.
//
//   build/bench/vault_index_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/free_memory.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "bench/real_notes.h"
#include "qv/api/server.h"
#include "qv/api/testing_client.h"
#include "qv/docs/catalog.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"
#include "qv/docs/vault_api.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A figure of /proc/self/status in KB ("VmRSS:", "VmHWM:").
int64_t statusKB(std::string_view key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
  return 0;
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A request of the service, answered in full.
api::BufferedWriter ask(docs::Service& service, const std::string& method, const std::string& path,
                        const std::string& query = "", std::string body = "",
                        const std::map<std::string, std::string>& headers = {}) {
  api::Request r;
  r.method = method;
  r.path = r.escaped_path = path;
  r.query = api::Query::Parse(query);
  r.body = std::move(body);
  for (auto& [k, v] : headers) r.headers.set(k, v);
  api::BufferedWriter w;
  service.ServeHTTP(w, r);
  return w;
}
api::BufferedWriter get(docs::Service& service, const std::string& path,
                        const std::string& query = "") {
  return ask(service, "GET", path, query);
}

// A service on the store, logging nothing.
docs::ServiceOptions quietOn(std::shared_ptr<docs::Store> store) {
  docs::ServiceOptions o;
  o.store = std::move(store);
  o.Logf = [](const std::string&) {};
  return o;
}

struct Vault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::shared_ptr<docs::Store> store;
  std::unique_ptr<docs::Service> service;
  std::vector<std::string> ids, rels;

  std::vector<bench::RealNote> notes;
  Clock::time_point written;
  // Where a share keeps what it parsed between starts.
  std::string kept = tmp / "vault-catalog";

  explicit Vault(int n) : notes(bench::realNotes(n)) {
    auto idx = docs::freshIndex();
    fs::create_directories(dir + "/.qv");
    int64_t t0 = 1'700'000'000'000;
    for (int i = 0; i < n; ++i) {
      auto& note = notes[static_cast<size_t>(i)];
      fs::create_directories(fs::path(dir + "/" + note.rel).parent_path());
      docs::Meta m;
      m.ID = docs::newID(t0 + i);
      m.Title = note.title;
      m.Source = "cli";
      m.Version = 1;
      m.CreatedAt = t0 + i;
      std::string text = docs::withFrontmatter(note.text, "", m);
      m.noteHash = docs::Hash(text);
      idx.Docs[m.ID] = note.rel;
      auto j = docs::toJSON(m);
      j["noteSha256"] = m.noteHash;
      (void)docs::writeFile(dir + "/.qv/" + m.ID + ".json", j.dump(2));
      (void)docs::writeFile(dir + "/" + note.rel, text);
      ids.push_back(m.ID);
      rels.push_back(note.rel);
      // the notes' own text is not kept: 544 MB at 100,000
      note.text.clear();
      note.text.shrink_to_fit();
    }
    (void)idx.save(dir);
    written = Clock::now();
    store = std::make_shared<docs::Store>(dir);
    service = std::make_unique<docs::Service>(quietOn(store));
  }

  api::BufferedWriter call(const std::string& method, const std::string& path,
                           const std::string& query = "", std::string body = "",
                           const std::map<std::string, std::string>& headers = {}) {
    return ask(*service, method, path, query, std::move(body), headers);
  }
};

Vault& vault(int n) {
  static std::map<int, std::unique_ptr<Vault>> made;
  auto& v = made[n];
  if (!v) v = std::make_unique<Vault>(n);
  return *v;
}

std::string escaped(std::string_view rel) {
  std::string out;
  for (char c : rel) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

void expect(benchmark::State& state, const api::BufferedWriter& w, int status) {
  if (w.status() != status)
    state.SkipWithError(("answered " + std::to_string(w.status()) + ": " + w.body()).c_str());
}

// A note saved through the file route (not timed), then one read: what a
// read costs when the vault has just changed.
void afterASave(benchmark::State& state, const std::string& path, const std::string& query) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::string file = "/api/docs/vault/file/" + escaped(v.rels[7]);
  // The share's first looks at the vault (the second one the first with
  // every folder watched), then a save, so that the loop times reads after
  // a save alone.
  (void)v.call("GET", path, query);
  (void)v.call("GET", path, query);
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto got = v.call("GET", file);
    std::string text =
        docs::stripFrontmatter(got.body()).first + "Again " + std::to_string(k++) + "\n";
    (void)v.call("PUT", file, "", text, {{"if-match", got.headers().get("etag")}});
    state.ResumeTiming();
    expect(state, v.call("GET", path, query), 200);
  }
}
// A note created through the documents route (not timed), then, when
// `deleted`, read and deleted through it (not timed), then one read: what a
// read costs when a path has just come or gone.
void afterAChange(benchmark::State& state, const std::string& path, const std::string& query,
                  bool deleted) {
  auto& v = vault(static_cast<int>(state.range(0)));
  static const auto made = bench::realNotes(100, 11);
  (void)v.call("GET", path, query);
  (void)v.call("GET", path, query);
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json body = {{"title", (deleted ? "Deleted " : "Created ") + std::to_string(k)},
                           {"content", made[static_cast<size_t>(k++) % made.size()].text}};
    auto created =
        v.call("POST", "/api/docs", "", body.dump(), {{"content-type", "application/json"}});
    if (deleted) {
      std::string id = nlohmann::json::parse(created.body(), nullptr, false).value("id", "");
      (void)v.call("GET", path, query);
      (void)v.call("DELETE", "/api/docs/" + id);
    }
    state.ResumeTiming();
    expect(state, v.call("GET", path, query), 200);
  }
}
void afterACreate(benchmark::State& state, const std::string& path, const std::string& query) {
  afterAChange(state, path, query, false);
}
void afterADelete(benchmark::State& state, const std::string& path, const std::string& query) {
  afterAChange(state, path, query, true);
}
void BM_BacklinksAfterADelete(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterADelete(state, "/api/docs/" + v.ids[13] + "/links", "");
}
void BM_ListAfterADelete(benchmark::State& state) {
  afterADelete(state, "/api/docs", "");
}

void BM_BacklinksAfterACreate(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterACreate(state, "/api/docs/" + v.ids[13] + "/links", "");
}
void BM_ListAfterACreate(benchmark::State& state) {
  afterACreate(state, "/api/docs", "");
}

void BM_BacklinksAfterASave(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterASave(state, "/api/docs/" + v.ids[13] + "/links", "");
}
void BM_ResolveAfterASave(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterASave(state, "/api/docs/resolve", "target=" + escaped(v.notes[42].title));
}
void BM_ListAfterASave(benchmark::State& state) {
  afterASave(state, "/api/docs", "");
}
void BM_SnapshotAfterASave(benchmark::State& state) {
  afterASave(state, "/api/docs/vault/snapshot", "");
}

void BM_Backlinks(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::string path = "/api/docs/" + v.ids[13] + "/links";
  // The share's first looks at the vault (the second one the first with
  // every folder watched).
  (void)v.call("GET", path);
  (void)v.call("GET", path);
  size_t bytes = 0;
  for (auto _ : state) {
    auto w = v.call("GET", path);
    expect(state, w, 200);
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}

// The vault page's search keystroke, tag list and backlinks, as the share
// answers them: a word nearly every note holds, two words, a rare name.
void vaultRead(benchmark::State& state, const std::string& path, const std::string& query) {
  auto& v = vault(static_cast<int>(state.range(0)));
  (void)v.call("GET", path, query);
  (void)v.call("GET", path, query);
  size_t bytes = 0;
  for (auto _ : state) {
    auto w = v.call("GET", path, query);
    expect(state, w, 200);
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
void BM_SearchCommon(benchmark::State& state) {
  vaultRead(state, "/api/docs/vault/search", "q=budge");
}
void BM_SearchTwoWords(benchmark::State& state) {
  vaultRead(state, "/api/docs/vault/search", "q=budget%20plan");
}
void BM_SearchRare(benchmark::State& state) {
  vaultRead(state, "/api/docs/vault/search", "q=goal%20123");
}
void BM_Tags(benchmark::State& state) {
  vaultRead(state, "/api/docs/vault/tags", "");
}
void BM_NoteBacklinks(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::string query = "path=" + escaped(v.rels[13]);
  vaultRead(state, "/api/docs/vault/backlinks", query);
  auto j = nlohmann::json::parse(v.call("GET", "/api/docs/vault/backlinks", query).body());
  state.counters["backlinks"] = static_cast<double>(j["backlinks"].size());
  auto links = nlohmann::json::parse(v.call("GET", "/api/docs/" + v.ids[13] + "/links").body());
  state.counters["documentBacklinks"] = static_cast<double>(links["backlinks"].size());
}
void BM_NoteBacklinksAfterASave(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterASave(state, "/api/docs/vault/backlinks", "path=" + escaped(v.rels[13]));
}
void BM_NoteBacklinksAfterACreate(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  afterACreate(state, "/api/docs/vault/backlinks", "path=" + escaped(v.rels[13]));
}
void BM_SearchAfterASave(benchmark::State& state) {
  afterASave(state, "/api/docs/vault/search", "q=budget%20plan");
}

void BM_Resolve(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::string query = "target=" + escaped(v.notes[v.ids.size() / 2].title) + "&from=" + v.ids[1];
  for (auto _ : state) expect(state, v.call("GET", "/api/docs/resolve", query), 200);
}

void BM_List(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  (void)v.call("GET", "/api/docs");
  size_t bytes = 0;
  for (auto _ : state) {
    auto w = v.call("GET", "/api/docs");
    expect(state, w, 200);
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}

// The list as a browser asks it (taking zstd): the runs' frames as they are kept.
void BM_ListInZstd(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  (void)v.call("GET", "/api/docs");
  size_t bytes = 0;
  for (auto _ : state) {
    auto w = v.call("GET", "/api/docs", "", "", {{"accept-encoding", "gzip, deflate, br, zstd"}});
    expect(state, w, 200);
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}

void BM_Create(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  static const auto made = bench::realNotes(100, 7);
  int k = 0;
  for (auto _ : state) {
    nlohmann::json body = {{"title", "Made " + std::to_string(k)},
                           {"content", made[static_cast<size_t>(k++) % made.size()].text}};
    expect(state,
           v.call("POST", "/api/docs", "", body.dump(), {{"content-type", "application/json"}}),
           201);
  }
}

void snapshot(benchmark::State& state, const char* query) {
  auto& v = vault(static_cast<int>(state.range(0)));
  (void)v.call("GET", "/api/docs/vault/snapshot", query);
  size_t bytes = 0;
  for (auto _ : state) {
    auto w = v.call("GET", "/api/docs/vault/snapshot", query);
    expect(state, w, 200);
    bytes = w.body().size();
  }
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
void BM_Snapshot(benchmark::State& state) {
  snapshot(state, "");
}
void BM_SnapshotText(benchmark::State& state) {
  snapshot(state, "text=1");
}

// A note saved through the file route on the digest it read, alone or while
// another client reads a note's backlinks over and over; the median and the
// slowest save.
void save(benchmark::State& state, bool reading) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::string rel = v.rels[42];
  std::string path = "/api/docs/vault/file/" + escaped(rel);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::jthread reader;
  if (reading)
    reader = std::jthread([&] {
      std::string links = "/api/docs/" + v.ids[13] + "/links";
      while (!stop) {
        (void)v.call("GET", links);
        ++reads;
      }
    });
  std::vector<double> ms;
  int k = 0;
  for (auto _ : state) {
    auto got = v.call("GET", path);
    std::string tag = got.headers().get("etag");
    std::string text =
        docs::stripFrontmatter(got.body()).first + "Saved " + std::to_string(k++) + "\n";
    auto t0 = Clock::now();
    auto w = v.call("PUT", path, "", text, {{"if-match", tag}});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    expect(state, w, 200);
  }
  stop = true;
  if (reader.joinable()) reader.join();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["medianMs"] = ms[ms.size() / 2];
    state.counters["maxMs"] = ms.back();
  }
  state.counters["reads"] = static_cast<double>(reads.load());
}
void BM_Save(benchmark::State& state) {
  save(state, false);
}
void BM_SaveWhileReading(benchmark::State& state) {
  save(state, true);
}

// What `measure` fills in, run in a forked child whose allocator is set as
// the share's start sets it; nothing when no child could be started or it
// ended before it told them.
template <class Figures>
std::optional<Figures> inChild(const std::function<void(Figures&)>& measure) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    Figures out;
    // What the parent freed (the notes' texts it wrote) goes back first:
    // else the child's own allocations reuse those pages and hide what
    // they take.
    ::malloc_trim(0);
    // and its allocator is set as the share's start sets it
    base::map_large_blocks_apart();
    // (the peak starts at what the child has now, not at the fork)
    std::ofstream("/proc/self/clear_refs") << "5";
    measure(out);
    (void)!::write(fds[1], &out, sizeof out);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures got;
  const bool whole = ::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!whole) return std::nullopt;
  return got;
}

// The resident memory a share's store and service take for the vault,
// measured in a child process that opens them afresh on the vault: after
// the first list (and how long that list took, and its CPU), once every read route has
// answered and every text was read through the snapshot's pages, and after
// the page's searches, the tag list and a note's backlinks; and the most
// it held at any time (all as growth over the process before).
// A share's first list (its wall and CPU time, from opening the store) and
// what it holds after the list, the reads and the search. `range(1)`: 0, a
// start with nothing kept from the last one (every note parsed); 1, a start
// after one that kept what it parsed.
void BM_Memory(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  const bool warm = state.range(1) != 0;
  ::unlink(v.kept.c_str());
  if (warm) {
    // Files are kept only once they are 2 s older than their read.
    std::this_thread::sleep_until(v.written + std::chrono::milliseconds(2100));
    auto store = std::make_shared<docs::Store>(v.dir);
    store->keepCatalogIn(v.kept);
    docs::Service service(quietOn(store));
    get(service, "/api/docs");
    store->catalog()->waitKept();
  }
  struct Figures {
    double listMs = 0, listCpuMs = 0, secondListMs = 0;
    int64_t list = 0, reads = 0, search = 0, peak = 0, pages = 0, listRead = 0, read = 0;
  } got;
  for (auto _ : state) {
    auto measured = inChild<Figures>([&](Figures& out) {
      int64_t before = statusKB("VmRSS:");
      double cpu0 = cpuSeconds();
      auto t0 = Clock::now();
      {
        auto store = std::make_shared<docs::Store>(v.dir, nullptr, v.kept);
        docs::Service service(quietOn(store));
        auto call = [&](const std::string& path, const std::string& query) {
          return get(service, path, query);
        };
        call("/api/docs", "");
        out.listMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        out.listCpuMs = (cpuSeconds() - cpu0) * 1000;
        out.listRead = static_cast<int64_t>(store->catalog()->filesRead());
        out.list = statusKB("VmRSS:") - before;
        // the read right after it, which finds nothing changed
        auto t1 = Clock::now();
        call("/api/docs", "");
        out.secondListMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        call("/api/docs/" + v.ids[13] + "/links", "");
        call("/api/docs/resolve", "target=" + escaped(v.notes[1].title));
        call("/api/docs/vault/snapshot", "");
        // every text, page after page, as the vault page reads them (the
        // texts dropped as they are parsed: what this side holds of a page
        // is not the share's)
        for (std::string after;;) {
          auto w = call("/api/docs/vault/snapshot", "text=1&after=" + escaped(after));
          std::string last;
          bool carried = false;
          auto pathsOnly = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
            using E = nlohmann::json::parse_event_t;
            if (ev == E::key && parsed == "text") {
              carried = true;
              return false;
            }
            if (ev == E::object_end && parsed.contains("path")) {
              if (carried) last = parsed["path"];
              carried = false;
            }
            return true;
          };
          auto j = nlohmann::json::parse(w.body(), pathsOnly, false);
          if (!j.is_object() || last.empty() || last == after) break;
          ++out.pages;
          after = last;
        }
        out.reads = statusKB("VmRSS:") - before;
        for (const char* q : {"q=budge", "q=budget%20plan", "q=goal%20123"})
          call("/api/docs/vault/search", q);
        call("/api/docs/vault/tags", "");
        call("/api/docs/vault/backlinks", "path=" + escaped(v.rels[13]));
        out.search = statusKB("VmRSS:") - before;
        out.peak = statusKB("VmHWM:") - before;
        out.read = static_cast<int64_t>(store->catalog()->filesRead());
      }
    });
    if (!measured) return state.SkipWithError("no child");
    got = *measured;
  }
  state.counters["firstListMs"] = got.listMs;
  state.counters["firstListCpuMs"] = got.listCpuMs;
  state.counters["secondListMs"] = got.secondListMs;
  state.counters["rssListMB"] = static_cast<double>(got.list) / 1024.0;
  state.counters["rssReadsMB"] = static_cast<double>(got.reads) / 1024.0;
  state.counters["rssSearchMB"] = static_cast<double>(got.search) / 1024.0;
  state.counters["peakMB"] = static_cast<double>(got.peak) / 1024.0;
  state.counters["textPages"] = static_cast<double>(got.pages);
  // the files (notes, records) the first list and all the reads parsed
  state.counters["filesParsedByList"] = static_cast<double>(got.listRead);
  state.counters["filesParsed"] = static_cast<double>(got.read);
  // what the last start kept, on disk
  struct stat kept {};
  state.counters["keptMB"] =
      ::stat(v.kept.c_str(), &kept) == 0 ? static_cast<double>(kept.st_size) / 1e6 : 0;
}

// A share's first list of a vault of notes the user put in, none with a
// record yet: the list adopts every note (writes its record) and answers
// them all. In a child as BM_Memory, over a vault made afresh for each
// iteration: what the share grew by once the list was answered, and its
// peak, in MB.
void BM_MemoryAdopting(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  struct Figures {
    double listMs = 0;
    int64_t list = 0, peak = 0, docs = 0;
  } got;
  for (auto _ : state) {
    state.PauseTiming();
    base::testing::TempDir tmp;
    const std::string dir = tmp / "machine";
    fs::create_directories(dir + "/.qv");
    (void)docs::freshIndex().save(dir);
    (void)bench::writeRealNotes(dir, bench::realNotes(n));
    state.ResumeTiming();
    auto measured = inChild<Figures>([&](Figures& out) {
      int64_t before = statusKB("VmRSS:");
      auto t0 = Clock::now();
      {
        docs::Service service(quietOn(std::make_shared<docs::Store>(dir)));
        auto w = get(service, "/api/docs");
        out.listMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        out.list = statusKB("VmRSS:") - before;
        out.peak = statusKB("VmHWM:") - before;
        // (counted after the figures: the parse holds far more than the share)
        auto j = nlohmann::json::parse(w.body(), nullptr, false);
        out.docs = j.is_object() ? static_cast<int64_t>(j["docs"].size()) : -1;
      }
    });
    if (!measured) return state.SkipWithError("no child");
    got = *measured;
    if (got.docs != n) state.SkipWithError("the list did not answer every note");
  }
  state.counters["firstListMs"] = got.listMs;
  state.counters["rssListMB"] = static_cast<double>(got.list) / 1024.0;
  state.counters["peakMB"] = static_cast<double>(got.peak) / 1024.0;
}

// The share's CPU while one page listens to the change stream and nothing
// changes, in CPU-s a minute (the process's own time over 10 s).
void BM_StreamAtRest(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  api::ServerOptions so;
  docs::Service* service = v.service.get();
  so.handler = std::make_shared<api::RoutesFunc>(
      [service](api::ResponseWriter& w, api::Request& r) { return service->ServeHTTP(w, r); });
  api::Server server(std::move(so));
  if (!server.Start()) {
    state.SkipWithError("the server did not start");
    return;
  }
  double perMinute = 0;
  for (auto _ : state) {
    api::testing::Conn c(server.port());
    c.send("GET /api/docs/vault/stream HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the baseline walk
    double t0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    perMinute = (cpuSeconds() - t0) * 6;
  }
  server.Shutdown(std::chrono::milliseconds(2000));
  state.counters["cpuSecondsPerMinute"] = perMinute;
}

// A share's first snapshot and list of a vault that holds, beside a few
// notes, one whose `range(0)` links all stand on one line: what reading a
// note costs grows with its size, not with the square of a line.
void BM_LinksOnOneLine(benchmark::State& state) {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  fs::create_directories(dir + "/.qv");
  (void)docs::freshIndex().save(dir);
  (void)bench::writeRealNotes(dir, bench::realNotes(20));
  std::string line;
  for (int64_t i = 0; i < state.range(0); ++i) line += "[[Note " + std::to_string(i) + "]] ";
  (void)docs::writeFile(dir + "/Index.md", "# Index\n\n" + line + "\n");
  for (auto _ : state) {
    docs::Service service(quietOn(std::make_shared<docs::Store>(dir)));
    for (const char* path : {"/api/docs/vault/snapshot", "/api/docs"})
      expect(state, get(service, path), 200);
  }
  state.counters["lineKB"] = static_cast<double>(line.size()) / 1024.0;
}
BENCHMARK(BM_LinksOnOneLine)->Arg(2055)->Arg(14394)->Unit(benchmark::kMillisecond)->UseRealTime();

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Backlinks) SIZES;
BENCHMARK(BM_Resolve) SIZES;
BENCHMARK(BM_List) SIZES;
BENCHMARK(BM_ListInZstd) SIZES;
BENCHMARK(BM_Create) SIZES->Iterations(100);
BENCHMARK(BM_Snapshot) SIZES;
BENCHMARK(BM_SnapshotText) SIZES;
BENCHMARK(BM_Save) SIZES->Iterations(30);
BENCHMARK(BM_SaveWhileReading) SIZES->Iterations(30);
BENCHMARK(BM_BacklinksAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_ResolveAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_ListAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_SnapshotAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_BacklinksAfterACreate) SIZES->Iterations(20);
BENCHMARK(BM_ListAfterACreate) SIZES->Iterations(20);
BENCHMARK(BM_BacklinksAfterADelete) SIZES->Iterations(20);
BENCHMARK(BM_ListAfterADelete) SIZES->Iterations(20);
BENCHMARK(BM_SearchCommon) SIZES;
BENCHMARK(BM_SearchTwoWords) SIZES;
BENCHMARK(BM_SearchRare) SIZES;
BENCHMARK(BM_Tags) SIZES;
BENCHMARK(BM_NoteBacklinks) SIZES;
BENCHMARK(BM_NoteBacklinksAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_NoteBacklinksAfterACreate) SIZES->Iterations(20);
BENCHMARK(BM_SearchAfterASave) SIZES->Iterations(30);
BENCHMARK(BM_Memory)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"notes", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_MemoryAdopting) SIZES->Iterations(1);
BENCHMARK(BM_StreamAtRest) SIZES->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
