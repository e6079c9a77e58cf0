// The JSON fields of the package's records, declared once for reading and
// writing: the snapshot file, the marker (restored.json), a waiting
// snapshot's description and a restore's steps.
#pragma once

#include "base/record.h"
#include "qv/restore/apply.h"
#include "qv/restore/snapshot.h"
#include "qv/restore/store.h"

template <>
struct base::records::Decl<qv::restore::Server> {
  using R = qv::restore::Server;
  static constexpr auto fields =
      std::tuple{defaulted("pid", &R::pid), defaulted("start", &R::start)};
};

template <>
struct base::records::Decl<qv::restore::Agent> {
  using R = qv::restore::Agent;
  static constexpr auto fields = std::tuple{defaulted("kind", &R::kind), omit_empty("id", &R::id)};
};

template <>
struct base::records::Decl<qv::restore::Pane> {
  using R = qv::restore::Pane;
  static constexpr auto fields = std::tuple{defaulted("index", &R::index),
                                            defaulted("id", &R::id),
                                            defaulted("active", &R::active),
                                            defaulted("cwd", &R::cwd),
                                            defaulted("command", &R::command),
                                            omit_empty("args", &R::args),
                                            omit_empty("title", &R::title),
                                            omit_empty("agent", &R::agent),
                                            omit_empty("scrollback", &R::scrollback),
                                            omit_empty("key", &R::key)};
};

template <>
struct base::records::Decl<qv::restore::Window> {
  using R = qv::restore::Window;
  static constexpr auto fields =
      std::tuple{defaulted("index", &R::index),   defaulted("name", &R::name),
                 defaulted("layout", &R::layout), defaulted("active", &R::active),
                 defaulted("panes", &R::panes),   omit_empty("restored", &R::restored)};
};

template <>
struct base::records::Decl<qv::restore::Session> {
  using R = qv::restore::Session;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), defaulted("created", &R::created),
                 omit_empty("groupOf", &R::groupOf), defaulted("windows", &R::windows)};
};

template <>
struct base::records::Decl<qv::restore::Snapshot> {
  using R = qv::restore::Snapshot;
  static constexpr auto fields = std::tuple{defaulted("v", &R::v),
                                            defaulted("id", &R::id),
                                            defaulted("taken", &R::taken),
                                            defaulted("first", &R::first),
                                            defaulted("server", &R::server),
                                            omit_empty("socket", &R::socket),
                                            defaulted("sessions", &R::sessions)};
};

template <>
struct base::records::Decl<qv::restore::Marker> {
  using R = qv::restore::Marker;
  static constexpr auto fields = std::tuple{defaulted("at", &R::at),
                                            defaulted("stoppedAt", &R::stoppedAt),
                                            defaulted("from", &R::from),
                                            defaulted("into", &R::into),
                                            defaulted("sessions", &R::sessions),
                                            defaulted("windows", &R::windows),
                                            defaulted("panes", &R::panes),
                                            defaulted("agents", &R::agents),
                                            omit_empty("resumed", &R::resumed),
                                            omit_empty("waiting", &R::waiting),
                                            omit_empty("noRecord", &R::noRecord),
                                            omit_empty("skipped", &R::skipped),
                                            defaulted("auto", &R::autoRestore),
                                            omit_empty("shown", &R::shown),
                                            omit_empty("closed", &R::closed),
                                            omit_empty("declined", &R::declined)};
};

template <>
struct base::records::Decl<qv::restore::Step> {
  using R = qv::restore::Step;
  static constexpr auto fields =
      std::tuple{defaulted("session", &R::session), defaulted("action", &R::action),
                 defaulted("windows", &R::windows), defaulted("panes", &R::panes),
                 defaulted("agents", &R::agents),   omit_empty("err", &R::err),
                 omit_empty("lost", &R::lost)};
};
