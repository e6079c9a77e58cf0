// What every orchestration verb shares: where its arguments stand, the pane
// and the share it runs against (`here`), the one way it runs multiplexer
// commands and reads and writes pane options (`tx` and the functions over
// it), the run a coordinating pane belongs to, the depth limits of handing
// work down, the answer printed with --json, and the run's event log.
//
// A verb fails only through `die` (out.h): with --json the answer object
// gathered so far, "ok" false and "error" as one compact line on standard
// output; else two spaces and the message on standard error; status 1.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "qv/cli/flags.h"
#include "qv/orch/events.h"
#include "qv/orch/store.h"
#include "qv/state/state.h"

namespace qv::cli {

// ---- Arguments ----

// The index of the first argument equal to `word`, npos when there is none.
size_t wordAt(const std::vector<std::string>& args, std::string_view word);
// The argument right after the first `word` ("" when there is none): the
// sub-verb of "orch" or "worker".
std::string subVerbOf(const std::vector<std::string>& args, std::string_view word);
// The arguments after the first `word` and the word after it that are no
// flags, the value of a flag that takes one skipped (qv's `valueFlags`).
std::vector<std::string> operandsAfter(const std::vector<std::string>& args, std::string_view word);
// Whether `flag` is among the arguments.
bool hasFlag(const std::vector<std::string>& args, std::string_view flag);

// ---- The pane and the share ----

struct Here {
  std::string pane;    // TMUX_PANE, "%N"
  state::Agent share;  // the live share's record (port and token)
};

// The calling pane and the running share. Refuses outside a tmux pane, with
// no live share, and in a pane of another tmux server than the share's (pane
// ids belong to one server: the share would type into its own same-numbered
// pane). Its failures carry only "ok" and "error".
Here here(bool json);

// ---- The multiplexer ----

struct TxResult {
  std::string out;    // standard output, trailing line breaks removed
  std::string error;  // empty when the command ran and succeeded
  bool ok() const { return error.empty(); }
};

// One tmux command on the server of this pane (the socket in TMUX).
TxResult tx(const std::vector<std::string>& args);

// A pane option trimmed of white space; "" when unset or when tmux fails.
std::string paneOpt(const std::string& pane, const std::string& option);
// Sets name/value pairs in order, one tmux command each; the first failure
// stops the rest ("set %s on %s: %s"). A last name without a value is left.
base::Status setPaneOpts(const std::string& pane, const std::vector<std::string>& pairs);
// @qv-in-run when set, else @qv-run.
std::string workRun(const std::string& pane);
// Whether the id ("%N") names a live pane of this server.
bool paneAlive(const std::string& id);
// The pane's session group when it has one, else its session; "" on failure.
std::string baseSession(const std::string& pane);

// The listing of every pane in orch::kPaneFormat (ten fields).
TxResult paneTable();

// `tx` as the runner that the packages take (orch::Runner).
std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&)>
txRunner();
// The pane's key (@qv-key), given a new one when it has none; "" when it
// cannot be set.
std::string keyOf(const std::string& pane);
// The id of the tmux server of this pane ("" when it cannot be read).
std::string serverID();

// ---- Runs and depth ----

// The pane's run (its @qv-run when that loads), or a new run it coordinates,
// made with the objective and saved; a pane without a role gets @qv-run and
// @qv-role "coordinator", and so does a coordinator whose run's record is
// gone. A pane whose run is archived or unreadable gets that run's failure
// (runUnread), unless `fresh` asks for a new run in its place.
base::Result<orch::Run> ensureRun(const std::string& pane, const std::string& objective,
                                  bool fresh = false);
// Why the run does not load, for people: archived (and how to bring it
// back), its record gone, or the reading's own error.
std::string runUnread(const std::string& id, const base::Error& why);

struct Levels {
  int depth = 0;  // parent steps up to the head of the pane's team
  int chain = 0;  // parent steps up to the top of the whole chain
};
// The pane's levels from the pane table, the environment's QV_DEPTH and
// QV_CHAIN trusted where the walk leaves this machine; (2, 4) on a loop.
Levels levels(const std::string& pane);
// The levels, or the verb ends with a "too deep" failure.
inline constexpr int kMaxTeamDepth = 2;
inline constexpr int kMaxChain = 4;
Levels tooDeep(const std::string& pane, const nlohmann::json& answer, bool json);

// ---- Answers and events ----

// The answer object as JSON indented by two spaces, keys in lexical order,
// "<", ">" and "&" inside strings escaped, and a line break, on standard
// output. (share_calls.h's printJSON of an ordered value keeps its order.)
void printJSON(const nlohmann::json& answer);
// A record's answer, its keys in their declared order (which is lexical).
template <base::records::Record R>
void printJSON(const R& answer) {
  printJSON(base::records::write<nlohmann::json>(answer));
}
// The same for an answer whose keys stand in the order they were put in.
void printOrderedJSON(const nlohmann::ordered_json& answer);
// A value of the share's answer as the messages print it: a text as it is,
// anything else as JSON, none or null as <nil>.
std::string orNil(const std::optional<nlohmann::ordered_json>& value);

// Appends the event to its run's log when it names a run; a failure only
// prints "  (not written to the run's history: ...)" on standard error.
void logEvent(orch::Event e);
// A pane's label in events: its @qv-name, else "coordinator" for a pane
// whose role is coordinator, else "" (also for anything but "%N").
std::string paneName(const std::string& pane);
// The run of `first` (its @qv-in-run, else @qv-run) when it is a pane with
// one, else that of `second`; "" otherwise.
std::string firstRun(const std::string& first, const std::string& second);
// SHA-256 of the text as 64 lower-case hex digits.
std::string sha(std::string_view text);

// Why the name in force differs from the one asked for ("" when it does
// not, or none was asked for): taken already in the run, cut to its 24
// characters, or made of letters, digits and dashes.
std::string nameChange(std::string_view asked, std::string_view name);

// Text from an agent made fit for a pane option that the watcher lists on
// one line: every control character dropped, invalid bytes replaced.
std::string optionText(std::string_view text);

}  // namespace qv::cli
