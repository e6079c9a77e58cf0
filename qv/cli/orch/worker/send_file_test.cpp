#include "qv/cli/orch/worker/send_file.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cli/out.h"

namespace qv::cli {
namespace {

// The message a refused read ends with, or "" when it passed.
std::string refusal(const std::string& path, const std::string& doc = "",
                    const std::string& title = "", SendFile* got = nullptr) {
  ::testing::internal::CaptureStderr();
  try {
    SendFile f = readSendFile(state::Agent{}, path, true, doc, title, false);
    ::testing::internal::GetCapturedStderr();
    if (got) *got = f;
    return "";
  } catch (const Exit& e) {
    EXPECT_EQ(e.status, 1);
    return ::testing::internal::GetCapturedStderr();
  }
}

TEST(SendFile, ReadAndChecked) {
  base::testing::TempDir dir;
  auto file = [&](const std::string& name, const std::string& content) {
    std::string path = dir / name;
    EXPECT_TRUE(base::write_file(path, content, 0600));
    return path;
  };
  const std::string full = file("full.md", std::string(1'048'576, 'a'));
  const std::string over = file("over.md", std::string(1'048'577, 'a'));
  const std::string blank = file("blank.md", "  \n\t\n");
  const std::string nul = file("nul.md", std::string("a\0b", 3));
  struct Case {
    std::string path, doc, want;
  };
  const std::vector<Case> cases = {
      {full, "", ""},
      {over, "", "  not sent: " + over + " is larger than 1 MB\n"},
      {blank, "", "  not sent: " + blank + " is empty\n"},
      {nul, "", "  not sent: " + nul + " is not UTF-8 text\n"},
      {dir.path(), "", "  " + dir.path() + " is not a file\n"},
      {"", "", "  --file takes a file, or - for standard input\n"},
      {full, "0123456789abcdef01234567", "  --file or --doc, not both\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path, c.doc), c.want) << c.path;
  EXPECT_NE(refusal(dir / "missing.md"), "");
}

TEST(SendFile, Titles) {
  base::testing::TempDir dir;
  auto file = [&](const std::string& name, const std::string& content) {
    std::string path = dir / name;
    EXPECT_TRUE(base::write_file(path, content, 0600));
    return path;
  };
  struct Case {
    std::string path, title, want;
  };
  const std::vector<Case> cases = {
      {file("plan.md", "intro\n## Plan for the API\nmore"), "", "Plan for the API"},
      {file("plan2.md", "# Plan\n"), "Mine\tnow", "Mine now"},
      {file("notes.txt", "just text\n"), "", "notes"},
  };
  for (const auto& c : cases) {
    SendFile f;
    EXPECT_EQ(refusal(c.path, "", c.title, &f), "");
    EXPECT_EQ(f.title, c.want);
    EXPECT_EQ(f.name, base::basename(c.path));
  }
}

}  // namespace
}  // namespace qv::cli
