#include "qv/cli/markers.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/fs.h"
#include "base/lock_file.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

namespace qv::cli {

namespace {

std::string rfc3339Local() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string_view s = buf;
  // strftime writes +0100; RFC 3339 wants +01:00 (and Z for UTC is optional).
  if (s.size() < 5) return std::string(s);
  return std::string(s.substr(0, s.size() - 2)) + ":" + std::string(s.substr(s.size() - 2));
}

}  // namespace

std::string startingMarker() {
  return base::join(home::Dir(), "starting");
}
std::string stoppedMarker() {
  return base::join(home::Dir(), "stopped");
}

void markStarting() {
  (void)home::EnsurePrivate();
  (void)base::write_file(startingMarker(), std::to_string(::getpid()), 0644);
}

void clearStarting() {
  std::remove(startingMarker().c_str());
}

bool startUnderWay() {
  auto text = base::read_file(startingMarker());
  if (!text) return false;
  std::string t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
  if (t.empty() || t.size() > 9) return false;
  int pid = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || proc::Probe(pid) != proc::State::Running) return false;
  // The pid may since name another process: a start holds the lock beside
  // the marker for as long as it runs, so a lock nobody holds means none.
  auto lock =
      base::LockFile::acquire_for(startingMarker() + ".lock", std::chrono::milliseconds(0), 0600);
  if (lock) return false;
  return lock.error().is(base::ErrorKind::TimedOut);
}

void markStopped() {
  (void)base::write_file(stoppedMarker(), rfc3339Local() + "\n", 0644);
}
void clearStopped() {
  std::remove(stoppedMarker().c_str());
}
bool wasStopped() {
  return base::exists(stoppedMarker());
}

}  // namespace qv::cli
