/*
 * Reads the newest messages of a transcript by walking its lines backward, then decodes the
 * collected lines forward. The walk decodes each line alone, just to count messages and find where
 * a turn starts. The second pass runs one decoder over the lines oldest first, because a tool
 * result takes its name from the call before it. Messages sharing an ID are merged, the surplus at
 * the front is cut off, and the decoder goes to the caller when no before offset was given.
 */
#include "qv/chat/tail.h"

#include <algorithm>
#include <unordered_map>

namespace qv::chat {

namespace {

constexpr int64_t kBeyondCount = 4194304;  // looking for the start of a turn
// Tested after a line is added, so the collected bytes can pass this by up to one line.
constexpr int64_t kMaxRead = 16777216;

struct Collected {
  int64_t off;
  std::string data;
};

}  // namespace

base::Result<Tail> readTail(const std::string& path, std::string_view agent, int64_t end,
                            int64_t before, int count) {
  auto f = File::Open(path);
  if (!f) return base::fail(f.error());
  return readTail(*f, agent, end, before, count);
}

base::Result<Tail> readTail(File& f, std::string_view agent, int64_t end, int64_t before,
                            int count) {
  auto info = f.stat();
  if (!info) return base::fail(info.error());
  if (end < 0 || end > info->size) {
    auto e = lineEnd(f, info->size);
    if (!e) return base::fail(e.error());
    end = *e;
  }
  int64_t point = end;
  if (before >= 1) {
    char prev = 0;
    auto got = before <= end ? f.readAt(before - 1, &prev, 1) : base::Result<size_t>(0);
    // The byte in front must be a newline, so 1 passes just when the file opens with a blank line.
    if (before > end || !got || *got != 1 || prev != '\n')
      return base::fail(base::ErrorKind::Invalid, std::string(kNotRecordStart));
    point = before;
  }
  count = std::clamp(count, 1, 200);
  auto dec = newDecoder(agent);
  if (!dec) return base::fail(std::string(kUnsupportedAgent));
  const bool sidechain = agent == "claude/subagent";

  std::vector<Collected> lines;  // newest first
  int64_t bytesRead = 0, beyond = 0;
  size_t counted = 0;
  bool stopped = false, stoppedAtFirst = false;
  auto walked = readBack(f, point, [&](int64_t off, std::string_view line) {
    lines.push_back({off, std::string(line)});
    bytesRead += static_cast<int64_t>(line.size());
    if (counted >= static_cast<size_t>(count)) beyond += static_cast<int64_t>(line.size());
    auto alone = newDecoder(agent)->decode(line, off);
    counted += alone.messages.size();
    bool enough = counted >= static_cast<size_t>(count);
    bool starts = false;
    if (enough) {
      // A fresh decoder of the same kind already read the line alone, except
      // that a subagent's is in sidechain mode, which startsTurn leaves out.
      starts = sidechain ? dec->startsTurn(line) : alone.turn && alone.turn->State == "working";
    }
    if ((enough && (starts || beyond > kBeyondCount)) || bytesRead > kMaxRead) {
      stopped = true;
      stoppedAtFirst = off == 0;
      return false;
    }
    return true;
  });
  if (!walked) return base::fail(walked.error());

  Tail t;
  t.endOffset = end;
  std::vector<Message> merged;
  std::vector<int64_t> firstLine;  // offset of the first line of each merged message
  std::unordered_map<std::string, size_t> byID;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto d = dec->decode(it->data, it->off);
    if (d.turn) t.turn = d.turn;
    for (auto& m : d.messages) {
      auto [pos, fresh] = byID.try_emplace(m.ID, merged.size());
      if (fresh) {
        firstLine.push_back(it->off);
        merged.push_back(std::move(m));
      } else {
        // The newest version takes the place of the first, while firstLine keeps the first line's
        // offset, so the page before that offset holds none of the ID's lines.
        merged[pos->second] = std::move(m);
      }
    }
  }
  size_t from = 0;
  if (merged.size() > static_cast<size_t>(count)) {
    from = merged.size() - static_cast<size_t>(count);
    t.hasMore = true;
  } else {
    // Repeated IDs were counted once per line, so count or fewer messages can remain although the
    // walk stopped early. Older lines then exist unless it stopped at offset 0.
    t.hasMore = !lines.empty() && stopped && !stoppedAtFirst;
  }
  t.messages.assign(std::make_move_iterator(merged.begin() + static_cast<ptrdiff_t>(from)),
                    std::make_move_iterator(merged.end()));
  if (!t.messages.empty()) t.firstOffset = firstLine[from];
  if (before < 1) t.dec = std::move(dec);
  return t;
}

}  // namespace qv::chat
