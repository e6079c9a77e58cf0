/*
 * Checks the parts of the file service that work from a name, some bytes or an error alone: which
 * names are refused as secret, how images and text encodings are told apart, which language a name
 * stands for, and which HTTP status an error becomes. The tests walk tables of cases or make
 * direct calls, and none puts a file on disk, so refusals that depend on a file's device, inode or
 * links are not exercised here. The first test also reads kSecretRows itself, so a row added to
 * that table needs a case here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "qv/files/files.h"

namespace qv::files {
namespace {

using namespace std::string_literals;

// One case at least for every row of the table, and the names it must not
// take: each path names the row it is refused by (nullptr: none).
TEST(Secret, OneTableARowEach) {
  struct Case {
    std::string path;
    const char* row;
  } cases[] = {
      {"a/.ssh/config", ".ssh/**"},
      {"/home/u/.ssh/id_ed25519", ".ssh/**"},
      {"/home/u/.gnupg/private-keys-v1.d/k.key", ".gnupg/**"},
      {"a\\.aws\\credentials", ".aws/**"},
      {".git/config", ".git/**"},
      {"/home/u/.docker/config.json", ".docker/**"},
      {"/home/u/.kube/config", ".kube/**"},
      {"/home/u/.azure/msal_token_cache.json", ".azure/**"},
      {"/home/u/.config/gcloud/application_default_credentials.json", ".config/gcloud/**"},
      {"/home/u/.config/gcloud/legacy_credentials/me/adc.json", ".config/gcloud/**"},
      {"/home/u/.password-store/mail.gpg", ".password-store/**"},
      {"/home/u/.local/share/keyrings/login.keyring", ".local/share/keyrings/**"},
      {"/home/u/.mozilla/firefox/x.default/logins.json", ".mozilla/**"},
      {"/home/u/.config/google-chrome/Default/Login Data", ".config/google-chrome/**"},
      {"/home/u/.config/chromium/Default/Cookies", ".config/chromium/**"},
      {".env", ".env"},
      {"nothing/.env", ".env"},
      {".env.local", ".env.*"},
      {"/home/u/.envrc", ".envrc"},
      {"id_ed25519.pub", "id_*"},
      {"/home/u/.netrc", ".netrc"},
      {"C:\\Users\\u\\_netrc", "_netrc"},
      {"/home/u/.git-credentials", ".git-credentials"},
      {"/home/u/.pgpass", ".pgpass"},
      {"/home/u/.my.cnf", ".my.cnf"},
      {"/home/u/.npmrc", ".npmrc"},
      {"/home/u/.pypirc", ".pypirc"},
      {"/home/u/.claude/.credentials.json", ".credentials.json"},
      {"/home/u/.codex/auth.json", ".codex/auth.json"},
      {"/home/u/.config/gh/hosts.yml", "gh/hosts.yml"},
      {"/home/u/.vault-token", ".vault-token"},
      {"/home/u/.s3cfg", ".s3cfg"},
      {"/home/u/.boto", ".boto"},
      {"/home/u/.dockercfg", ".dockercfg"},
      {"/home/u/.config/rclone/rclone.conf", "rclone.conf"},
      {"/home/u/.kaggle/kaggle.json", "kaggle.json"},
      {"/home/u/.cargo/credentials", ".cargo/credentials"},
      {"/home/u/.cargo/credentials.toml", ".cargo/credentials.toml"},
      {"/home/u/.gem/credentials", ".gem/credentials"},
      {"/home/u/.cache/huggingface/token", "huggingface/token"},
      {"/home/u/.huggingface/token", ".huggingface/token"},
      {"backup/application_default_credentials.json", "application_default_credentials.json"},
      {"/home/u/.terraform.d/credentials.tfrc.json", "credentials.tfrc.json"},
      {"/home/u/.terraformrc", ".terraformrc"},
      {"tls/server.key", "*.key"},
      {"server.PEM", "*.pem"},
      {"me.p12", "*.p12"},
      {"me.pfx", "*.pfx"},
      {"putty.ppk", "*.ppk"},
      {"store.jks", "*.jks"},
      {"notes.txt.gpg", "*.gpg"},
      {"key.asc", "*.asc"},
      {"secrets.age", "*.age"},
      {"backup.keystore", "*.keystore"},
      {"/home/u/.bash_history", ".*_history"},
      {"/home/u/.zsh_history", ".*_history"},
      {"/home/u/.python_history", ".*_history"},
      {"/home/u/.psql_history", ".*_history"},
      {"/home/u/.mysql_history", ".*_history"},
      {"/home/u/.node_repl_history", ".*_history"},
      {"/home/u/.zhistory", ".zhistory"},
      {"/home/u/.histfile", ".histfile"},
      {"/home/u/.local/share/fish/fish_history", "fish/fish_history"},
      {"/etc/shadow", "etc/shadow"},
      {"etc/shadow-", "etc/shadow-"},
      {"/etc/gshadow", "etc/gshadow"},
      {"/etc/gshadow-", "etc/gshadow-"},
      {"/etc/ssh/ssh_host_ed25519_key", "etc/ssh/ssh_host_*_key"},
      {"/home/u/.quorvel/agent.json", "agent.json"},
      {"/tmp/other-home/auth.json", "auth.json"},
      {"/home/u/.quorvel/relay.json", "relay.json"},
      {"/home/u/.quorvel/agents/4000.json", "agents/*.json"},
      // Not refused by name.
      {".git", nullptr},
      {".envrc.example.md", nullptr},
      {"keys.txt", nullptr},
      {"notes.md", nullptr},
      {"my_history", nullptr},
      {"history.md", nullptr},
      {"shadow", nullptr},
      {"/etc/passwd", nullptr},
      {"/etc/ssh/ssh_host_ed25519_key.pub", nullptr},
      {"/etc/ssh/sshd_config", nullptr},
      {"id.txt", nullptr},
      {"src/token.ts", nullptr},
      {"agents.json", nullptr},
  };
  // Collects the patterns that won at least one case. It holds views of the rows' own text, not
  // copies, so it relies on the table outliving the test.
  std::set<std::string_view> hit;
  for (const auto& c : cases) {
    const SecretRow* row = SecretRowOf(c.path);
    // Both sides become text, with "none" for no row, so a null on either side is never read and a
    // failure prints the two patterns.
    EXPECT_EQ(row ? std::string(row->pattern) : "none", c.row ? c.row : "none") << c.path;
    if (row) hit.insert(row->pattern);
  }
  // The reverse check: a row fails here when no case names it, and also when an earlier row takes
  // all the paths meant for it, since only the winning pattern was collected.
  for (const auto& row : kSecretRows) EXPECT_TRUE(hit.contains(row.pattern)) << row.pattern;
}

// What a row's reach means for a name alone.
TEST(Secret, ReachOfAName) {
  // Two answers are expected for each path, with secrets not allowed and with secrets allowed. A
  // credential goes from refused to not refused, a never row stays refused in both, and a qv
  // home's token file is refused in neither, because its name alone does not settle it.
  struct Case {
    std::string path;
    bool refused, refusedWhenAllowed;
  } cases[] = {
      {".env.local", true, false},                    // a credential: the owner may allow it
      {"/home/u/.bash_history", true, false},         // a history too
      {"/etc/shadow", true, true},                    // never
      {"/etc/ssh/ssh_host_rsa_key", true, true},      // never
      {"/home/u/.quorvel/agent.json", false, false},  // a qv home's: decided on disk
      {"notes.md", false, false},
  };
  // Secret is held to the same column as RefusedName with false, so the two cannot drift apart.
  for (const auto& c : cases) {
    EXPECT_EQ(RefusedName(c.path, false), c.refused) << c.path;
    EXPECT_EQ(RefusedName(c.path, true), c.refusedWhenAllowed) << c.path;
    EXPECT_EQ(Secret(c.path), c.refused) << c.path;
  }
}

// The bytes decide and the name only helps: "BMxxxx" is an image as a.BMP but not as a.txt, and
// plain text called x.png is no image. The s suffix keeps the NUL bytes that would otherwise end
// the string, as in RIFF. The HEIC literal is split because "\x18f" would be read as one longer
// hex escape, swallowing the f of ftyp.
TEST(ImageType, Signatures) {
  struct Case {
    std::string bytes, name, mime;
  } cases[] = {
      {"\x89PNG\r\n\x1a\nrest"s, "x", "image/png"},
      {"\xff\xd8\xff\xe0", "x", "image/jpeg"},
      {"GIF89a..", "x", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "x", "image/webp"},
      {"BMxxxx", "a.BMP", "image/bmp"},
      {"BMxxxx", "a.txt", ""},
      {"\0\0\0\x18"
       "ftypheic...."s,
       "x", "image/heic"},
      {"plain text", "x.png", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageType(c.bytes, c.name), c.mime) << c.name;
}

TEST(Decode, Encodings) {
  // The same three characters in both byte orders, without a byte order mark. Cases below put a
  // mark in front, or double the sample and leave the mark out, so that the order must be found
  // from the bytes themselves.
  std::string le = "h\0i\0\n\0"s, be = "\0h\0i\0\n"s;
  struct Case {
    std::string bytes;
    // Tells Decode that the bytes were cut off at a limit. The case "cut \xe2\x82" ends inside a
    // three-byte character, and the two stray bytes are dropped instead of making the text
    // something other than UTF-8.
    bool cut;
    bool text;
    std::string encoding, out;
  } cases[] = {
      {"plain\n", false, true, "utf-8", "plain\n"},
      {"\xef\xbb\xbfwith bom", false, true, "utf-8", "with bom"},
      {"\xff\xfe" + le, false, true, "utf-16le", "hi\n"},
      {"\xfe\xff" + be, false, true, "utf-16be", "hi\n"},
      {le + le, false, true, "utf-16le", "hi\nhi\n"},
      {be + be, false, true, "utf-16be", "hi\nhi\n"},
      {"caf\xe9 cr\xe8me", false, true, "latin-1", "caf\xc3\xa9 cr\xc3\xa8me"},
      {"ab\x01\x02\x03\xff", false, false, "", ""},
      {"\x01\x02\0\x05\x06\0\x07\x08"s, false, false, "", ""},
      {"cut \xe2\x82", true, true, "utf-8", "cut "},
      {"", false, true, "utf-8", ""},
  };
  // Bytes that are not text must leave both the encoding and the text empty, while empty input
  // counts as UTF-8 text. Latin-1 comes out re-encoded: the byte e9 becomes c3 a9.
  for (const auto& c : cases) {
    Decoded d = Decode(c.bytes, c.cut);
    EXPECT_EQ(d.IsText, c.text) << c.bytes;
    EXPECT_EQ(d.Encoding, c.encoding) << c.bytes;
    EXPECT_EQ(d.Text, c.out) << c.bytes;
  }
  // A surrogate pair and a lone surrogate.
  EXPECT_EQ(utf16Text("\x3d\xd8\x00\xde"s, false), "\xf0\x9f\x98\x80");
  // The pair above is d83d and de00 in little-endian order: 0x10000 + (0x3d << 10) + 0x200 =
  // 0x1f600, which is f0 9f 98 80 in UTF-8. Here d800 has no partner, so it becomes the
  // replacement character U+FFFD, ef bf bd.
  EXPECT_EQ(utf16Text("\x00\xd8"s, false), "\xef\xbf\xbd");
}

// A whole name goes before its extension: CMakeLists.txt is cmake although notes.txt has no
// language. Case is ignored in a.TSX, and an unknown name gives an empty string, not an error.
TEST(Language, Names) {
  struct Case {
    std::string name, lang;
  } cases[] = {{"Makefile", "makefile"}, {"go.mod", "go"},    {"CMakeLists.txt", "cmake"},
               {"a.TSX", "typescript"},  {"x.tf", "hcl"},     {"README", ""},
               {"notes.txt", ""},        {"p.svelte", "html"}};
  for (const auto& c : cases) EXPECT_EQ(Language(c.name), c.lang) << c.name;
}

TEST(Status, Table) {
  EXPECT_EQ(Status(base::Error(base::ErrorKind::Outside, std::string(kOutside))),
            std::make_pair(403, "outside"s));
  // The secret error is wrapped in another one, and its kind must still be found through the
  // wrapping.
  EXPECT_EQ(
      Status(base::Error("reading", base::Error(base::ErrorKind::Secret, std::string(kSecret)))),
      std::make_pair(403, "secret"s));
  EXPECT_EQ(Status(base::Error(base::ErrorKind::TooLarge, std::string(kTooLarge))).first, 413);
  // An error without a kind falls through the table to 500.
  EXPECT_EQ(Status(base::Error("disk on fire")).first, 500);
}

}  // namespace
}  // namespace qv::files
