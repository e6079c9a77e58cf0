// Replaying the hook spool that `qv hook` wrote while the share was down,
// and counting the tool events it dropped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/fs.h"
#include "qv/mux/mux.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/watch_loop.h"

namespace qv::watch {

std::optional<hookclient::Event> decodeSpoolLine(std::string_view line);

namespace {

// 1 MiB, counted with the line's newline, since readSpool tests the length before it strips line
// ends.
constexpr size_t kMaxSpoolLine = 1 << 20;

// Gives the names in byte order without "." and "..". `ok` tells a folder that can't be opened
// from an empty one, as both give an empty list.
std::vector<std::string> listDir(const std::string& dir, bool* ok) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  *ok = d != nullptr;
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until no hook process is between its open and its write on the
// file: writers hold a shared lock for their one write, and a writer that
// finds its path renamed away writes to a fresh file instead.
void waitForWriters(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

// `skipped` is added to, not reset, so one map can gather the counts of several files. A line that
// doesn't decode or has an invalid pane id is passed over without being counted. A file that can't
// be opened gives an empty list.
std::vector<hookclient::Event> readSpool(const std::string& path, int64_t ageLimit,
                                         std::map<std::string, int>& skipped) {
  std::vector<hookclient::Event> out;
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return out;
  std::string line;
  std::vector<char> buf(64 * 1024);
  bool tooLong = false;
  auto take = [&](const std::string& l) {
    auto e = decodeSpoolLine(l);
    // The same checks as a live event: a pane id as tmux gives it.
    if (!e || !mux::ValidBarePaneID(e->Pane)) return;
    // Age is tested before the event's kind, so an old event counts as "too old" whatever it is.
    // One stamped exactly at the limit is still kept.
    if (e->At < ageLimit) {
      ++skipped["too old"];
    } else if (replayable(e->Event)) {
      if (!e->Data.is_object()) e->Data = ojson::object();
      out.push_back(std::move(*e));
    } else {
      ++skipped[e->Event.empty() ? "(no event)" : e->Event];
    }
  };
  // fgets stores at most 65,535 bytes a call, so a line of 150,000 bytes arrives in three pieces
  // that `line` joins.
  while (!tooLong && std::fgets(buf.data(), static_cast<int>(buf.size()), f)) {
    line += buf.data();
    if (line.size() > kMaxSpoolLine) {
      tooLong = true;  // the rest of the file is not read
      break;
    }
    if (line.back() != '\n' && !std::feof(f)) continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    take(line);
    line.clear();
  }
  // A last line without a newline whose length is a multiple of 65,535 fills the buffer before the
  // end of the file is noticed. The loop then ends with the line still held, and it is taken here.
  if (!tooLong && !line.empty()) take(line);
  std::fclose(f);
  return out;
}

// The map's order fixes the text's order: {"PreToolUse": 2, "too old": 3} gives 5 and "PreToolUse
// 2, too old 3".
std::pair<int, std::string> countLine(const std::map<std::string, int>& counts) {
  int total = 0;
  std::string text;
  for (const auto& [reason, n] : counts) {
    total += n;
    if (!text.empty()) text += ", ";
    text += reason + " " + std::to_string(n);
  }
  return {total, text};
}

std::string skippedLine(int played, const std::map<std::string, int>& skipped) {
  if (skipped.empty()) return {};
  auto [total, text] = countLine(skipped);
  return "hook spool: played back " + std::to_string(played) + ", dropped " +
         std::to_string(total) + " that are not played back (" + text + ")";
}

int WatchLoop::ReplaySpool() {
  if (spoolDir_.empty()) return 0;
  bool ok = false;
  auto names = listDir(spoolDir_, &ok);
  if (!ok) return 0;
  // 168 hours, or 604,800,000 ms: events more than seven days old are dropped.
  int64_t limit = book_.ms() - 168LL * 3600 * 1000;
  std::string suffix = ".replay-" + std::to_string(::getpid());
  std::map<std::string, int> skipped;
  std::vector<hookclient::Event> events;
  for (const auto& name : names) {
    std::string path = base::join(spoolDir_, name);
    std::string reading;
    if (name.ends_with(".jsonl")) {
      std::string moved = path + suffix;
      // Renaming claims the file before it is read, so later hooks write to a fresh one under the
      // old name. If the rename fails, the file stays for another run.
      if (::rename(path.c_str(), moved.c_str()) != 0) continue;
      reading = moved;
    } else if (name.find(".jsonl.replay-") != std::string::npos) {
      // This name is left when a run renamed the file but ended before its unlink, so the file is
      // read where it is.
      reading = path;
    } else {
      continue;
    }
    waitForWriters(reading);
    auto got = readSpool(reading, limit, skipped);
    events.insert(events.end(), std::make_move_iterator(got.begin()),
                  std::make_move_iterator(got.end()));
    ::unlink(reading.c_str());
  }
  std::string logLine = skippedLine(static_cast<int>(events.size()), skipped);
  if (!logLine.empty()) book_.log(logLine);
  // Files are read one after another, so their events have to be merged by time. Being stable, the
  // sort keeps events of the same millisecond in line order within a file and in name order
  // between files.
  std::stable_sort(
      events.begin(), events.end(),
      [](const hookclient::Event& a, const hookclient::Event& b) { return a.At < b.At; });
  for (auto& e : events) {
    e.Replay = true;
    hooks_.Hook(e);
  }
  return static_cast<int>(events.size());
}

// Uses the same rename, wait, read and unlink order as the spool, so names appended meanwhile go
// to a new file and are counted next time.
int WatchLoop::TakeDropped() {
  if (droppedFile_.empty()) return 0;
  std::string taken = droppedFile_ + ".take-" + std::to_string(::getpid());
  if (::rename(droppedFile_.c_str(), taken.c_str()) != 0) return 0;
  waitForWriters(taken);
  auto text = base::read_file(taken);
  ::unlink(taken.c_str());
  if (!text) return 0;
  std::map<std::string, int> counts;
  size_t start = 0;
  // With "Bash\nRead" (9 bytes), the first pass ends at 4 and the second at 9, which sets `start`
  // to 10 and ends the loop. After a final newline there is one more pass, over an empty line that
  // isn't counted.
  while (start <= text->size()) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    std::string l = text->substr(start, nl - start);
    start = nl + 1;
    size_t a = l.find_first_not_of(" \t\r\f\v");
    size_t b = l.find_last_not_of(" \t\r\f\v");
    l = a == std::string::npos ? std::string() : l.substr(a, b - a + 1);
    // Lines over 64 bytes are left out of both the total and the log text.
    if (!l.empty() && l.size() <= 64) ++counts[l];
  }
  auto [total, countText] = countLine(counts);
  if (total > 0)
    book_.log("hook: " + std::to_string(total) +
              " tool hooks did not reach qv in time and were not kept (" + countText + ")");
  return total;
}

}  // namespace qv::watch
