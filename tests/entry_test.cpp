// The qv program's entry, run as real processes: the roads taken before the
// runtime, the unpack race between processes, and the development road.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/lock_file.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/proc/proc.h"
#include "qv/runtime/runtime.h"

namespace {

using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;

base::RunResult qv(const std::string& bin, const std::string& home, std::vector<std::string> args,
                   std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {program(bin)};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("QUORVEL_HOME=" + home);
  auto r = base::run({.argv = argv, .timeout = 30s, .env_set = env});
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : base::RunResult{};
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The id the test pack unpacks under, learnt from a trace run in a scratch home.
std::string testpack_id() {
  TempDir scratch;
  auto r = qv("qv-testpack", scratch.path(), {"version"}, {"QUORVEL_TRACE=1"});
  auto pos = r.err.find("unpacking the runtime ");
  if (pos == std::string::npos) return {};
  return r.err.substr(pos + 22, 16);
}

// `qv version` puts the runtime in place; the version flags answer before
// it (they run before every script's first command).
TEST(Entry, VersionAnswersWithTheRuntimeInPlace) {
  TempDir home;
  auto r = qv("qv-testpack", home.path(), {"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0.4.0\n");
  auto id = testpack_id();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_TRUE(qv::runtime::Complete(home / ("runtime/" + id)));
  TempDir bare;
  auto flag = qv("qv-testpack", bare.path(), {"--version"});
  EXPECT_EQ(flag.exit_code, 0);
  EXPECT_EQ(flag.out, "0.4.0\n");
  EXPECT_FALSE(base::exists(bare / "runtime")) << "the flag unpacks nothing";
}

TEST(Entry, AgentCallbacksRunBeforeTheRuntime) {
  TempDir home;
  for (std::string verb : {"hook", "statusline"}) {
    for (std::string flag : {"--help", "-h"}) {
      auto r = qv("qv-testpack", home.path(), {verb, flag});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out,
                "qv " + verb +
                    " is run by coding agents (qv hooks install puts it there), not by hand\n");
    }
  }
  EXPECT_FALSE(base::exists(home / "runtime")) << "nothing was unpacked";
}

// Every start (an agent's hook among them) has the loader open and relocate
// each shared library qv names: it names the C library alone, the rest is
// linked in. The loader lists what it would load and runs nothing.
TEST(Entry, TheLoaderOpensNoLibraryButTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime is a shared library of its own";
#endif
  TempDir home;
  auto r = qv("qv", home.path(), {"hook", "claude"}, {"LD_TRACE_LOADED_OBJECTS=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> loaded;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    name = name.substr(name.rfind('/') + 1);
    // The kernel's own page and the loader itself are there for any program.
    if (!name.starts_with("linux-vdso") && !name.starts_with("ld-linux")) loaded.push_back(name);
  }
  EXPECT_EQ(loaded, std::vector<std::string>{"libc.so.6"}) << r.out;
}

// Every start pays for what is built before main, so no package of ours
// builds anything there (a table is constant or made on first use). What is
// left is not ours: the C++ runtime's emergency exception pool and boost's
// OpenSSL guard (a shared pointer and its count), three allocations.
TEST(Entry, NothingOfOursIsAllocatedBeforeMain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime allocates before main and owns malloc";
#endif
  TempDir home;
  auto r = qv("qv", home.path(), {"hook", "claude"},
              {"LD_PRELOAD=" + program("before_main_allocs.so"), "QV_HOOK_PROBE=1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "qv hook ok\n");
  auto at = r.err.find("before main: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const int allocations = std::atoi(r.err.c_str() + at + 13);
  EXPECT_GE(allocations, 1) << "the exception pool is always there: " << r.err;
  EXPECT_LE(allocations, 3) << r.err;
}

// qv's sections by name, read from its ELF headers.
std::map<std::string, Elf64_Shdr> sections_of(const std::string& image) {
  std::map<std::string, Elf64_Shdr> out;
  Elf64_Ehdr eh;
  if (image.size() < sizeof eh) return out;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff + size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > image.size())
    return out;
  auto at = [&](int i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = at(eh.e_shstrndx);
  for (int i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = at(i);
    if (names.sh_offset + sh.sh_name < image.size())
      out[std::string(image.c_str() + names.sh_offset + sh.sh_name)] = sh;
  }
  return out;
}

// Whether the sections' bytes all lie in one 64 KiB stretch of the program,
// which a first read maps whole.
bool one_window(const std::map<std::string, Elf64_Shdr>& s, std::vector<std::string> names) {
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const auto& n : names) {
    auto it = s.find(n);
    if (it == s.end()) return false;
    lo = std::min(lo, it->second.sh_addr);
    hi = std::max(hi, it->second.sh_addr + it->second.sh_size);
  }
  return hi - lo <= 64 * 1024;
}

// A hook reads some dozens of qv's constants (the names it looks up, its
// request's head). Merged with every other file's, they lay spread over
// hundreds of KiB, a page fault for each 64 KiB they touched; the link gives
// them a section of their own right after the program's headers, which
// every start reads anyway.
TEST(Entry, AHooksConstantsLieBesideTheHeaders) {
#ifndef QV_START_LAYOUT
  GTEST_SKIP() << "qv is linked without lld, which lays out its start";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer makes each constant a guarded global of its own";
#endif
  auto image = base::read_file(program("qv"));
  ASSERT_TRUE(image);
  auto s = sections_of(*image);
  ASSERT_TRUE(s.contains(".interp")) << "qv's section headers were not read";
  ASSERT_TRUE(s.contains(".rodata.hook")) << "qv has no section of the hook's constants";
  const Elf64_Shdr hook = s[".rodata.hook"];
  ASSERT_LE(hook.sh_offset + hook.sh_size, image->size());
  std::string_view held(image->data() + hook.sh_offset, hook.sh_size);
  for (std::string_view text : {"TMUX_PANE", "QUORVEL_HOME", "agent.json", "POST /api/hook"})
    EXPECT_NE(held.find(text), std::string_view::npos) << text;
  EXPECT_TRUE(one_window(s, {".interp", ".dynsym", ".rodata.hook"})) << "past the headers' window";
}

// What the loader reads and writes in qv's writable part at every start (the
// dynamic section, the symbols' table, the thread-local image, the
// initialisers' list) lies together: with the dynamic section and the table
// after the read-only-after-start constants, 600 KiB on, each start took two
// more faults there.
TEST(Entry, WhatTheLoaderTouchesLiesTogether) {
#ifndef QV_START_LAYOUT
  GTEST_SKIP() << "qv is linked without lld, which lays out its start";
#endif
  auto image = base::read_file(program("qv"));
  ASSERT_TRUE(image);
  auto s = sections_of(*image);
  ASSERT_TRUE(s.contains(".interp")) << "qv's section headers were not read";
  EXPECT_TRUE(one_window(s, {".tdata", ".dynamic", ".got", ".init_array"}));
}

TEST(Entry, RacingProcessesUnpackOnce) {
  std::string id = testpack_id();
  ASSERT_EQ(id.size(), 16u);
  TempDir home;
  ASSERT_TRUE(base::make_dirs(home / "runtime", 0755));
  // Hold the pack's lock so that both processes must wait on it.
  auto lock = base::LockFile::acquire(home / ("runtime/" + id + ".lock"));
  ASSERT_TRUE(lock);

  base::RunResult results[2];
  std::thread racers[2];
  for (int i = 0; i < 2; ++i)
    racers[i] = std::thread(
        [&, i] { results[i] = qv("qv-testpack", home.path(), {"version"}, {"QUORVEL_TRACE=1"}); });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(base::exists(home / ("runtime/" + id))) << "no one unpacked while the lock was held";
  lock->release();
  for (auto& t : racers) t.join();

  EXPECT_EQ(results[0].out, "0.4.0\n");
  EXPECT_EQ(results[1].out, "0.4.0\n");
  EXPECT_EQ(count(results[0].err + results[1].err, "unpacking the runtime"), 1)
      << results[0].err << results[1].err;
  EXPECT_TRUE(qv::runtime::Complete(home / ("runtime/" + id)));
}

TEST(Entry, DevelopmentBuildUnpacksNothing) {
  TempDir home, root;
  ASSERT_TRUE(base::make_dirs(root / "web/dist", 0755));
  auto r = qv("qv-dev", home.path(), {"--version"}, {"QUORVEL_DEV_ROOT=" + root.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(base::exists(home / "runtime"));
}

TEST(Entry, APackedBuildReachesTheVerbs) {
  TempDir home;
  auto verb = qv("qv-testpack", home.path(), {"gate"});
  EXPECT_EQ(verb.exit_code, 0) << verb.err;
  EXPECT_TRUE(verb.out.starts_with("qv gate -- ask a person to decide\n")) << verb.out;
}

TEST(Entry, TtydGuardEndsAnOrphanedChild) {
  // The parent: a short-lived process; the child: a long sleep.
  pid_t parent = ::fork();
  if (parent == 0) {
    std::this_thread::sleep_for(500ms);
    ::_exit(0);
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  TempDir home;
  std::thread reap_parent([&] { ::waitpid(parent, nullptr, 0); });
  auto r = qv("qv-testpack", home.path(),
              {"__ttyd-guard", std::to_string(parent), std::to_string(child)});
  reap_parent.join();
  EXPECT_EQ(r.exit_code, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the guard ended the child";
  EXPECT_FALSE(base::exists(home / "runtime")) << "the guard runs before the runtime";
}

TEST(Entry, TtydGuardLeavesAChildThatEndedAlone) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  TempDir home;
  auto start = std::chrono::steady_clock::now();
  auto r = qv("qv-testpack", home.path(),
              {"__ttyd-guard", std::to_string(::getpid()), std::to_string(child)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
