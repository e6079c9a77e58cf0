// The decision gates the watcher keeps: opened on an agent's pane, shown as
// its prompt while open, answered or cancelled, kept in the gates file and
// filed once settled.
//
// Lock rules: the gates are guarded by the watcher's record lock and reached
// only with its proof, so a gate and the pane that shows it change under one
// hold; `recording_` (one filing run at a time) is taken before that lock;
// the share's GateAnswered and GateSettled run without it, and their results
// are stored under it again, so a gate is filed once however answers and
// cancels race.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/wire/prompts.h"
#include "qv/watch/answer.h"
#include "qv/watch/gates.h"
#include "qv/watch/lock.h"

namespace qv::watch {

class PaneBook;
struct PaneRecord;

class GateBook {
 public:
  explicit GateBook(PaneBook& book);
  GateBook(const GateBook&) = delete;
  GateBook& operator=(const GateBook&) = delete;

  // Opens a gate on an agent's pane (replacing the pane's open one), then
  // files settled gates; the new gate or why not.
  base::Result<Gate> Open(const std::string& pane, const std::string& title,
                          const std::string& question, bool allowText,
                          std::optional<std::vector<std::string>> options);
  // Answers a gate with an option, a text or both: done with what it told
  // and filed, bad, unknown, or ended with the gate's status as the reason.
  AnswerResult Answer(const std::string& id, std::optional<int> option,
                      std::optional<std::string> text);
  // 200 {ok, id, status[, recordError]} or 404 "no such gate".
  std::pair<int, nlohmann::ordered_json> Cancel(const std::string& id);
  // The gates of a pane (all when empty), newest first.
  std::vector<Gate> List(const std::string& pane);
  std::optional<Gate> Get(const std::string& id);
  bool Is(const std::string& id);
  // Files every settled gate not filed yet, oldest first, one run at a time;
  // the errors of the gates that failed this time.
  std::map<std::string, std::string> Record();

  // For the watcher: the gates file read once at start; a new pane record
  // takes its pane's newest open gate; the prompt a pane shows for its open
  // gate, or null.
  void load();
  void attach(const Locked& l, PaneRecord& ps);
  nlohmann::ordered_json prompt(const Locked& l, const PaneRecord& ps) const;

 private:
  base::Result<Gate> open(const std::string& pane, const std::string& title,
                          const std::string& question, bool allowText,
                          std::optional<std::vector<std::string>> options);
  // Nothing when there is no such gate.
  std::optional<base::wire::GateCancelled> cancel(const std::string& id);
  void save(const Locked& l);

  PaneBook& book_;
  // The gates' own options (watcher.h): where they are kept, how an answer
  // is told and how a settled gate is filed.
  const std::string file_;
  const std::function<std::string(const Gate&)> answered_;
  const std::function<base::Result<std::string>(const Gate&)> settled_;
  Guarded<std::map<std::string, Gate>> gates_;
  Guarded<int64_t> seq_;  // the highest gate sequence number given
  std::mutex recording_;
};

}  // namespace qv::watch
