// Our terminal server's size on disk beside ttyd's, the server a user would
// pick instead, and the shared libraries each loads. ttyd itself is not
// installed here: its figure is that of its release build (1.7, stripped).
//
// Usage: ttyd_size_bench [program...]
//   programs: ours as built by default; more (an earlier build's ttyd) are
//   shown beside it. Each is measured as shipped: a copy, stripped.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/testing/testing.h"

namespace {

using namespace std::chrono_literals;

constexpr double kPeerBytes = 0.58e6;

struct Measured {
  bool ok = false;
  double bytes = 0;
  std::string needed;  // its shared libraries, as the dynamic section names them
  std::string error;
};

Measured measure(const std::string& path) {
  Measured m;
  base::testing::TempDir dir;
  const std::string copy = dir / "ttyd";
  std::error_code ec;
  std::filesystem::copy_file(path, copy, ec);
  if (ec) {
    m.error = "copying " + path + ": " + ec.message();
    return m;
  }
  auto stripped = base::run({.argv = {"strip", "--strip-all", copy}, .timeout = 30s});
  if (!stripped || !stripped->ok()) {
    m.error = "strip failed on " + path;
    return m;
  }
  m.bytes = static_cast<double>(std::filesystem::file_size(copy, ec));
  auto dynamic = base::run({.argv = {"objdump", "-p", copy}, .timeout = 30s});
  if (dynamic && dynamic->ok()) {
    size_t at = 0;
    const std::string& out = dynamic->out;
    while ((at = out.find("NEEDED", at)) != std::string::npos) {
      size_t start = out.find_first_not_of(' ', at + 6), end = out.find('\n', at);
      if (!m.needed.empty()) m.needed += ' ';
      m.needed += out.substr(start, end - start);
      at = end;
    }
  }
  m.ok = m.bytes > 0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs = {base::testing::program("ttyd")};
  for (int i = 1; i < argc; ++i) programs.push_back(argv[i]);
  std::printf("terminal server, stripped (MB = 10^6 bytes; x ttyd = the size / ttyd's)\n");
  std::printf("%-36s %8s %8s  %s\n", "", "MB", "x ttyd", "shared libraries");
  for (size_t i = 0; i < programs.size(); ++i) {
    Measured m = measure(programs[i]);
    if (!m.ok) {
      std::fprintf(stderr, "%s\n", m.error.c_str());
      return 1;
    }
    std::string name = i == 0 ? "our ttyd" : programs[i];
    std::printf("%-36s %8.2f %8.2f  %s\n", name.c_str(), m.bytes / 1e6, m.bytes / kPeerBytes,
                m.needed.c_str());
  }
  std::printf("%-36s %8.2f %8.2f  %s\n", "ttyd 1.7 (its release build)", kPeerBytes / 1e6, 1.0,
              "(its own, besides)");
  return 0;
}
