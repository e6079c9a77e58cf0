#include "qv/orch/sent.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

namespace {

constexpr int kMostCopies = 99;

std::string stampOf(std::chrono::system_clock::time_point at) {
  const time_t s = std::chrono::system_clock::to_time_t(at);
  struct tm tm {};
  ::localtime_r(&s, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Writes the whole content; the first error.
}  // namespace

std::string SentDir(const std::string& run) {
  return run.empty() ? base::join(Dir(), "sent") : base::join(RunDir(run), "sent");
}

base::Result<std::string> WriteSent(const std::string& run, const std::string& recipient,
                                    std::string_view content,
                                    std::chrono::system_clock::time_point at) {
  if (!run.empty() && !IsRun(run)) return base::fail(base::sys_error(EINVAL, "bad run id"));
  const std::string dir = SentDir(run);
  if (auto made = base::make_dirs(dir, 0700); !made) return base::fail(made.error());
  std::string name = Name(recipient);
  if (name.empty()) name = "worker";
  const std::string stem = stampOf(at) + "-" + name;
  for (int n = 1; n <= kMostCopies; ++n) {
    const std::string path =
        base::join(dir, n == 1 ? stem + ".md" : fmt::format("{}-{}.md", stem, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return base::fail(base::sys_error(errno, "create " + path));
    auto wrote = base::write_all(fd, content);
    const bool closed = ::close(fd) == 0;
    const int closeErr = errno;
    if (!wrote || !closed) {
      ::unlink(path.c_str());
      if (!wrote) return base::fail(wrote.error());
      return base::fail(base::sys_error(closeErr, "close " + path));
    }
    return path;
  }
  return base::fail(stem + ": too many sent in one second");
}

std::string SentLine(const std::string& sender, const std::string& path, std::string_view title,
                     int64_t bytes, std::string_view note) {
  const std::string line = fmt::format("A message from {} is in {} ({}, {}). Read it and do it.",
                                       sender.empty() ? "your coordinator" : sender, path,
                                       base::quoted(oneLine(title)), Size(bytes));
  const std::string n = oneLine(note);
  return n.empty() ? line : n + " -- " + line;
}

std::string Size(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
  return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
}

}  // namespace qv::orch
