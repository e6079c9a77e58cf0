#include "qv/relay/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::relay {
namespace {

TEST(ConnectURL, ServerTexts) {
  struct Case {
    std::string server, want, error;
  };
  const Case cases[] = {
      {"relay.example", "wss://relay.example/_relay/connect", ""},
      {"  relay.example:8443 ", "wss://relay.example:8443/_relay/connect", ""},
      {"https://relay.example/some/path?q=1#frag", "wss://relay.example/_relay/connect", ""},
      {"WSS://me@relay.example", "wss://me@relay.example/_relay/connect", ""},
      {"http://localhost:8080", "ws://localhost:8080/_relay/connect", ""},
      {"ws://127.0.0.1:9", "ws://127.0.0.1:9/_relay/connect", ""},
      {"http://[::1]:9", "ws://[::1]:9/_relay/connect", ""},
      {"http://relay.example", "",
       "http://relay.example is not encrypted; a relay is reached over https"},
      {"   ", "", "no relay address"},
      {"ftp://relay.example", "", "not a relay address: \"ftp://relay.example\""},
      {"https://", "", "not a relay address: \"https://\""},
  };
  for (const auto& c : cases) {
    auto got = ConnectURL(c.server);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.server << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.server;
    } else {
      ASSERT_FALSE(got) << c.server;
      EXPECT_EQ(got.error().text(), c.error) << c.server;
    }
  }
}

TEST(RelayRecord, SaveLoadResetAndPartialRecords) {
  base::testing::TempDir dir;
  std::string home = dir / "home";
  std::string file = home + "/relay.json";

  // No file: nothing, no error.
  auto none = Load(home);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(Save(home, " relay.example ", " tok "));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*base::read_file(file),
            "{\n  \"server\": \"relay.example\",\n  \"token\": \"tok\"\n}\n");
  auto loaded = Load(home);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->server, "relay.example");
  EXPECT_FALSE(base::exists(file + ".tmp"));

  EXPECT_EQ(Save(home, "relay.example", "  ").error().text(),
            "a relay needs the token its operator gave this machine");
  EXPECT_EQ(Save(home, "http://relay.example", "t").error().text(),
            "http://relay.example is not encrypted; a relay is reached over https");

  // A token alone is written and called incomplete.
  ASSERT_TRUE(SaveRaw(home, "", "only-token"));
  EXPECT_EQ(Load(home).error().text(), file + " is incomplete");
  auto raw = ReadRaw(home);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->token, "only-token");
  EXPECT_EQ(raw->server, "");

  // Both empty removes the record; so does Reset, twice.
  ASSERT_TRUE(SaveRaw(home, " ", ""));
  EXPECT_FALSE(base::exists(file));
  EXPECT_TRUE(Reset(home));

  // Load does not trim: a token of spaces counts.
  ASSERT_TRUE(base::write_file(file, R"({"server":"relay.example","token":"  "})", 0600));
  ASSERT_TRUE(Load(home) && *Load(home));

  ASSERT_TRUE(base::write_file(file, "[1]", 0600));
  EXPECT_TRUE(Load(home).error().text().starts_with(file + ": "));
  ASSERT_TRUE(base::write_file(file, "not json", 0600));
  EXPECT_TRUE(ReadRaw(home).error().text().starts_with(file + ": "));
}

}  // namespace
}  // namespace qv::relay
