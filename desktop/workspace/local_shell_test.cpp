// A local shell's label, and the links clicked in it opened as documents.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/workspace/shell_links.h"
#include "desktop/workspace/tab_title.h"

namespace desktop::workspace {
namespace {

// A title that is not empty wins over the shell. Otherwise the label is the last part of the
// shell's path, and "shell" stands in when that part is empty, the path is null or the name is not
// valid UTF-8.
TEST(LocalShell, Label) {
  struct Case {
    std::string title;
    const char* shell;
    std::string want;
  };
  std::vector<Case> cases = {
      {"vim notes.md", "/bin/bash", "vim notes.md"},
      {"", "/bin/bash", "bash"},
      {"", "/usr/local/bin/fish", "fish"},
      {"", "zsh", "zsh"},
      {"", "/bin/", "shell"},
      {"", "", "shell"},
      {"", nullptr, "shell"},
      {"", "/bin/\xff\xfe", "shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(local_shell_label(c.title, c.shell), c.want);
  }
  EXPECT_EQ(local_shell_title(local_shell_label("", "/bin/sh"), 1), ">_ sh");
}

// Each refusal has a file in the temporary home that fails for that one reason, and the expected
// message quotes the link as it was typed, with its tilde.
TEST(LocalShell, LinksOpenAsDocumentsOrSayWhyNot) {
  base::testing::TempDir home;
  std::filesystem::path h(home.path());
  ASSERT_TRUE(base::write_file(h / "notes.md", "# Notes\n", 0600));
  ASSERT_TRUE(base::write_file(h / "plain.txt", "text", 0600));
  // The byte 0xFF never occurs in UTF-8, so this fails as text despite its name.
  ASSERT_TRUE(base::write_file(h / "bad.md", std::string("\xff\xfe bytes"), 0600));
  // One byte over 1048576, the largest size that still opens, as full.md shows. The message rounds
  // the size to 1.0 MB.
  ASSERT_TRUE(base::write_file(h / "big.md", std::string(1048577, 'a'), 0600));
  ASSERT_TRUE(base::write_file(h / "full.md", std::string(1048576, 'a'), 0600));
  std::filesystem::create_directory(h / "dir.md");
  // The link points at a document that opens by its own path, so the refusal shows that the link
  // itself is judged and not its target.
  std::filesystem::create_symlink(h / "notes.md", h / "link.md");

  struct Case {
    std::string link;
    bool with_home;
    std::string error;  // empty: it opens
  };
  // The relative links name a file that exists in the home folder, yet they are refused: the home
  // is not taken as the shell's folder.
  std::vector<Case> cases = {
      {"~/notes.md", true, ""},
      {(h / "notes.md").string(), true, ""},
      {"~/full.md", true, ""},
      {"notes.md", true, "the shell's folder is not known"},
      {"./notes.md", true, "the shell's folder is not known"},
      {"~/notes.md", false, "no home folder"},
      {"~/gone.md", true, "~/gone.md: no such file"},
      {"~/plain.txt", true, "~/plain.txt: not a Markdown file"},
      {"~/dir.md", true, "~/dir.md: not a file"},
      {"~/link.md", true, "~/link.md: not a file"},
      {"~/big.md", true, "~/big.md: 1.0 MB, over the 1 MB a document holds"},
      {"~/bad.md", true, "~/bad.md: not text"},
      {"/nowhere/x.md", true, "/nowhere/x.md: no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto r = open_shell_link(c.link, c.with_home ? std::optional(h) : std::nullopt);
    if (c.error.empty()) {
      // The assertion ends the test on a wrong alternative, before std::get below could throw.
      ASSERT_TRUE(std::holds_alternative<ShellLink>(r)) << std::get<std::string>(r);
      EXPECT_FALSE(std::get<ShellLink>(r).text.empty());
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), c.error);
    }
  }
  EXPECT_EQ(std::get<ShellLink>(open_shell_link("~/notes.md", h)).text, "# Notes\n");
  EXPECT_EQ(tilde_path(h / "a/b.md", h), "~/a/b.md");
  EXPECT_EQ(tilde_path(h, h), "~");
  EXPECT_EQ(tilde_path("/etc/x.md", h), "/etc/x.md");
  // The home's path is a plain string prefix of this one, so a comparison without the separator
  // would wrongly give "~x/y.md".
  EXPECT_EQ(tilde_path(h.string() + "x/y.md", h), h.string() + "x/y.md") << "a sibling folder";
}

}  // namespace
}  // namespace desktop::workspace
