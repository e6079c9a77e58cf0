#include <gtest/gtest.h>

#include <string>

#include "qv/files/files.h"

namespace qv::files {
namespace {

using namespace std::string_literals;

TEST(Secret, Names) {
  struct Case {
    std::string path;
    bool secret;
  } cases[] = {
      {".env", true},
      {".env.local", true},
      {"id_ed25519.pub", true},
      {"server.PEM", true},
      {"backup.keystore", true},
      {"a/.ssh/config", true},
      {"a\\.aws\\credentials", true},
      {".git", false},
      {".git/config", true},
      {".envrc", false},
      {"keys.txt", false},
      {"notes.md", false},
      {"/home/u/.claude/.credentials.json", true},
      {"/home/u/.codex/auth.json", true},
      {"/home/u/.config/gh/hosts.yml", true},
      {"web/auth.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Secret(c.path), c.secret) << c.path;
}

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
  std::string le = "h\0i\0\n\0"s, be = "\0h\0i\0\n"s;
  struct Case {
    std::string bytes;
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
  for (const auto& c : cases) {
    Decoded d = Decode(c.bytes, c.cut);
    EXPECT_EQ(d.IsText, c.text) << c.bytes;
    EXPECT_EQ(d.Encoding, c.encoding) << c.bytes;
    EXPECT_EQ(d.Text, c.out) << c.bytes;
  }
  // A surrogate pair and a lone surrogate.
  EXPECT_EQ(utf16Text("\x3d\xd8\x00\xde"s, false), "\xf0\x9f\x98\x80");
  EXPECT_EQ(utf16Text("\x00\xd8"s, false), "\xef\xbf\xbd");
}

TEST(Language, Names) {
  struct Case {
    std::string name, lang;
  } cases[] = {{"Makefile", "makefile"}, {"go.mod", "go"},    {"CMakeLists.txt", "cmake"},
               {"a.TSX", "typescript"},  {"x.tf", "hcl"},     {"README", ""},
               {"notes.txt", ""},        {"p.svelte", "html"}};
  for (const auto& c : cases) EXPECT_EQ(Language(c.name), c.lang) << c.name;
}

TEST(Status, Table) {
  EXPECT_EQ(Status(base::Error(std::string(kOutside))), std::make_pair(403, "outside"s));
  EXPECT_EQ(Status(base::Error("reading", base::Error(std::string(kSecret)))),
            std::make_pair(403, "secret"s));
  EXPECT_EQ(Status(base::Error(std::string(kTooLarge))).first, 413);
  EXPECT_EQ(Status(base::Error("disk on fire")).first, 500);
}

}  // namespace
}  // namespace qv::files
