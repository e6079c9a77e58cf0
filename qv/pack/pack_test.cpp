#include "qv/pack/pack.h"

#include <gtest/gtest.h>

namespace qv::pack {
namespace {

// The raw layout with a hand-written manifest, so that malformed ones can be tried.
std::string raw(const std::string& manifest, const std::string& data) {
  std::string out;
  uint32_t m = static_cast<uint32_t>(manifest.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(m >> (8 * i) & 0xff);
  return out + manifest + data;
}

TEST(Unpack, RoundTripKeepsOrderModesAndBytes) {
  std::string big(100000, 'z');
  std::vector<File> in = {{"bin/ttyd", "#!/bin/sh\n", 0755},
                          {"zellij.kdl", "x", 0644},
                          {"dist/terminal.html", big, 0644},
                          {"dist/empty", "", 0644}};
  auto packed = Compress(Build(in), 3);
  ASSERT_TRUE(packed);
  auto bytes = Decompress(*packed);
  ASSERT_TRUE(bytes);
  auto files = Unpack(*bytes);
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ((*files)[i].Name, in[i].Name);
    EXPECT_EQ((*files)[i].Bytes, in[i].Bytes);
    EXPECT_EQ((*files)[i].Mode, in[i].Mode);
    // Views into the decompressed pack, not copies.
    if (!in[i].Bytes.empty()) {
      EXPECT_GE((*files)[i].Bytes.data(), bytes->data());
      EXPECT_LT((*files)[i].Bytes.data(), bytes->data() + bytes->size());
    }
  }
}

TEST(Unpack, UnsafeNamesAreRefused) {
  struct {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"../x", true},   {"a/../b", true}, {"a\\..\\b", true}, {"/x", true},
      {"\\x", true},    {"c:x", true},    {"a/b:c", true},    {"..", true},
      {"a/..b", false}, {"a/b..", false}, {"a//b", false},    {"dist/assets/app.js", false},
      {"..a/b", false}, {"a/./b", false},
  };
  for (auto& c : cases) {
    std::string manifest = R"([{"name":")" + std::string(c.name) + R"(","size":1,"mode":420}])";
    // JSON-escape the backslashes of the name.
    std::string escaped;
    for (char ch : manifest) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    auto r = Unpack(raw(escaped, "x"));
    if (c.unsafe) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), std::string("unsafe path in archive: ") + c.name);
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    }
  }
}

TEST(Unpack, TruncatedPacks) {
  struct {
    std::string bytes;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "archive is truncated"},
      {"\x05\x00\x00", "archive is truncated"},
      {raw("[]", "").substr(0, 4) + "[", "archive is truncated"},  // shorter than M
      {raw(R"([{"name":"a","size":3,"mode":420}])", "ab"), "archive is truncated at a"},
      {raw(R"([{"name":"a","size":-1,"mode":420}])", "ab"), "archive is truncated at a"},
      {raw(R"([{"name":"a","size":1,"mode":420},{"name":"b","size":9,"mode":420}])", "ab"),
       "archive is truncated at b"},
      {raw(R"([{"name":"a","size":2,"mode":420}])", "ab and more"), ""},  // extra bytes ignored
      {raw("[]", ""), ""},
  };
  for (auto& c : cases) {
    auto r = Unpack(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(Unpack, MalformedManifestNamesTheHeader) {
  for (std::string m : {"{", "{}", "[1]", R"([{"name":5}])"}) {
    auto r = Unpack(raw(m, ""));
    ASSERT_FALSE(r) << m;
    EXPECT_TRUE(r.error().text().starts_with("archive header: ")) << r.error().text();
  }
}

TEST(Decompress, CorruptInputFails) {
  EXPECT_FALSE(Decompress("not zstd at all"));
  auto packed = Compress(Build({{"a", "hello", 0644}}), 3);
  ASSERT_TRUE(packed);
  EXPECT_FALSE(Decompress(packed->substr(0, packed->size() - 3)));
}

}  // namespace
}  // namespace qv::pack
