// The entry of qv: the coding agents' callbacks, the ttyd guard and the
// version run first, without the runtime; everything else unpacks the
// runtime, then enters the share process or the command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/free_memory.h"
#include "qv/agent/share.h"
#include "qv/cli/cli.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/embedded.h"
#include "qv/home/home.h"
#include "qv/hookclient/hookclient.h"
#include "qv/mux/utf8.h"
#include "qv/proc/proc.h"
#include "qv/runtime/runtime.h"
#include "qv/upgrade/release.h"
#include "qv/usage/statusline.h"

#ifndef QV_VERSION
#define QV_VERSION "dev"
#endif

#ifdef QV_DEFER_CPUID
// OpenSSL asks the processor for its features (cpuid) from the program's
// start-up code, before main. Under a hypervisor each ask leaves the virtual
// machine, some microseconds apiece, and a hook, which uses no cryptography,
// would pay tens of them. The link sends that start-up call here, where it is
// skipped; main asks at once for every start but a hook's and the version
// flags', and OpenSSL's own initialisation asks on first use.
namespace {
bool g_inMain = false;
}  // namespace
extern "C" void __real_OPENSSL_cpuid_setup();
extern "C" void __wrap_OPENSSL_cpuid_setup() {
  if (g_inMain) __real_OPENSSL_cpuid_setup();
}
#endif

namespace {

void enterMain(bool crypto) {
#ifdef QV_DEFER_CPUID
  g_inMain = true;
  if (crypto) __real_OPENSSL_cpuid_setup();
#else
  (void)crypto;
#endif
}

int to_int(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > 0x7fffffff) return 0;
  return static_cast<int>(v);
}

std::string self_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  std::vector<std::string> args(argv + 1, argv + argc);
  // A hook and the version flags use no cryptography.
  const bool hook = !args.empty() && args[0] == "hook";
  const bool version = !hook && cli::AsksVersion(args);
  enterMain(!hook && !version);
  mux::EnsureUTF8();
#ifdef QV_TEST_RELEASE_KEY
  // A test program: releases signed by the test key are the ones it trusts.
  upgrade::SetReleaseKey(QV_TEST_RELEASE_KEY);
#endif

  if (args.size() >= 2 && (args[0] == "hook" || args[0] == "statusline") &&
      (args[1] == "--help" || args[1] == "-h")) {
    std::printf("qv %s is run by coding agents (qv hooks install puts it there), not by hand\n",
                args[0].c_str());
    return 0;
  }
  if (hook) {
    // The agent waits on this: whatever happened, it exits 0, and at once:
    // the whole program's static destructors would only fault in pages. Run
    // flushes each line it writes, so nothing is left in a buffer.
    hookclient::Run({args.begin() + 1, args.end()}, stdin);
    std::_Exit(0);
  }
  if (!args.empty() && args[0] == "statusline")
    return usage::RunStatusline(home::Dir(), stdin, stdout, stderr);
  if (args.size() == 3 && args[0] == "__ttyd-guard") {
    proc::Guard(to_int(args[1]), to_int(args[2]));
    return 0;
  }

  if (version) return cli::Run(QV_VERSION, args);

  std::string_view pack(reinterpret_cast<const char*>(qv_pack_data), qv_pack_size);
  auto rt = runtime::Ensure(pack, qv_pack_id);
  if (!rt) {
    std::fprintf(stderr, "could not unpack the runtime: %s\n", rt.error().text().c_str());
    return 1;
  }
  proc::EnableVT();
  if (*rt) {
    (*rt)->Apply();
    if (std::string self = self_path(); !self.empty()) ::setenv("QUORVEL_SELF", self.c_str(), 1);
  } else {
    ::unsetenv("QUORVEL_SELF");
    runtime::ApplyDev();
  }

  if (!args.empty() && args[0] == "__agent") {
    // The share decodes the icon registry before anything else; the command
    // line decodes it on first use, keeping every other start fast.
    if (auto icons = cmdicon::Load(); !icons) {
      std::fprintf(stderr, "cmdicon: %s\n", icons.error().text().c_str());
      return 1;
    }
    // The share's large answers (a whole vault's snapshot is megabytes) go to
    // their own mappings and back to the system when freed.
    base::map_large_blocks_apart();
    agent::SetVersion(QV_VERSION);
    return agent::Run({args.begin() + 1, args.end()});
  }
  return cli::Run(QV_VERSION, args);
}
