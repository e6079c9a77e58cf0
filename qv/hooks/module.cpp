/*
 * Writes, reads, judges and removes a JavaScript hook file generated from a template. text() fills
 * the template in, read() loads what is on disk and decides by a marker line whether qv wrote it,
 * and install, uninstall and info all go by what read() found. A file without the marker is never
 * changed or removed. The two Module constants and the thin functions at the end fix these steps
 * to one agent each.
 */
#include "qv/hooks/module.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/settings.h"

namespace qv::hooks {

namespace {

const RE2& markerRe() {
  static const RE2 re(R"((?m)^// qv-hook\.js: written by .qv hooks install.)");
  return re;
}
// At most four digits before the semicolon, so the number fits an int; a longer one does not match
// and the version reads as 0.
const RE2& versionRe() {
  static const RE2 re(R"((?m)^const QV_HOOK_VERSION = ([0-9]{1,4});)");
  return re;
}
const RE2& commandRe() {
  static const RE2 re(R"((?m)^const QV_COMMAND = .*$)");
  return re;
}

std::string withoutCommand(std::string text) {
  RE2::GlobalReplace(&text, commandRe(), "");
  return text;
}

void replaceFirst(std::string& text, std::string_view what, const std::string& with) {
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

std::string leftAlone(const Module& m, const std::string& path) {
  return "a " + m.kind + " qv did not write is at " + path + "; left alone";
}

}  // namespace

std::string Module::text(const Env& env) const {
  std::string out(tmpl);
  // The version goes in first, so a qv path that happens to contain __VERSION__ is not touched by
  // this step.
  replaceFirst(out, "__VERSION__", std::to_string(version));
  std::string command;
  writeString(command, env.Qv);
  replaceFirst(out, "__COMMAND__", command);
  return out;
}

base::Result<Module::Installed> Module::read(const Env& env) const {
  Installed in;
  const std::string file = (env.*path)();
  auto text = base::read_file(file);
  if (!text) {
    // A missing file is a normal answer, with exists false; one that is there but can't be read is
    // an error.
    if (!base::exists(file)) return in;
    return std::unexpected(text.error());
  }
  in.exists = true;
  in.content = *text;
  in.ours = RE2::PartialMatch(in.content, markerRe());
  if (in.ours) {
    int v = 0;
    if (RE2::PartialMatch(in.content, versionRe(), &v)) in.version = v;
  }
  return in;
}

std::pair<Result, base::Status> Module::install(const Env& env) const {
  Result r;
  r.File = (env.*path)();
  const std::string want = text(env);
  auto in = read(env);
  if (!in) return {r, std::unexpected(in.error())};
  if (in->exists && !in->ours) {
    r.Note = leftAlone(*this, r.File);
    return {r, {}};
  }
  if (in->exists) {
    // The same text already: no write, no backup, and Changed stays false.
    if (in->content == want) return {r, {}};
    auto b = backup(r.File, in->content, env);
    if (!b) return {r, std::unexpected(b.error())};
    r.Backup = *b;
  }
  r.Changed = true;
  return {r, writeKeepingMode(r.File, want)};
}

std::pair<Result, base::Status> Module::uninstall(const Env& env) const {
  Result r;
  r.File = (env.*path)();
  auto in = read(env);
  if (!in) return {r, std::unexpected(in.error())};
  if (!in->exists) return {r, {}};
  if (!in->ours) {
    r.Note = leftAlone(*this, r.File);
    return {r, {}};
  }
  r.Changed = true;
  // A file that vanished since the read counts as removed.
  if (::unlink(r.File.c_str()) != 0 && errno != ENOENT)
    return {r, base::fail(base::sys_error(errno, "removing " + r.File))};
  return {r, {}};
}

SetInfo Module::info(const Env& env) const {
  SetInfo si;
  si.Required = version;
  auto in = read(env);
  if (!in || !in->ours) return si;
  si.Version = in->version;
  // Tested before the texts are compared. A file of ours without a version line has version 0 and
  // so lands here.
  if (in->version < version) {
    si.state = "outdated";
    return si;
  }
  // The command line is left out of the comparison: a file naming another qv path counts as
  // installed, though install() would rewrite it.
  if (withoutCommand(in->content) == withoutCommand(text(env))) {
    si.state = "installed";
    return si;
  }
  // The text differs in more than the command: Missing lists the events whose quoted name is gone,
  // and stays empty when all names are still there.
  si.state = "partial";
  for (auto& e : events)
    if (in->content.find("\"" + e + "\"") == std::string::npos) si.Missing.push_back(e);
  return si;
}

const Module& opencodeModule() {
  // The 1 is both written into the file and required by info(), so raising it turns files already
  // in place outdated.
  static const Module m{"plugin",
                        &Env::OpencodePlugin,
                        opencodeTemplate,
                        1,
                        {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                         "PermissionRequest", "Stop", "StopFailure", "Interrupt", "SessionEnd"}};
  return m;
}

const Module& piModule() {
  static const Module m{
      "extension",
      &Env::PiExtension,
      piTemplate,
      1,
      {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest",
       "PermissionResult", "Stop", "StopFailure", "Interrupt", "SessionEnd"}};
  return m;
}

std::pair<Result, base::Status> InstallOpencode(const Env& env) {
  return opencodeModule().install(env);
}
std::pair<Result, base::Status> UninstallOpencode(const Env& env) {
  return opencodeModule().uninstall(env);
}
SetInfo OpencodeInfo(const Env& env) {
  return opencodeModule().info(env);
}
std::pair<Result, base::Status> InstallPi(const Env& env) {
  return piModule().install(env);
}
std::pair<Result, base::Status> UninstallPi(const Env& env) {
  return piModule().uninstall(env);
}
SetInfo PiInfo(const Env& env) {
  return piModule().info(env);
}

}  // namespace qv::hooks
