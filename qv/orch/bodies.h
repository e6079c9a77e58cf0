// The request bodies of the orchestration's routes as field tables: a body
// is one JSON object, a missing key or null reads as empty, and a key of
// another type refuses the body (strict) or reads as empty (loose). Included
// only by the .cpp files that serve the routes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "qv/api/http.h"

namespace qv::orch {

struct AdoptBody {
  std::string Parent, Child, Pane;
  bool Tell = true;
  std::string About;
  bool NoBrief = false;
  std::string By;
};

// A worker's one-line about or its name, as the local routes and a hosting
// machine's routes take them.
struct AboutBody {
  std::string Pane, About, By;
};
struct NameBody {
  std::string Pane, Name, By;
};

struct PickBody {
  std::string Pane;
  bool Commit = false, Keep = false;
};

struct AskBody {
  std::string Tree, Question, Agent, Session;
};

struct AckBody {
  std::string Pane;
  std::vector<std::string> IDs;
  bool All = false;
};

struct ReplyBody {
  std::string ID, Text;
};

// What another machine sends one of its workers hosted here.
struct SentDoc {
  std::string Content, From, Title, Note;
};
struct SendBody {
  std::string Text;
  std::optional<SentDoc> Doc;
};

struct ReleaseBody {
  bool Tell = true;
};

// The body read as R; nothing when it is not one JSON object or, in a
// strict read, a key has another type.
template <base::records::Record R>
std::optional<R> readBody(std::string_view body, base::records::Rules rules) {
  auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto r = base::records::read<R>(j, rules);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The body cut at 4096 bytes, read strictly.
template <base::records::Record R>
std::optional<R> decodeSmall(const api::Request& r) {
  constexpr size_t kSmallBody = 4096;
  return readBody<R>(std::string_view(r.body).substr(0, kSmallBody), base::records::kStrict);
}

}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::AdoptBody> {
  using R = qv::orch::AdoptBody;
  static constexpr auto fields =
      std::tuple{defaulted("parent", &R::Parent), defaulted("child", &R::Child),
                 defaulted("pane", &R::Pane),     defaulted("tell", &R::Tell),
                 defaulted("about", &R::About),   defaulted("noBrief", &R::NoBrief),
                 defaulted("by", &R::By)};
};

template <>
struct base::records::Decl<qv::orch::AboutBody> {
  using R = qv::orch::AboutBody;
  static constexpr auto fields = std::tuple{defaulted("pane", &R::Pane),
                                            defaulted("about", &R::About), defaulted("by", &R::By)};
};

template <>
struct base::records::Decl<qv::orch::NameBody> {
  using R = qv::orch::NameBody;
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::Pane), defaulted("name", &R::Name), defaulted("by", &R::By)};
};

template <>
struct base::records::Decl<qv::orch::PickBody> {
  using R = qv::orch::PickBody;
  static constexpr auto fields = std::tuple{
      defaulted("pane", &R::Pane), defaulted("commit", &R::Commit), defaulted("keep", &R::Keep)};
};

template <>
struct base::records::Decl<qv::orch::AskBody> {
  using R = qv::orch::AskBody;
  static constexpr auto fields =
      std::tuple{defaulted("tree", &R::Tree), defaulted("question", &R::Question),
                 defaulted("agent", &R::Agent), defaulted("session", &R::Session)};
};

template <>
struct base::records::Decl<qv::orch::AckBody> {
  using R = qv::orch::AckBody;
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::Pane), defaulted("ids", &R::IDs), defaulted("all", &R::All)};
};

template <>
struct base::records::Decl<qv::orch::ReplyBody> {
  using R = qv::orch::ReplyBody;
  static constexpr auto fields = std::tuple{defaulted("id", &R::ID), defaulted("text", &R::Text)};
};

template <>
struct base::records::Decl<qv::orch::SentDoc> {
  using R = qv::orch::SentDoc;
  static constexpr auto fields =
      std::tuple{defaulted("content", &R::Content), defaulted("from", &R::From),
                 defaulted("title", &R::Title), defaulted("note", &R::Note)};
};

template <>
struct base::records::Decl<qv::orch::SendBody> {
  using R = qv::orch::SendBody;
  static constexpr auto fields = std::tuple{defaulted("text", &R::Text), defaulted("doc", &R::Doc)};
};

template <>
struct base::records::Decl<qv::orch::ReleaseBody> {
  using R = qv::orch::ReleaseBody;
  static constexpr auto fields = std::tuple{defaulted("tell", &R::Tell)};
};
