// The page configuration: the object the share writes into each page it
// serves as window.QUORVEL. The share's part (its multiplexer, the control
// plane, the build) is the same in every page; a page adds its own: the
// terminal page its session, the vault page its scope, colours and note.
// The keys stand in name order, the order the pages have always had them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

// The signed-in account a page shows by "sign out".
struct PageAccount {
  std::string who;
  std::string picture;
};

struct PageConfig {
  std::optional<PageAccount> account;
  std::vector<std::string> actions;  // the multiplexer's actions the page may offer
  std::string build;
  std::string control;
  bool mobile = false;  // the vault page, asked for its phone layout
  std::string mux;
  std::string muxLabel;
  std::optional<std::string> note;  // the vault page: the note it opens on
  bool persistent = false;
  std::optional<std::string> renderer;  // the terminal renderer's default
  std::optional<std::string> scope;     // the vault page: its folder of the vault
  std::optional<std::string> session;   // the session a terminal page shows
  bool signOut = false;
  std::optional<std::string> theme;  // the vault page: "dark" or "light"
  std::optional<std::string> title;
  bool vault = false;  // the vault page
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::PageAccount> {
  using R = base::wire::PageAccount;
  static constexpr std::string_view name = "PageAccount";
  static constexpr auto fields =
      std::tuple{defaulted("who", &R::who), omit_empty("picture", &R::picture)};
};

template <>
struct base::records::Decl<base::wire::PageConfig> {
  using R = base::wire::PageConfig;
  static constexpr std::string_view name = "PageConfig";
  static constexpr auto fields =
      std::tuple{omit_empty("account", &R::account),      defaulted("actions", &R::actions),
                 defaulted("build", &R::build),           defaulted("control", &R::control),
                 omit_empty("mobile", &R::mobile),        defaulted("mux", &R::mux),
                 defaulted("muxLabel", &R::muxLabel),     omit_empty("note", &R::note),
                 defaulted("persistent", &R::persistent), omit_empty("renderer", &R::renderer),
                 omit_empty("scope", &R::scope),          omit_empty("session", &R::session),
                 defaulted("signOut", &R::signOut),       omit_empty("theme", &R::theme),
                 omit_empty("title", &R::title),          omit_empty("vault", &R::vault)};
};
