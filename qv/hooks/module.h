// opencode's and pi's report-back hooks: one JavaScript module in each
// agent's own folder (qv-hook.js), made from a template this program
// carries, that runs `qv hook <agent>` with each turn event on its standard
// input.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

extern const std::string_view opencodeTemplate;
extern const std::string_view piTemplate;

struct Module {
  std::string kind;  // "plugin" or "extension", for notes
  std::string (Env::*path)() const;
  std::string_view tmpl;
  int version = 1;
  std::vector<std::string> events;

  struct Installed {
    bool exists = false;
    std::string content;
    bool ours = false;
    int version = 0;
  };

  std::string text(const Env& env) const;
  base::Result<Installed> read(const Env& env) const;
  std::pair<Result, base::Status> install(const Env& env) const;
  std::pair<Result, base::Status> uninstall(const Env& env) const;
  SetInfo info(const Env& env) const;
};

const Module& opencodeModule();
const Module& piModule();

std::pair<Result, base::Status> InstallOpencode(const Env& env);
std::pair<Result, base::Status> UninstallOpencode(const Env& env);
SetInfo OpencodeInfo(const Env& env);
std::pair<Result, base::Status> InstallPi(const Env& env);
std::pair<Result, base::Status> UninstallPi(const Env& env);
SetInfo PiInfo(const Env& env);

}  // namespace qv::hooks
