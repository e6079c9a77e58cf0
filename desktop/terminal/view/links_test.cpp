/*
 * Checks link detection and the handling of document paths, from plain strings up to a small
 * terminal fed with escape sequences. The scanning, scheme and document tests run tables of cases,
 * printing the failing text; the grid test reads links back through link_at_cell, and the file
 * test writes real files into a temporary folder.
 */
#include "desktop/terminal/view/links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/testing.h"

namespace desktop::terminal {
namespace {

// One character per byte, so it suits ASCII only; the rows with frame bars below use U"" literals
// instead.
std::u32string u32(std::string_view s) {
  std::u32string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// The reverse of u32, again for ASCII only, since char(c) keeps just the low byte.
std::string u8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out.push_back(char(c));
  return out;
}

TEST(TerminalLinks, ScanUrlTrimsWhatEndsASentence) {
  struct Case {
    std::string line;
    // Index of the hovered character in `line`.
    size_t at;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"see https://example.com/a.", 8, "https://example.com/a"},
      {"see https://example.com/a,", 8, "https://example.com/a"},
      {"(https://example.com/a)", 5, "https://example.com/a"},
      {"https://en.wikipedia.org/wiki/C_(language)", 3,
       "https://en.wikipedia.org/wiki/C_(language)"},
      {"[https://example.com/x]", 3, "https://example.com/x"},
      {"go: https://example.com/?q=1!'", 6, "https://example.com/?q=1"},
      {"http://ab", 0, "http://ab"},
      {"http://a", 0, std::nullopt},
      {"https://", 0, std::nullopt},
      {"example.com/path", 3, std::nullopt},
      {"xhttps://example.com", 0, std::nullopt},  // the URL would start after the hovered character
      {"file:///tmp/notes.md", 3, "file:///tmp/notes.md"},
      {"https://example.com/a b", 21, std::nullopt},
      {"a \"https://example.com\" b", 5, "https://example.com"},
  };
  for (const auto& c : cases) {
    auto r = scan_url(u32(c.line), c.at);
    // ASSERT_TRUE leaves the test before an empty result could be dereferenced.
    if (c.url) {
      ASSERT_TRUE(r) << c.line;
      EXPECT_EQ(u8(r->text), *c.url) << c.line;
    } else {
      EXPECT_FALSE(r) << c.line;
    }
  }
}

TEST(TerminalLinks, OpenableSchemes) {
  struct Case {
    const char* text;
    bool allow_file;
    bool openable;
  };
  const Case cases[] = {
      {"https://x.example", false, true},
      {"HTTP://x", false, true},
      {"http:x", false, false},
      {"https://", false, false},
      {"mailto:a@b.example", false, true},
      {"mailto:", false, false},
      {"file:///etc/hosts", false, false},
      {"file:///etc/hosts", true, true},
      {"file://", true, true},
      {"javascript:alert(1)", true, false},
      {"ftp://x.example", true, false},
      {"nocolon", true, false},
      {":empty", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_openable_url(c.text, c.allow_file), c.openable) << c.text;
}

TEST(TerminalLinks, LinksInTheGrid) {
  NullListener none;
  // 20 columns by 8 rows: the feeds below fill row 0 with the hyperlinks, rows 1 to 3 with the
  // wrapped URL and rows 4 and 5 with the box.
  Term term(TermConfig{}, 20, 8, &none);
  // A hyperlink, a URL soft-wrapped over three rows, and a URL a program
  // broke inside a box.
  term.feed(
      "\x1b]8;;https://h.example/\x07here\x1b]8;;\x07 and "
      "\x1b]8;;https://h.example/\x07there\x1b]8;;\x07\r\n");
  // 46 characters, so 20, 20 and 6 on the three rows.
  term.feed("https://example.com/a-very-long-path-to-a-page\r\n");
  // The three bytes are U+2502 in UTF-8. The text runs right up to the closing bar, which is what
  // lets the next row continue it.
  term.feed("\xe2\x94\x82 https://box.exam\xe2\x94\x82\r\n");
  term.feed("\xe2\x94\x82 ple.com/x       \xe2\x94\x82\r\n");

  // Column 2 is inside "here". "there" carries the same URI but was opened separately without an
  // id, so its cells are not included.
  auto h = link_at_cell(term, false, 2, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->text, "https://h.example/");
  EXPECT_EQ(h->cells.size(), 4u);  // only the cells of that opening
  EXPECT_TRUE(h->openable);
  // Column 5 is in the plain "and" between the two hyperlinks.
  EXPECT_FALSE(link_at_cell(term, false, 5, 0));

  // One cell from each wrapped row; all must give the same whole URL, starting at row 1, column 0.
  for (auto [col, line] : {std::pair{0u, 1}, std::pair{15u, 2}, std::pair{1u, 3}}) {
    auto w = link_at_cell(term, false, col, line);
    ASSERT_TRUE(w) << col << "," << line;
    EXPECT_EQ(w->text, "https://example.com/a-very-long-path-to-a-page");
    EXPECT_EQ(w->cells.front(), (Point{1, 0}));
    EXPECT_EQ(w->cells.back().line, 3);
  }

  // Hovering the second row, inside "ple.com/x", must also find the scheme on the row above.
  auto boxed = link_at_cell(term, false, 4, 5);
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->text, "https://box.example.com/x");
  EXPECT_EQ(boxed->cells.front().line, 4);
  EXPECT_EQ(boxed->cells.back().line, 5);
}

TEST(TerminalLinks, FramedRowsJoinOnlyWhenTheFirstReachesItsFrame) {
  std::u32string full = U"\u2502 https://a.exam\u2502";
  // Two blanks before the closing bar are one too many for reaches_right.
  std::u32string gap = U"\u2502 https://a.ex  \u2502";
  std::u32string next = U"\u2502 ple.com       \u2502";
  auto s = framed_span(full);
  ASSERT_TRUE(s);
  // The bar is at 0 and the one padding space at 1, so the text starts at 2.
  EXPECT_EQ(s->start, 2u);
  EXPECT_TRUE(s->reaches_right);
  EXPECT_TRUE(link_continues({full, next}, 0));
  EXPECT_FALSE(link_continues({gap, next}, 0));
  EXPECT_FALSE(framed_span(U"   "));
  // A bar counts as a frame only when nothing but blanks comes before it.
  EXPECT_FALSE(framed_span(U"x \u2502 y \u2502"));
}

TEST(TerminalLinks, LocalPaths) {
  using P = std::filesystem::path;
  // Not being local wins even over an absolute path, which would need neither base nor home.
  EXPECT_EQ(std::get<LinkPathError>(resolve_link_path("/a.md", false, P("/b"), P("/h"))),
            LinkPathError::NotLocal);
  EXPECT_EQ(std::get<P>(resolve_link_path("/a.md", true, std::nullopt, std::nullopt)), P("/a.md"));
  EXPECT_EQ(std::get<P>(resolve_link_path("~/n.md", true, std::nullopt, P("/home/me"))),
            P("/home/me/n.md"));
  // A base does not stand in for a missing home.
  EXPECT_EQ(std::get<LinkPathError>(resolve_link_path("~/n.md", true, P("/b"), std::nullopt)),
            LinkPathError::NoHome);
  EXPECT_EQ(std::get<P>(resolve_link_path("d/n.md", true, P("/work"), std::nullopt)),
            P("/work/d/n.md"));
  // A relative base is refused just like a missing one.
  EXPECT_EQ(std::get<LinkPathError>(resolve_link_path("d/n.md", true, P("rel"), std::nullopt)),
            LinkPathError::NoBase);
  EXPECT_EQ(std::get<LinkPathError>(resolve_link_path("d/n.md", true, std::nullopt, P("/h"))),
            LinkPathError::NoBase);
}

TEST(TerminalLinks, DocumentLinksAndTheirPaths) {
  struct Case {
    const char* text;
    bool document;
    std::optional<std::string> path;  // on host "box"
  };
  // The two answers are independent: "a.txt" has a path but is no document, while the file on
  // "elsewhere" is a document by name but has no path on this host.
  const Case cases[] = {
      {"notes.md", true, "notes.md"},
      {"docs/Plan.MARKDOWN", true, "docs/Plan.MARKDOWN"},
      {"/abs/a.md", true, "/abs/a.md"},
      {"~/n.md", true, "~/n.md"},
      {"a.txt", false, "a.txt"},
      {".md", false, ".md"},
      {"dir.md/", false, "dir.md/"},
      {"file:///tmp/b%20c.md", true, "/tmp/b c.md"},
      {"file://localhost/tmp/a.md#part", true, "/tmp/a.md"},
      {"file://BOX/tmp/a.md?x=1", true, "/tmp/a.md"},
      {"file://elsewhere/tmp/a.md", true, std::nullopt},
      {"file:///tmp/a%00.md", false, std::nullopt},
      {"file:///etc/hosts", false, "/etc/hosts"},
      {"https://example.com/README.md", false, std::nullopt},
      {"javascript:x.md", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_document_link(c.text), c.document) << c.text;
    // "BOX" in an address must match the lower-case "box" passed here.
    EXPECT_EQ(document_link_path(c.text, "box"), c.path) << c.text;
  }
}

TEST(TerminalLinks, MarkdownFiles) {
  base::testing::TempDir dir;
  // The temporary stream is closed at the end of its statement, so the file has its full size
  // before the path is returned.
  auto write = [&](const std::string& name, size_t size) {
    std::ofstream(dir / name) << std::string(size, 'x');
    return std::filesystem::path(dir / name);
  };
  EXPECT_EQ(std::get<uint64_t>(check_markdown_file(write("A.MD", 10))), 10u);
  // Exactly the limit is accepted; "one-more.md" below is one byte over and refused, though its
  // size rounds to "1.0 MB".
  EXPECT_EQ(std::get<uint64_t>(check_markdown_file(write("exact.markdown", 1048576))), 1048576u);
  EXPECT_EQ(std::get<std::string>(check_markdown_file(write("big.md", 1572864))),
            "1.5 MB, over the 1 MB a document holds");
  EXPECT_EQ(std::get<std::string>(check_markdown_file(write("one-more.md", 1048577))),
            "1.0 MB, over the 1 MB a document holds");
  // This file is never created: the name is judged before the disk is looked at.
  EXPECT_EQ(std::get<std::string>(check_markdown_file(dir / "notes.txt")), "not a Markdown file");
  EXPECT_EQ(std::get<std::string>(check_markdown_file(dir / ".md")), "not a Markdown file");
  EXPECT_EQ(std::get<std::string>(check_markdown_file(dir / "missing.md")), "no such file");
  // The name passes as Markdown, so it is the file type that refuses it.
  std::filesystem::create_directory(dir / "folder.md");
  EXPECT_EQ(std::get<std::string>(check_markdown_file(dir / "folder.md")), "not a file");
}

}  // namespace
}  // namespace desktop::terminal
