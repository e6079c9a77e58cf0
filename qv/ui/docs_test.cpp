/*
 * Checks the way from a vault snapshot to the rows on screen: JSON decoded into entries, hidden
 * ones dropped, the rest laid out as a tree that folds. The helpers for sizes, source text and
 * link paths are checked by themselves. The entries are built by hand, so no vault on disk is
 * needed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/vault.h"
#include "qv/ui/records.h"
#include "qv/ui/views.h"

namespace qv::ui {
namespace {

VaultEntry dir(std::string p) {
  return {std::move(p), true, 0, 0};
}
VaultEntry file(std::string p, int64_t size = 10) {
  return {std::move(p), false, 0, size};
}

std::vector<std::string> paths(const std::vector<VaultEntry>& v) {
  std::vector<std::string> out;
  for (auto& e : v) out.push_back(e.path);
  return out;
}

TEST(VisibleEntries, DropsHiddenAndEmpty) {
  // A dot at the start of any segment hides the entry, so "notes/.draft.md" goes while "notes"
  // stays. The entries kept hold their input order, as sorting is left to vaultRows.
  auto v = visibleEntries({dir(".obsidian"), file(".obsidian/app.json"), dir(".trash"),
                           file(".trash/old.md"), file(".hidden.md"), file(""), dir("notes"),
                           file("notes/.draft.md"), file("notes/plan.md"), file("a.md")});
  EXPECT_EQ(paths(v), (std::vector<std::string>{"notes", "notes/plan.md", "a.md"}));
}

// A folder with no entry in app.folded counts as folded, so the first call shows "b" without its
// two files. Names sort without regard to case, and one ".md" is cut: "readme.md.md" shows as
// "readme.md", while "data.json" keeps its ending.
TEST(VaultRows, FoldersFirstNamesByCaseAndFolding) {
  App app;
  std::vector<VaultEntry> e = {file("B.md"),      file("a.md"),           dir("b"),
                               file("b/plan.md"), file("b/readme.md.md"), file("data.json", 1024)};
  // Captures app and e by reference, so the second call sees the folder opened in between.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& r : vaultRows(app, e)) out.push_back(r.cells[0]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"▸ b/", "  a", "  B", "  data.json"}));
  auto rows = vaultRows(app, e);
  EXPECT_EQ(rows[0].id, "d:b");
  EXPECT_EQ(rows[0].cells[1], "2 items");
  EXPECT_EQ(rows[3].cells[1], "1.0 KB");
  app.folded["d:b"] = false;
  EXPECT_EQ(names(), (std::vector<std::string>{"▾ b/", "├─   plan", "└─   readme.md", "  a", "  B",
                                               "  data.json"}));
  // Row 1 is the first child of the open folder, and its parent is that folder's row id, not its
  // path.
  EXPECT_EQ(vaultRows(app, e)[1].parent, "d:b");
}

// Both levels must be opened for "x" to show. The "│" before it is there because "z" still follows
// in "a"; the last child of each folder gets "└─".
TEST(VaultRows, NestedIndent) {
  App app;
  app.folded["d:a"] = false;
  app.folded["d:a/b"] = false;
  std::vector<VaultEntry> e = {dir("a"), dir("a/b"), file("a/b/x.md"), file("a/z.md")};
  std::vector<std::string> names;
  for (auto& r : vaultRows(app, e)) names.push_back(r.cells[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"▾ a/", "├─ ▾ b/", "│  └─   x", "└─   z"}));
}

// The snapshot as the share writes it; entries null, a list that is none
// and an answer that is no object give no entries.
TEST(DecodeVault, TheSharesSnapshot) {
  // Written through the record writer instead of as literal JSON, so the test follows the field
  // names of the wire type. The folder leaves size unset, which decoding has to accept.
  base::wire::VaultSnapshot snap{
      .scope = "",
      .entries = std::vector<base::wire::VaultEntry>{{.path = "notes", .folder = true, .mtime = 5},
                                                     {.path = "notes/a.md",
                                                      .ctime = 1,
                                                      .mtime = 7,
                                                      .size = 12,
                                                      .sha256 = "ab",
                                                      .text = "x"}},
      .at = 9};
  auto got = decodeVault(base::records::write<nlohmann::json>(snap));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "notes");
  EXPECT_TRUE(got[0].folder);
  EXPECT_EQ(got[0].mtime, 5);
  EXPECT_EQ(got[1].path, "notes/a.md");
  EXPECT_FALSE(got[1].folder);
  EXPECT_EQ(got[1].mtime, 7);
  EXPECT_EQ(got[1].size, 12);
  for (const char* none :
       {R"({"entries":null,"at":1})", R"({"entries":{"path":"a"}})", R"([{"path":"a"}])", "null"})
    EXPECT_TRUE(decodeVault(nlohmann::json::parse(none)).empty()) << none;
}

TEST(Size, BytesKilobytesMegabytes) {
  EXPECT_EQ(size(1023), "1023 B");
  EXPECT_EQ(size(1024), "1.0 KB");
  EXPECT_EQ(size(12288), "12.0 KB");
  EXPECT_EQ(size(1048576), "1.0 MB");
}

TEST(SourceLines, TextOrNot) {
  EXPECT_EQ(sourceLines("a\tb\nc\n\n"), (Lines{"a    b", "c"}));
  // The explicit length 3 keeps the NUL in the string; built from the literal alone it would end
  // after "a" and pass as text.
  EXPECT_EQ(sourceLines(std::string("a\0b", 3)), (Lines{"(not text: 3 B)"}));
  // The byte 0xff occurs nowhere in UTF-8, so this is no text even without a NUL.
  EXPECT_EQ(sourceLines(std::string(12288, '\xff')), (Lines{"(not text: 12.0 KB)"}));
}

// Escaping works on UTF-8 bytes, so the one character "é" becomes the two escapes %C3%A9. "#" has
// to be escaped, or the rest of the path would be read as a fragment.
TEST(EscapePath, SegmentsEscapedSlashesKept) {
  EXPECT_EQ(escapePath("my notes/#1 plan.md"), "my%20notes/%231%20plan.md");
  EXPECT_EQ(escapePath("a$&+:=@~-_.b/c"), "a$&+:=@~-_.b/c");
  EXPECT_EQ(escapePath("caf\u00e9"), "caf%C3%A9");
}

}  // namespace
}  // namespace qv::ui
