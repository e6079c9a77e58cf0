// This machine's raw figures, read from /proc: the processors' busy and idle
// times, memory and swap, the one-minute load, and the resident memory,
// process count and processor time of a process tree. A reading that fails
// is an absent value, never an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::sysstat {

// One reading of the processors' time counters (clock ticks, all processors).
struct CPUTimes {
  std::vector<uint64_t> Busy;  // one counter per kind of work
  std::vector<uint64_t> Idle;
  bool Wrap32 = false;  // 32-bit counters that wrap: differences modulo 2^32
};

// Physical memory and swap, in bytes.
struct Memory {
  uint64_t Total = 0;
  uint64_t Available = 0;
  uint64_t SwapTotal = 0;
  uint64_t SwapUsed = 0;
  // Total - Available, 0 when Available is larger.
  uint64_t Used() const { return Available > Total ? 0 : Total - Available; }
};

class ProcFiles;

// The aggregate "cpu" line of /proc/stat. The readings below take their
// file through `files` when given (kept open from one sample to the next).
std::optional<CPUTimes> ReadCPU(ProcFiles* files = nullptr);
// The same from the text of /proc/stat: Busy = user, nice, system, irq,
// softirq, steal; Idle = idle, iowait.
std::optional<CPUTimes> parseCPU(std::string_view procStat);

// Busy share between two readings in percent, not rounded; none when the
// readings do not fit together, a counter went back or no time passed.
std::optional<double> Percent(const CPUTimes& previous, const CPUTimes& current);

// /proc/meminfo; none when it cannot be read or holds no total.
std::optional<Memory> ReadMemory(ProcFiles* files = nullptr);
std::optional<Memory> parseMeminfo(std::string_view meminfo);

// The one-minute load average of /proc/loadavg.
std::optional<double> ReadLoad1(ProcFiles* files = nullptr);
std::optional<double> parseLoad1(std::string_view loadavg);

// The number of logical processors.
int CPUs();

// What a process-tree measurement needs of the system.
class Walk {
 public:
  virtual ~Walk() = default;
  virtual std::vector<int> Children(int pid) = 0;
  // Resident bytes; none when they cannot be read (the process is gone).
  virtual std::optional<uint64_t> RSS(int pid) = 0;
};

// A walk that also knows each process's processor time so far.
class CPUWalk : public Walk {
 public:
  virtual std::optional<std::chrono::nanoseconds> CPU(int pid) = 0;
};

// The figures of one /proc/<pid>/stat line.
struct ProcStat {
  int ppid = 0;
  uint64_t ticks = 0;  // utime + stime
  uint64_t rssPages = 0;
  int threads = 0;
  bool zombie = false;
};

// /proc files kept open from one walk to the next and read again from
// their start: a sample of the same trees then costs one read a file rather
// than an open, a read and a close. A kept file names the process it was
// opened for, so one whose process ended fails to read and is opened afresh
// (another process may have the id now). What a walk did not read is closed
// by `Sweep`; at most `kMaxKept` are kept. One thread's alone.
class ProcFiles {
 public:
  static constexpr size_t kMaxKept = 512;
  ProcFiles() = default;
  ~ProcFiles();
  ProcFiles(const ProcFiles&) = delete;
  ProcFiles& operator=(const ProcFiles&) = delete;

  // The file's text (with `once`, what one read of at most 1 KiB gives, as
  // for a stat line), or none when it cannot be opened or read.
  std::optional<std::string> Read(const std::string& path, bool once = false);
  // Closes the files not read since the last sweep, and forgets the
  // processes not looked at since.
  void Sweep();
  size_t kept() const { return files_.size(); }
  // How many reads were made (for tests).
  size_t reads() const { return reads_; }

  // What an earlier walk read of a process of one thread, with the
  // scheduler's count of its runs before (/proc/<pid>/schedstat: its run
  // time, wait time and number of runs). A process that has not run since
  // has neither forked nor exited nor used processor time, so its figures
  // and its children are taken from here; its resident bytes, which the
  // kernel may lower without it (pages reclaimed), are read afresh after
  // `kStillWalks` walks.
  struct Still {
    std::string runs;
    ProcStat stat;
    std::optional<std::vector<int>> children;  // the kernel's list, unfiltered
    int walks = 0;                             // walks that took the figures from here
    bool plain = false;                        // read whole at every walk
    bool looked = false;                       // since the last sweep
  };
  static constexpr int kStillWalks = 12;
  Still& still(int pid) { return still_[pid]; }
  // None when nothing is kept of the process.
  Still* stillOf(int pid) {
    auto it = still_.find(pid);
    return it == still_.end() || it->second.runs.empty() ? nullptr : &it->second;
  }

 private:
  struct File {
    int fd = -1;
    bool read = false;
  };
  std::unordered_map<std::string, File> files_;
  std::unordered_map<int, Still> still_;
  size_t reads_ = 0;
};

// A /proc file's text through `files` when given, else read afresh.
std::optional<std::string> ReadThrough(ProcFiles* files, const std::string& path,
                                       bool once = false);

// The walk over /proc: every process's stat file is read at most once per
// walk, so one sample sees one picture of the tree. A process's children
// come from the kernel's lists of each thread's children where it keeps
// them (only the walked trees are read), else from one scan of /proc.
class ProcWalk : public CPUWalk {
 public:
  // With `files`, the files are read through them and kept for the next walk.
  explicit ProcWalk(std::shared_ptr<ProcFiles> files = nullptr) : files_(std::move(files)) {}
  std::vector<int> Children(int pid) override;
  std::optional<uint64_t> RSS(int pid) override;
  std::optional<std::chrono::nanoseconds> CPU(int pid) override;

  using Stat = ProcStat;
  static std::optional<Stat> parseStat(std::string_view line);

 private:
  std::optional<Stat> stat(int pid);
  // The children the kernel lists for the process's threads; none when it
  // keeps no such lists.
  std::optional<std::vector<int>> listed(int pid);
  void scan();

  // A /proc file's text, through the kept files if any.
  std::optional<std::string> read(const std::string& path, bool once);
  // The ids listed in one /proc/<pid>/task/<tid>/children file; false when
  // it cannot be read.
  bool readChildren(const std::string& path, std::vector<int>& out);

  std::shared_ptr<ProcFiles> files_;
  bool scanned_ = false;
  std::unordered_map<int, std::vector<int>> table_;
  std::unordered_map<int, std::vector<int>> listed_;  // the kernel's lists, once read
  std::unordered_map<int, std::optional<Stat>> stats_;
  std::set<int> still_;  // taken from the kept files' `Still` in this walk
};

struct Measured {
  uint64_t bytes = 0;
  int count = 0;
  // Processor time by process id; only from a CPUWalk.
  std::optional<std::map<int, std::chrono::nanoseconds>> cpu;
};

// The trees under `roots`, and the `singles` without their children: every
// id above 0 once. A starting id whose memory cannot be read is gone and left
// out with its children; a descendant that cannot be read is still counted
// and descended.
Measured Measure(Walk& walk, const std::vector<int>& roots, const std::vector<int>& singles);

}  // namespace qv::sysstat
