// A Tmux runner for tests: answers each command by its first words from a
// table, records every command it was given.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv/restore/runner.h"

namespace qv::restore::testing {

class FakeTmux : public Tmux {
 public:
  using Answer = std::function<base::Result<std::string>(const std::vector<std::string>& args)>;

  // Commands that begin with these words get this answer (the longest match
  // wins; of equal ones the last given, so a test can override a base script).
  void on(std::vector<std::string> prefix, Answer answer) {
    table_.push_back({std::move(prefix), std::move(answer)});
  }
  void on(std::vector<std::string> prefix, std::string output) {
    on(std::move(prefix),
       [output](const std::vector<std::string>&) -> base::Result<std::string> { return output; });
  }
  void fails(std::vector<std::string> prefix, std::string error,
             base::ErrorKind kind = base::ErrorKind::None) {
    on(std::move(prefix),
       [error, kind](const std::vector<std::string>&) -> base::Result<std::string> {
         return base::fail(kind, error);
       });
  }

  base::Result<std::string> Run(const Context&,
                                const std::vector<std::string>& args) const override {
    std::lock_guard lock(mu_);
    calls_.push_back(args);
    const Row* best = nullptr;
    for (const auto& row : table_) {
      if (row.prefix.size() > args.size()) continue;
      if (!std::equal(row.prefix.begin(), row.prefix.end(), args.begin())) continue;
      if (!best || row.prefix.size() >= best->prefix.size()) best = &row;
    }
    if (!best) return base::fail(args.empty() ? "no command" : args[0] + ": not scripted");
    return best->answer(args);
  }

  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The calls whose first word is `name`.
  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls())
      if (!c.empty() && c[0] == name) out.push_back(c);
    return out;
  }

 private:
  struct Row {
    std::vector<std::string> prefix;
    Answer answer;
  };
  std::vector<Row> table_;
  mutable std::mutex mu_;
  mutable std::vector<std::vector<std::string>> calls_;
};

}  // namespace qv::restore::testing
