/*
 * Checks the action catalogue, then the default key table against it and in a working keymap. The
 * action tests each fill a new registry through registry(), so they share no registry object. The
 * key test first walks the table's rows, then installs them in an App and asks two opposite
 * questions: which action wins for a keystroke in a stack of contexts, and which keystroke reaches
 * a given action there.
 */
#include "desktop/theme/actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "desktop/theme/key_bindings.h"
#include "desktop/ui/app.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/text_input.h"

namespace desktop::theme {
namespace {

ui::ActionRegistry registry() {
  // The count is dropped here; the call matters for what it links in. Without it the static list
  // could lack the catalogue's types, and the lookups by name in these tests would find nothing.
  link_action_catalogue();
  ui::ActionRegistry r;
  r.fill_from_static_list();
  return r;
}

TEST(Actions, CatalogueRegistersEveryNameOnce) {
  const int linked = link_action_catalogue();
  auto r = registry();
  int ours = 0;
  // Counting by prefix leaves out actions registered under other namespaces. No prefix begins
  // another, so a name counts at most once. A further namespace that link_action_catalogue()
  // counts has to be added to this list too, or the total falls short.
  for (auto name : r.names())
    for (const char* ns :
         {"workspace::", "app::", "terminal::", "docs::", "compose::", "graph::", "vault_view::"})
      if (name.starts_with(ns)) ++ours;
  EXPECT_EQ(ours, linked);
  // An ASSERT, because the next check dereferences the pointer.
  ASSERT_NE(r.find("vault_view::ForgetVault"), nullptr);
  EXPECT_EQ(r.find("vault_view::ForgetVault")->documentation.value_or(""),
            "The File menu's Remove Vault from List: takes a folder off the list. The\nfolder and "
            "its notes stay where they are.");
  // An action declared through the lists has no documentation, which shows as an empty optional
  // and not as an empty string.
  EXPECT_FALSE(r.find("workspace::Goto1")->documentation.has_value());
}

TEST(Actions, BuildingFromJson) {
  auto r = registry();
  // Null, an object with an unknown member and a bare number: an action without data is built from
  // each of them, so the JSON is ignored and not checked.
  for (const auto& data :
       {nlohmann::json(nullptr), nlohmann::json::object({{"x", 1}}), nlohmann::json(3)}) {
    auto a = r.build("workspace::Goto3", data);
    ASSERT_TRUE(a.has_value());
    // The first dereference opens the result, the second the owning pointer inside it.
    EXPECT_TRUE((*a)->equals(workspace::Goto3{}));
    EXPECT_TRUE(r.build("terminal::ClearSelection", data).has_value());
    EXPECT_TRUE(r.build("vault_view::DailyNote", data).has_value());
  }
  for (const char* name :
       {"workspace::OpenVaultAt", "workspace::RevealMachine", "vault_view::ForgetVault"}) {
    // The object does carry a "folder", which two of the three types have as a field. The refusal
    // therefore does not depend on a missing member.
    auto a = r.build(name, nlohmann::json::object({{"folder", "/x"}}));
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().text(), std::string(name) + " cannot be built from JSON");
  }
}

TEST(Actions, EqualityAndClones) {
  // Both sides come down to the parts "C:" and "Notes": the backslash separates like the slash,
  // and the trailing slash adds no part. In the next check "//" and "/./" drop out the same way
  // and leave a, b, c.
  EXPECT_TRUE(workspace::OpenVaultAt("C:\\Notes").equals(workspace::OpenVaultAt("C:/Notes/")));
  EXPECT_TRUE(workspace::OpenVaultAt("/a//b/./c").equals(workspace::OpenVaultAt("/a/b/c")));
  EXPECT_FALSE(workspace::OpenVaultAt("C:\\Notes").equals(workspace::OpenVaultAt("C:\\notes")));
  // The same folder in two action types: equality needs the same type before the fields count.
  EXPECT_FALSE(workspace::OpenVaultAt("C:\\Notes").equals(vault_view::ForgetVault("C:\\Notes")));
  EXPECT_TRUE(workspace::RevealMachine("local").equals(workspace::RevealMachine("local")));
  EXPECT_FALSE(workspace::RevealMachine("local").equals(workspace::RevealMachine("Local")));
  EXPECT_FALSE(workspace::Goto1{}.equals(workspace::Goto2{}));
  // Declared outside the block so that it outlives the original. The checks after the block can
  // then pass only if the clone holds its own copy of the folder.
  std::unique_ptr<ui::Action> clone;
  {
    workspace::OpenVaultAt original("/home/me/notes");
    clone = original.boxed_clone();
    EXPECT_TRUE(clone->equals(original));
  }
  EXPECT_EQ(clone->name(), "workspace::OpenVaultAt");
  EXPECT_TRUE(clone->equals(workspace::OpenVaultAt("/home/me/notes/")));
}

TEST(KeyBindings, TableShapeAndRanking) {
  // Every row names a registered action, and no two rows of one context
  // share a keystroke (the second would never be reached).
  auto r = registry();
  // Keyed by keystroke and context text together, so one keystroke may appear in several contexts.
  // A row without a context counts under the empty text.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& b : default_key_table()) {
    EXPECT_NE(r.find(b.action->name()), nullptr) << b.action->name();
    std::string context = b.context ? b.context->text() : "";
    EXPECT_TRUE(seen.emplace(b.keystroke.text(), context).second)
        << b.keystroke.text() << " twice in \"" << context << "\"";
  }

  ui::App app;
  ui::kit::init(app);
  install_keymap(app);
  // Gives the name of the best-ranked match, or an empty text when nothing matches. The keystroke
  // is dereferenced unchecked, so `keys` must be a text that parses.
  auto first = [&](const char* keys, std::vector<const char*> contexts) -> std::string {
    std::vector<ui::KeyContext> stack;
    for (auto c : contexts) stack.push_back(ui::KeyContext::parse(c));
    auto m = app.keymap().match(*ui::Keystroke::parse(keys), stack);
    return m.empty() ? "" : std::string(m.front()->action->name());
  };
  struct Case {
    const char* keys;
    std::vector<const char*> stack;
    const char* want;
  };
  // Several rows share a keystroke and differ in the stack. Ctrl-shift-n makes a note in the
  // vault, but starts a session once the switcher's input is on the stack, or when the stack is
  // empty. Escape likewise goes to the vault's Dismiss inside the switcher and to the input's own
  // Escape in a plain input.
  const Case cases[] = {
      {"ctrl-shift-n", {"Vault"}, "vault_view::NewNote"},
      {"ctrl-shift-n", {"Vault", "Switcher", "Input"}, "workspace::NewSession"},
      {"ctrl-shift-n", {}, "workspace::NewSession"},
      {"ctrl-shift-w", {"Vault"}, "vault_view::CloseTab"},
      {"ctrl-shift-o", {"Vault"}, "workspace::OpenProject"},
      {"ctrl-shift-s", {"Vault"}, "workspace::SaveProject"},
      {"ctrl-shift-c", {"Terminal"}, "terminal::Copy"},
      {"ctrl-alt-shift-c", {"Terminal"}, "workspace::ShowChanges"},
      {"tab", {"Terminal"}, "terminal::SendTab"},
      {"shift-tab", {"Terminal"}, "terminal::SendBackTab"},
      {"shift-enter", {"Compose", "Input"}, "input::Enter"},
      {"ctrl-enter", {"Compose", "Input"}, "compose::ComposeSend"},
      {"ctrl-v", {"Compose", "Input"}, "compose::ComposePaste"},
      {"escape", {"Compose", "Input"}, "compose::ComposeCancel"},
      {"escape", {"Vault", "Switcher", "Input"}, "vault_view::Dismiss"},
      {"up", {"Vault", "Switcher", "Input"}, "vault_view::PickUp"},
      {"escape", {"Input"}, "input::Escape"},
      {"ctrl-=", {"Graph"}, "graph::ZoomIn"},
      {"ctrl-shift-=", {"Graph"}, "workspace::FontBigger"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.keys, c.stack), c.want) << c.keys;
  // The keys a text may name: the ones that reach the action there.
  auto reach = [&](const ui::Action& a, const char* context) -> std::string {
    // An empty context text stands for an empty stack; it is never parsed as a context.
    std::vector<ui::KeyContext> stack;
    if (*context) stack.push_back(ui::KeyContext::parse(context));
    auto k = app.keymap().reachable_keystroke(a, stack);
    return k ? k->label() : "none";
  };
  EXPECT_EQ(reach(vault_view::NewNote{}, "Vault"), "Ctrl+Shift+N");
  EXPECT_EQ(reach(vault_view::ShowGraph{}, "Vault"), "Ctrl+Alt+G");
  // The action may have a key in the table and still answer "none": a keystroke that another
  // action wins in this context does not count as reaching it.
  EXPECT_EQ(reach(vault_view::QuickOpen{}, "Vault"), "none") << "Open Project takes its key";
  EXPECT_EQ(reach(workspace::ToggleMode{}, ""), "Ctrl+Shift+U");
  EXPECT_EQ(reach(docs::ToggleDocMode{}, "Docs"), "Ctrl+Alt+E");
  // shift-enter raises Enter with the secondary flag.
  auto m =
      app.keymap().match(*ui::Keystroke::parse("shift-enter"), {ui::KeyContext::parse("Input")});
  ASSERT_FALSE(m.empty());
  EXPECT_TRUE(m.front()->action->equals(ui::input::Enter{true}));
}

}  // namespace
}  // namespace desktop::theme
