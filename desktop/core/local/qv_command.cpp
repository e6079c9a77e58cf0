/*
 * Runs qv through run_command and folds its nested result into one: an error that names qv when it
 * did not start or finish, else its output and exit.
 */
#include "desktop/core/local/qv_command.h"

#include <fmt/format.h>

#include "desktop/core/local/local.h"

namespace desktop::core {

boost::asio::awaitable<base::Result<QvOutput>> run_qv_command(QvProgram qv,
                                                              std::vector<std::string> args,
                                                              std::chrono::seconds limit) {
  Command cmd = hidden_command(std::move(qv.path), std::move(qv.path_value));
  cmd.args = std::move(args);
  cmd.env_unset = {"TMUX", "TMUX_PANE"};
  cmd.end_at_limit = true;
  auto op = run_command(std::move(cmd), limit);
  auto ran = co_await std::move(op);
  if (!ran) co_return base::fail(fmt::format("could not run qv: {}", ran.error().text()));
  if (!*ran) co_return base::fail(fmt::format("qv did not finish in {} s", limit.count()));
  ChildExit& e = **ran;
  // A child ended by a signal keeps code at -1, which becomes an empty exit_code; 3 stays 3.
  co_return QvOutput{std::move(e.out), std::move(e.err),
                     e.code >= 0 ? std::optional<int>(e.code) : std::nullopt};
}

}  // namespace desktop::core
