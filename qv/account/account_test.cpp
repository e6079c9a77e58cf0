#include "qv/account/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/account/control.h"
#include "qv/account/goodbye_note.h"
#include "qv/account/revoked.h"
#include "qv/account/transport.h"

namespace qv::account {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

TEST(Account, MachineNameIsCleanedByItsRules) {
  struct {
    const char* given;
    std::string want;
  } cases[] = {
      {"Build Box", "build-box"},
      {"My_Laptop", "my-laptop"},
      {"a__b", "a--b"},  // runs are not merged
      {"--\u00e9dition--", "dition"},
      {"--\u00c9\u00e8-\u6771\u4eac--", "machine"},  // dashes and non-Latin letters alone
      {"", "machine"},
      {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
      // Cut after the trim: the cut may leave a trailing dash.
      {"abcdefghijklmnopqrstuvwxyz01234_x", "abcdefghijklmnopqrstuvwxyz01234-"},
  };
  for (auto& c : cases) EXPECT_EQ(nameFrom(c.given), c.want) << c.given;

  ScopedEnv m("QUORVEL_MACHINE", "UPPER_case.example.org");
  EXPECT_EQ(MachineName(), "upper-case-example-org") << "the setting is taken whole";
  ScopedEnv none("QUORVEL_MACHINE", std::nullopt);
  std::string host = MachineName();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('.'), std::string::npos);
}

TEST(Account, ServicesAreSettingsWithReservedDefaults) {
  struct {
    const char* name;
    std::string (*get)();
    std::string fallback;
  } cases[] = {
      {"QUORVEL_CONTROL", Control, "https://quorvel.example"},
      {"QUORVEL_ISSUER", Issuer, "https://auth.quorvel.example/realms/quorvel"},
      {"QUORVEL_CLIENT_ID", ClientID, "qv-cli"},
  };
  for (auto& c : cases) {
    {
      ScopedEnv set(c.name, "http://127.0.0.1:9");
      EXPECT_EQ(c.get(), "http://127.0.0.1:9") << c.name;
    }
    ScopedEnv empty(c.name, "");
    EXPECT_EQ(c.get(), c.fallback) << c.name;
  }
}

TEST(Account, MachineIDIsMadeOnceAndNeverReplacedWhenValid) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path() + "/new");
  std::string path = home.path() + "/new/machine-id";

  // Many at once on an empty home end with one identifier.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&g] { g = MachineID(); });
  for (auto& t : threads) t.join();
  ASSERT_EQ(got[0].size(), 32u);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(base::read_file(path).value(), got[0] + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home.path() + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Identity().id, got[0]);

  // Upper-case digits are not an identifier: a new one replaces them.
  ASSERT_TRUE(base::write_file(path, "0123456789ABCDEF0123456789ABCDEF\n", 0600));
  std::string fresh = MachineID();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(MachineID(), fresh);
  // No temporary file is left behind.
  for (auto& e : std::filesystem::directory_iterator(home.path() + "/new"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".machine-id-")) << e.path();
}

TEST(Account, SlugOfAJoinLink) {
  ScopedEnv c("QUORVEL_CONTROL", "https://cp.example");
  struct {
    const char* link;
    const char* slug;
  } cases[] = {
      {"https://cp.example/m/abc", "abc"},   {"https://cp.example/m/abc/x", ""},
      {"https://cp.example/m/", ""},         {"https://cp.example/m/a?b", ""},
      {"https://cp.example/m/a#b", ""},      {"https://other.example/m/abc", ""},
      {"https://cp.example.evil/m/abc", ""}, {"", ""},
  };
  for (auto& k : cases) EXPECT_EQ(SlugOf(k.link), k.slug) << k.link;
}

TEST(Account, TheSignedOutNote) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path() + "/h");
  EXPECT_EQ(SignedOutAt(), 0);
  int64_t before = base::now_ms() / 1000 * 1000;
  NoteSignedOut();
  std::string text = base::read_file(home.path() + "/h/signed-out").value_or("");
  EXPECT_EQ(text.size(), 21u) << text;  // 2026-12-16T01:39:34Z and a line feed
  EXPECT_TRUE(text.ends_with("Z\n")) << text;
  EXPECT_GE(SignedOutAt(), before);
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/h/signed-out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(base::write_file(home.path() + "/h/signed-out", "  2026-12-16T01:39:34Z \n", 0644));
  EXPECT_EQ(SignedOutAt(), 1797385174000);
  ASSERT_TRUE(base::write_file(home.path() + "/h/signed-out", "yesterday\n", 0644));
  EXPECT_EQ(SignedOutAt(), 0);
  ClearSignedOut();
  EXPECT_FALSE(base::exists(home.path() + "/h/signed-out"));
  ClearSignedOut();  // a missing note is fine
}

TEST(Account, TheGoodbyeNoteIsTakenOnlyByItsOwnShareWhileFresh) {
  TempDir home;
  ScopedEnv h("QUORVEL_HOME", home.path() + "/home");
  ScopedEnv service("INVOCATION_ID", std::nullopt);
  const int self = static_cast<int>(::getpid());
  NoteGoodbye(self + 1, "stop", "qv stop");
  EXPECT_EQ(
      std::filesystem::status(home.path() + "/home").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(goodbyeNotePath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Another process's note stays for it.
  EXPECT_EQ(stopReason(), std::make_pair(std::string("stop"), std::string("stopped")));
  EXPECT_TRUE(base::exists(goodbyeNotePath()));

  struct Case {
    std::string note;
    std::pair<std::string, std::string> reason;
  };
  const std::string pid = std::to_string(self);
  const std::string now = std::to_string(base::now_ms());
  const std::string old = std::to_string(base::now_ms() - 61000);
  for (const Case& c : std::vector<Case>{
           {R"({"pid":)" + pid + R"(,"reason":"upgrade","detail":"qv upgrade","at":)" + now + "}",
            {"upgrade", "qv upgrade"}},
           {R"({"pid":)" + pid + R"(,"reason":"stop","detail":"qv stop","at":)" + old + "}",
            {"stop", "stopped"}},
           {R"({"pid":)" + pid + R"(,"reason":"","detail":"x","at":)" + now + "}",
            {"stop", "stopped"}},
       }) {
    ASSERT_TRUE(base::write_file(goodbyeNotePath(), c.note, 0600));
    EXPECT_EQ(stopReason(), c.reason) << c.note;
    EXPECT_FALSE(base::exists(goodbyeNotePath())) << "taken: " << c.note;
  }
  ASSERT_TRUE(base::write_file(goodbyeNotePath(), "{not json", 0600));
  ScopedEnv managed("INVOCATION_ID", "abc");
  EXPECT_EQ(stopReason(), std::make_pair(std::string("stop"), std::string("service stopped")));
  EXPECT_TRUE(base::exists(goodbyeNotePath())) << "a malformed note is left alone";
}

TEST(Transport, TokensGoOnlyOverHttpsOrToThisMachine) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://quorvel.example", true},
      {"HTTPS://Quorvel.Example/realms/x", true},
      {"http://127.0.0.1:9", true},
      {"http://127.5.6.7/x", true},
      {"http://localhost:80/api", true},
      {"http://[::1]:8080", true},
      {"http://user:pw@127.0.0.1:9", true},
      {"http://quorvel.example", false},
      {"http://0.0.0.0:9", false},
      {"http://127.0.0.1.example.com", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://[::ffff:10.0.0.1]", false},
      {"ws://127.0.0.1:9", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:9", false},
      {"https://", false},
  };
  for (auto& c : cases) EXPECT_EQ(CheckAddress(c.url).has_value(), c.ok) << c.url;
  EXPECT_EQ(CheckAddress("http://quorvel.example").error().text(),
            "http://quorvel.example is not encrypted; the sign-in goes only over https (plain http "
            "only to this "
            "machine)");
}

}  // namespace
}  // namespace qv::account

namespace qv::account {
namespace {

// The control plane speaks of a machine's state in two forms: `online`, or
// `status` {state}. One reader takes both.
TEST(Account, AMachineIsOnlineInEitherForm) {
  struct Case {
    const char* json;
    bool online;
  } cases[] = {
      {R"({"slug":"a","name":"a","online":true,"seen":5})", true},
      {R"({"slug":"a","name":"a","online":false})", false},
      {R"({"slug":"a","name":"a","status":{"state":"online"},"seen":5})", true},
      {R"({"slug":"a","name":"a","status":{"state":"asleep"}})", false},
      {R"({"slug":"a","name":"a"})", false},
  };
  for (const auto& c : cases) {
    auto m = decodeMachine(nlohmann::json::parse(c.json));
    ASSERT_TRUE(m) << c.json;
    EXPECT_EQ(m->online, c.online) << c.json;
  }
}

}  // namespace
}  // namespace qv::account
