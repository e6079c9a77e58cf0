// The control plane against its fake: opening another machine by every
// answer it may give, the vault page that follows, the reachability probe,
// and the account's terminal settings read with their range checks and
// pulled with a token kept fresh.
#include "desktop/core/account/control.h"

#include <gtest/gtest.h>

#include <future>

#include "desktop/core/account/account.h"
#include "desktop/core/account/services.h"
#include "desktop/core/account/signin_testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;
using records::Json;
using testing::run_task;

TEST(ControlErrors, KindsTextsAndDebugForms) {
  struct Case {
    base::Error error;
    std::optional<ControlError> kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {control_error(ControlError::SignedOut), ControlError::SignedOut, "signed out; sign in again",
       "SignedOut"},
      {control_error(ControlError::Offline), ControlError::Offline, "that machine is offline",
       "Offline"},
      {control_error(ControlError::Silent), ControlError::Silent, "that machine did not answer",
       "Silent"},
      {control_error(ControlError::Other, "control plane: HTTP 503"), ControlError::Other,
       "control plane: HTTP 503", "Other(\"control plane: HTTP 503\")"},
      {control_error(ControlError::Offline).wrap("opening"), ControlError::Offline,
       "opening: that machine is offline", "Offline"},
      {base::Error("signed out; sign in again"), std::nullopt, "signed out; sign in again",
       "signed out; sign in again"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(control_error_kind(c.error), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(control_error_debug(c.error), c.debug);
  }
}

TEST(Services, SettingsAndWhereSecretsMayGo) {
  struct Env {
    std::optional<std::string> value;
    const char* want;
  } settings[] = {
      {std::nullopt, "https://auth.quorvel.example/realms/quorvel"},
      {"", "https://auth.quorvel.example/realms/quorvel"},
      {"\xff\xfe", "https://auth.quorvel.example/realms/quorvel"},
      {" https://idp.example/realms/x/ ", " https://idp.example/realms/x/ "},
  };
  for (auto& c : settings) {
    base::testing::ScopedEnv issuer("QUORVEL_ISSUER", c.value);
    EXPECT_EQ(issuer_address(), c.want);
  }
  base::testing::ScopedEnv client("QUORVEL_CLIENT_ID", std::nullopt);
  EXPECT_EQ(client_id(), "qv-cli");
  struct Address {
    const char* url;
    const char* refused;  // "" when a token may go there
  } addresses[] = {
      {"https://quorvel.example/api/settings", ""},
      {"http://127.0.0.1:8080/x", ""},
      {"http://127.9.9.9/x", ""},
      {"http://[::1]:9/x", ""},
      {"http://localhost/x", ""},
      {"http://quorvel.example/x",
       "http://quorvel.example/x is not encrypted; the sign-in goes only over https (plain "
       "http only to this machine)"},
      {"http://127.0.0.1.example/x",
       "http://127.0.0.1.example/x is not encrypted; the sign-in goes only over https "
       "(plain http only to this machine)"},
      {"ftp://quorvel.example/x", "ftp://quorvel.example/x is not an https address"},
      {"quorvel.example", "not an address: quorvel.example"},
  };
  for (auto& c : addresses) {
    auto ok = check_secret_address(c.url);
    EXPECT_EQ(ok ? "" : ok.error().text(), c.refused) << c.url;
  }
}

class ControlPlane : public testing::SignedInTest {
 protected:
  base::Result<Url> open(std::string slug) {
    return run_task(ui, [slug] { return open_machine(slug); });
  }
  bool probe() {
    return run_task(ui, [] { return probe_control_plane(); });
  }
  const std::string open_path = "/api/machines/box/open";
};

TEST_F(ControlPlane, OpensAMachineByWhatTheControlPlaneAnswers) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the fake's own
    const char* want;              // the address, or "!" and the error's debug form or text
  } cases[] = {
      {"online", std::nullopt, "https://box.quorvel.example/?k=fake-open-key"},
      {"401", Answer::json(401, {{"error", "x"}}), "!SignedOut"},
      {"404", Answer::json(404, {{"error", "offline"}}), "!Offline"},
      {"502", Answer::empty(502), "!Silent"},
      {"503", Answer::empty(503), "!Other(\"control plane: HTTP 503\")"},
      {"201", Answer::json(201, {{"location", "https://x"}}),
       "!Other(\"control plane: HTTP 201\")"},
      {"http", Answer::json(200, {{"location", "http://box.quorvel.example/"}}),
       "!Other(\"the control plane gave a non-https address\")"},
      {"schemeless", Answer::json(200, {{"location", "box.quorvel.example/x"}}),
       "!bad address from the control plane: not an absolute address: box.quorvel.example/x"},
      {"no location", Answer::json(200, {{"url", "https://x"}}),
       "!error decoding response body: missing field `location` at line 1 column 19"},
      {"https with a path",
       Answer::json(200, {{"location", "https://box.quorvel.example:8443/a?k=1&z=2"}}),
       "https://box.quorvel.example:8443/a?k=1&z=2"},
  };
  auto tokens = sign_in(600000);
  cp.add(
      {{"slug", "box"}, {"name", "box"}, {"url", "https://box.quorvel.example"}, {"online", true}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cp.http().clear_scripts();
    cp.http().clear_requests();
    if (c.answer) cp.http().script("POST", open_path, {*c.answer});
    auto got = open("box");
    auto sent = cp.http().requests("POST", open_path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bearer(), tokens.access);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    std::string have = got ? got->text() : "!" + control_error_debug(got.error());
    EXPECT_EQ(have, c.want);
  }
}

TEST_F(ControlPlane, SendsNoTokenForAMachineItCannotName) {
  sign_in(600000);
  for (const std::string& slug : std::vector<std::string>{"", "Box", "a/b", "a%2e", "../x",
                                                          "box?x=1", std::string(65, 'a')}) {
    auto got = open(slug);
    ASSERT_FALSE(got) << slug;
    EXPECT_EQ(control_error_debug(got.error()),
              "Other(\"no machine of that name on this account\")");
  }
  EXPECT_TRUE(cp.http().requests().empty());
  EXPECT_TRUE(valid_slug(std::string(64, 'a')));
  EXPECT_TRUE(valid_slug("my-box-2"));

  // Signed out: nothing goes out either.
  remove_auth_file();
  auto got = open("box");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "signed out; sign in again");
  EXPECT_TRUE(cp.http().requests().empty());
  EXPECT_TRUE(idp.http().requests().empty());
}

TEST_F(ControlPlane, TheRemoteVaultPage) {
  sign_in(600000);
  cp.add({{"slug", "box"}, {"url", "https://box.quorvel.example"}, {"online", true}});
  auto page = open_remote_vault_page("box", "notes", true);
  std::promise<base::Result<std::string>> got;
  std::move(page).deliver(ui, [&](base::Result<std::string> r) { got.set_value(std::move(r)); });
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get().value_or("?"),
            "https://box.quorvel.example/vault?k=fake-open-key&scope=notes&theme=dark");
  // The query the control plane gave keeps only its "k" pairs.
  EXPECT_EQ(remote_vault_page_url(*parse_url("https://b.example/x?z=1&k=a&k=b"), "s", false),
            "https://b.example/vault?k=a&k=b&scope=s&theme=light");

  auto offline = open_remote_vault_page("gone", "", false);
  std::promise<base::Result<std::string>> failed;
  std::move(offline).deliver(ui,
                             [&](base::Result<std::string> r) { failed.set_value(std::move(r)); });
  auto f = failed.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(control_error_kind(r.error()), ControlError::Offline);
}

TEST_F(ControlPlane, ProbesWhetherTheControlPlaneAnswersAtAll) {
  cp.http().always("GET", "/", Answer::json(500, {{"error", "down"}}));
  EXPECT_TRUE(probe());
  auto sent = cp.http().requests("GET", "/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "");
  {
    base::testing::ScopedEnv bad("QUORVEL_CONTROL", "not an address");
    EXPECT_FALSE(probe());
  }
  // An answer held back past 6 s counts as none.
  cp.http().clear_scripts();
  cp.http().slow("GET", "/", 8s);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_task(ui, [] { return probe_control_plane(); }));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 6s);
  EXPECT_LT(took, 8s);
  cp.http().clear_scripts();
  auto rx = spawn_control_plane_call();
  EXPECT_EQ(testing::outcome(ui, std::move(rx)), std::optional<bool>(true));
}

TEST_F(ControlPlane, ListsTheAccountsMachinesAndTellsWhetherItAnswered) {
  auto tokens = sign_in(600000);
  cp.add({{"slug", "box"},
          {"name", "box"},
          {"online", true},
          {"sessions", Json::array({{{"name", "main"}, {"windows", 2}}})}});
  cp.add({{"slug", "den"}, {"name", "den"}, {"online", false}});
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the fake's own
    const char* want;  // the slugs joined by ",", or "!" and the error's debug form or text
  } cases[] = {
      {"listed", std::nullopt, "box,den"},
      {"empty", Answer::json(200, Json::array()), ""},
      {"401", Answer::json(401, {{"error", "x"}}), "!SignedOut"},
      {"500", Answer::json(500, {{"error", "down"}}), "!control plane: HTTP 500"},
      {"not a list", Answer::json(200, {{"slug", "box"}}),
       "!error decoding response body: invalid type: map, expected a sequence at line 1 column 0"},
  };
  auto run = [&] { return run_task(ui, [] { return account_machines_task(); }); };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cp.http().clear_scripts();
    cp.http().clear_requests();
    if (c.answer) cp.http().script("GET", "/api/machines", {*c.answer});
    AccountMachinesAnswer got = run();
    auto sent = cp.http().requests("GET", "/api/machines");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bearer(), tokens.access);
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    std::string have;
    if (got.machines) {
      for (const auto& m : *got.machines) have += (have.empty() ? "" : ",") + m.slug;
    } else {
      auto kind = control_error_kind(got.machines.error());
      have = "!" + (kind ? control_error_debug(got.machines.error()) : got.machines.error().text());
    }
    EXPECT_EQ(have, c.want);
    EXPECT_FALSE(got.unreachable) << "the control plane answered";
    // A failure asks whether the control plane answers at all; a list does not.
    EXPECT_EQ(cp.http().requests("GET", "/").size(), got.machines ? 0u : 1u);
  }
  auto listed = run();
  ASSERT_TRUE(listed.machines);
  ASSERT_EQ(listed.machines->at(0).sessions.size(), 1u);
  EXPECT_EQ(listed.machines->at(0).sessions[0].name, "main");

  // No answer at all: kept quiet by the window, told here.
  {
    base::testing::ScopedEnv gone("QUORVEL_CONTROL", "http://127.0.0.1:1");
    auto silent = run();
    ASSERT_FALSE(silent.machines);
    EXPECT_EQ(silent.machines.error().message(), "could not reach the control plane");
    EXPECT_TRUE(silent.unreachable);
  }
  // Signed out: no token goes anywhere, and the control plane still answers.
  remove_auth_file();
  cp.http().clear_requests();
  auto out = run();
  ASSERT_FALSE(out.machines);
  EXPECT_EQ(control_error_kind(out.machines.error()), ControlError::SignedOut);
  EXPECT_FALSE(out.unreachable);
  EXPECT_TRUE(cp.http().requests("GET", "/api/machines").empty());
}

// A custom theme with every required colour, and `more` members.
Json theme(const std::string& id, Json more = Json::object()) {
  Json t = {{"id", id}, {"name", "T " + id}};
  for (int n = 0; n < 16; ++n) t["Ansi " + std::to_string(n) + " Color"] = "#0a0b0c";
  t["Background Color"] = "#000000";
  t["Foreground Color"] = "#FFFFFF";
  for (auto& [k, v] : more.items()) t[k] = v;
  return t;
}

TEST(AccountSettings, EachValueReadByItsRange) {
  struct Case {
    const char* name;
    Json terminal;
    std::function<void(TerminalSettings&)> want;  // from the defaults
  } cases[] = {
      {"not an object", nullptr, [](TerminalSettings&) {}},
      {"an array", Json::array({1}), [](TerminalSettings&) {}},
      {"font size 7.5", {{"fontSize", 7.5}}, [](TerminalSettings&) {}},
      {"font size 28", {{"fontSize", 28}}, [](TerminalSettings& s) { s.font_size = 28; }},
      {"font size as text", {{"fontSize", "14"}}, [](TerminalSettings&) {}},
      {"line height 2", {{"lineHeight", 2.0}}, [](TerminalSettings& s) { s.line_height = 2; }},
      {"line height 0.9", {{"lineHeight", 0.9}}, [](TerminalSettings&) {}},
      {"scrollback 2500.5", {{"scrollback", 2500.5}}, [](TerminalSettings&) {}},
      {"scrollback 100000",
       {{"scrollback", 100000}},
       [](TerminalSettings& s) { s.scrollback = 100000; }},
      {"scrollback 100000.0",
       {{"scrollback", 100000.0}},
       [](TerminalSettings& s) { s.scrollback = 100000; }},
      {"scrollback 99", {{"scrollback", 99}}, [](TerminalSettings&) {}},
      {"theme with blanks",
       {{"theme", " dracula "}},
       [](TerminalSettings& s) { s.theme = "dracula"; }},
      {"theme with a capital", {{"theme", "Dracula"}}, [](TerminalSettings&) {}},
      {"custom theme, no themes",
       {{"theme", "custom-a1"}},
       [](TerminalSettings& s) { s.theme = "custom-a1"; }},
      {"custom theme, themes empty",
       {{"theme", "custom-a1"}, {"themes", Json::array()}},
       [](TerminalSettings&) {}},
      {"custom theme, themes hold it",
       {{"theme", "custom-a1"}, {"themes", Json::array({theme("custom-a1")})}},
       [](TerminalSettings& s) {
         s.theme = "custom-a1";
         s.themes = {*parse_custom_theme(theme("custom-a1"))};
       }},
      {"cursor beam", {{"cursor", "beam"}}, [](TerminalSettings& s) { s.cursor = "beam"; }},
      {"cursor Beam", {{"cursor", "Beam"}}, [](TerminalSettings&) {}},
      {"font family",
       {{"fontFamily", "  Iosevka  "}},
       [](TerminalSettings& s) { s.font_family = "Iosevka"; }},
      {"font family of blanks", {{"fontFamily", "   "}}, [](TerminalSettings&) {}},
      {"font family too long", {{"fontFamily", std::string(101, 'x')}}, [](TerminalSettings&) {}},
      {"switches",
       {{"cursorBlink", false}, {"copyOnSelect", false}, {"optionAsMeta", true}},
       [](TerminalSettings& s) {
         s.cursor_blink = false;
         s.copy_on_select = false;
         s.option_as_meta = true;
       }},
      {"switch as a number", {{"cursorBlink", 0}}, [](TerminalSettings&) {}},
      {"themes: refused, repeated and past sixteen",
       {{"themes",
         [] {
           Json list = Json::array({theme("custom-a1"), theme("custom-a1", {{"name", "second"}}),
                                    theme("custom-"), theme("custom-B"),
                                    theme("custom-x", {{"Cursor Color", "#12345"}})});
           for (int i = 0; i < 20; ++i) list.push_back(theme("custom-t" + std::to_string(i)));
           return list;
         }()}},
       [](TerminalSettings& s) {
         s.themes.push_back(*parse_custom_theme(theme("custom-a1")));
         for (int i = 0; i < 15; ++i)
           s.themes.push_back(*parse_custom_theme(theme("custom-t" + std::to_string(i))));
       }},
  };
  for (auto& c : cases) {
    TerminalSettings want = default_terminal_settings();
    c.want(want);
    EXPECT_TRUE(read_terminal_settings(c.terminal) == want) << c.name;
  }
}

TEST(AccountSettings, CustomThemesReadAndWritten) {
  auto t = parse_custom_theme(theme("custom-a1", {{"appearance", "light"},
                                                  {"name", "\x01  Ocean\x7f  "},
                                                  {"UI Glow Color", "#ABCDEF"},
                                                  {"UI Dim Color", "dim"},
                                                  {"Cursor Color", " #FfFfFf "},
                                                  {"other", 5}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Ocean");
  EXPECT_TRUE(t->colors.contains("UI Glow Color"));
  EXPECT_FALSE(t->colors.contains("UI Dim Color"));
  Json written = custom_theme_json(*t);
  EXPECT_EQ(written["Cursor Color"], "#ffffff");
  EXPECT_EQ(written.begin().key(), "id");
  EXPECT_TRUE(parse_custom_theme(written) == t);
  for (Json refused :
       {theme("custom-a1", {{"appearance", "dim"}}), theme("custom-a1", {{"name", "\x01\x02"}}),
        theme("custom-a1", {{"Bold Color", 5}}), Json(5)}) {
    EXPECT_FALSE(parse_custom_theme(refused)) << refused.dump();
  }
  Json lacking = theme("custom-a1");
  lacking.erase("Ansi 7 Color");
  lacking.erase("Foreground Color");
  EXPECT_FALSE(parse_custom_theme(lacking));
  std::map<std::string, Rgb> colors;
  for (auto& [k, v] : lacking.items())
    if (auto c = parse_hex_color(v.is_string() ? v.get<std::string>() : "")) colors[k] = *c;
  EXPECT_EQ(missing_required_colors(colors), "missing Ansi 7 Color, Foreground Color");
}

TEST(AccountSettings, TheBodyOfAPush) {
  EXPECT_EQ(
      account_settings_body(default_terminal_settings()).dump(),
      R"({"fontFamily":"MesloLGS NF","fontSize":13.0,"lineHeight":1.45,"theme":"quorvel","cursor":"block",)"
      R"("cursorBlink":true,"scrollback":2000,"copyOnSelect":true,"optionAsMeta":false,"themes":[]})");
  EXPECT_EQ(json_f32(1.45f), 1.45);
  EXPECT_EQ(json_f32(13.0f), 13.0);
  TerminalSettings odd;
  odd.font_size = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(account_settings_body(odd)["fontSize"].is_null());
  // What a push sends reads back as it was.
  TerminalSettings s;
  s.line_height = 1.3f;
  s.themes = {*parse_custom_theme(theme("custom-a1"))};
  s.theme = "custom-a1";
  EXPECT_TRUE(read_terminal_settings(account_settings_body(s)) == s);
}

class AccountPull : public testing::SignedInTest {
 protected:
  base::Result<SettingsAnswer> pull() {
    return run_task(ui, [] { return fetch_account_settings(); });
  }
};

TEST_F(AccountPull, ByWhatTheControlPlaneAnswers) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the fake's own
    const char* want;  // "" for settings, else the error (its debug form for control errors)
  } cases[] = {
      {"stored", std::nullopt, ""},
      {"401", Answer::json(401, {{"error", "no"}}), "SignedOut"},
      {"500", Answer::json(500, {{"error", "busy"}}), "control plane: HTTP 500"},
      {"204", Answer::empty(204), "control plane: HTTP 204"},
      {"not JSON", Answer{200, "<html>", {}},
       "error decoding response body: expected value at line 1 column 1"},
      {"a fraction of a stamp", Answer::json(200, {{"updatedAt", 1.5}}),
       "bad settings from the control plane: invalid type: floating point `1.5`, expected i64"},
  };
  auto tokens = sign_in(600000);
  cp.set_settings({{"terminal", {{"fontSize", 15}, {"themes", Json::array()}}}, {"updatedAt", 42}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cp.http().clear_scripts();
    cp.http().clear_requests();
    if (c.answer) cp.http().script("GET", "/api/settings", {*c.answer});
    auto got = pull();
    auto sent = cp.http().requests("GET", "/api/settings");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bearer(), tokens.access);
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    if (!*c.want) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->settings.font_size, 15);
      EXPECT_EQ(got->updated_at, 42);
      EXPECT_TRUE(got->themes_present);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(control_error_debug(got.error()), c.want);
  }
}

TEST_F(AccountPull, TheTokenKeptFresh) {
  // Thirty seconds left: refreshed at the issuer first; five minutes: used as stored.
  auto near = sign_in(30000);
  auto got = pull();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->themes_present);
  EXPECT_EQ(idp.refreshes(), 1);
  auto sent = cp.http().requests("GET", "/api/settings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].bearer(), near.access);
  EXPECT_EQ(sent[0].bearer(), read_auth_file()->accessToken);

  auto later = sign_in(300000);
  ASSERT_TRUE(pull());
  EXPECT_EQ(idp.refreshes(), 1);
  EXPECT_EQ(cp.http().requests("GET", "/api/settings").back().bearer(), later.access);

  // Without a sign-in nothing goes to the control plane.
  remove_auth_file();
  cp.http().clear_requests();
  auto none = pull();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "signed out; sign in again");
  EXPECT_TRUE(cp.http().requests().empty());

  // An empty setting means the default address, which is not this fake.
  base::testing::ScopedEnv empty("QUORVEL_CONTROL", "");
  EXPECT_EQ(control_address(), "https://quorvel.example");
}

}  // namespace
}  // namespace desktop::core
