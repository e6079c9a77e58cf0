// What closing a session or one of its windows would end (GET /api/close).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct RunningProgram {
  std::string pane;
  std::string command;
  std::string agent;
  std::string state;
};

template <>
struct Decl<RunningProgram> {
  static constexpr std::string_view name = "Running";
  static constexpr auto fields = record_fields(
      defaulted("pane", &RunningProgram::pane), defaulted("command", &RunningProgram::command),
      defaulted("agent", &RunningProgram::agent), defaulted("state", &RunningProgram::state));
};

struct CloseWindow {
  std::string id;
  std::string name;
  std::vector<RunningProgram> running;
};

template <>
struct Decl<CloseWindow> {
  static constexpr std::string_view name = "CloseWindow";
  static constexpr auto fields =
      record_fields(defaulted("id", &CloseWindow::id), defaulted("name", &CloseWindow::name),
                    defaulted("running", &CloseWindow::running));
};

struct ClosePreview {
  bool processes = false;
  uint32_t clients = 0;  // terminal connections open on the session
  std::vector<CloseWindow> windows;
};

template <>
struct Decl<ClosePreview> {
  static constexpr std::string_view name = "ClosePreview";
  static constexpr auto fields = record_fields(defaulted("processes", &ClosePreview::processes),
                                               defaulted("clients", &ClosePreview::clients),
                                               defaulted("windows", &ClosePreview::windows));
};

}  // namespace desktop::records
