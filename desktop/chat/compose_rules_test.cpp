// The compose box's rules by tables: typing preparation, the 64 KB cut,
// paths put in and taken out, content types, pasted pictures' names, and
// the drafts file.
#include "desktop/chat/compose_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace desktop::chat {
namespace {

TEST(ComposeRules, TypingPreparation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // CR LF counts as one break, so "a\r\nb" gets one ESC CR and not two. Empty lines at the front
  // stay while those at the end go. Of an arrow key's sequence the ESC is dropped and "[A" stays
  // as plain text; 0x7f stays as well, since it lies outside C0.
  for (auto [in, out] : std::vector<Case>{
           {"a\r\nb\n\n", "a\x1b\rb"},
           {"one\ntwo", "one\x1b\rtwo"},
           {"\n\nlead", "\x1b\r\x1b\rlead"},
           {"  spaced  \n", "  spaced  "},
           {"lone\rcr", "lone\x1b\rcr"},
           {"ctl\x03\x1b[A\x7f\tx", "ctl[A\x7f\tx"},
           {"\n\n", ""},
           {"", ""},
       })
    EXPECT_EQ(prepare_for_typing(in), out) << in;
  // U+00A0 takes two bytes in UTF-8, so a check for ASCII white space alone would call this text
  // not blank.
  EXPECT_TRUE(is_blank(" \n\t\u00a0"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(ComposeRules, TheCapCutsAtACharacter) {
  // 65536 - 65500 leaves room for 36 of the 100 bytes.
  Fitted f = fit_in_draft(std::string(100, 'a'), 65500);
  EXPECT_EQ(f.text.size(), 36u);
  EXPECT_TRUE(f.cut);
  // Byte 36 inside a two-byte character: fewer bytes go in.
  std::string accented = std::string(35, 'a') + "\u00e9" + "tail";
  // The room is 36 bytes again. The letters fill 35 and the accented character needs two, so it is
  // left out whole and one byte of room stays unused.
  f = fit_in_draft(accented, 65500);
  EXPECT_EQ(f.text, std::string(35, 'a'));
  EXPECT_TRUE(f.cut);
  f = fit_in_draft("x", kDraftCap);
  EXPECT_EQ(f.text, "");
  EXPECT_TRUE(f.cut);
  // The draft can already be over the cap. 65536 - 65546 in size_t would wrap to a huge room and
  // let the text through, so this case must count as no room.
  f = fit_in_draft("x", kDraftCap + 10);
  EXPECT_TRUE(f.cut);
  f = fit_in_draft("fits", 10);
  EXPECT_FALSE(f.cut);
  EXPECT_EQ(f.text, "fits");
}

TEST(ComposeRules, PathsGoInAndComeOut) {
  struct Case {
    const char* text;
    size_t cursor;
    const char* out;
  };
  // The last case has a cursor far past the three bytes of text; it is taken as the end, with the
  // same result as cursor 3.
  for (auto [text, cursor, out] : std::vector<Case>{{"see", 3, "see /u/a.png "},
                                                    {"see ", 4, "see /u/a.png "},
                                                    {"old", 0, "/u/a.png old"},
                                                    {"see", 99, "see /u/a.png "}}) {
    auto got = insert_path(text, cursor, "/u/a.png");
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->text, out) << text;
  }
  // The cursor ends behind the added space: 3 bytes of text, a space, 8 of path and a space make
  // 13, so typing can go on at once.
  auto at = insert_path("see", 3, "/u/a.png");
  EXPECT_EQ(at->cursor, at->text.size());
  // The path and its space need 9 bytes where 5 are left. Nothing is inserted then, since part of
  // a path would be of no use.
  EXPECT_FALSE(insert_path(std::string(kDraftCap - 5, 'x'), 0, "/u/a.png")) << "does not fit";
  struct Removal {
    const char* text;
    const char* out;
  };
  // Between two words one of the two spaces must stay, or "see" and "now" would run together. At
  // either end the space goes with the path.
  for (auto [text, out] : std::vector<Removal>{{"see /u/a.png now", "see now"},
                                               {"/u/a.png now", "now"},
                                               {"see /u/a.png", "see"},
                                               {"/u/a.png", ""},
                                               {"nothing here", "nothing here"}})
    EXPECT_EQ(remove_path(text, "/u/a.png"), out) << text;
}

TEST(ComposeRules, ContentTypesAndPictureNames) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The extension is compared without regard to case, and the last one counts: "archive.tar.gz" is
  // judged by "gz". A leading dot starts no extension, so ".bashrc" and ".." get the general type.
  for (auto [name, type] : std::vector<Case>{{"Notes.MD", "text/plain; charset=utf-8"},
                                             {"archive.tar.gz", "application/octet-stream"},
                                             {"README", "application/octet-stream"},
                                             {".bashrc", "application/octet-stream"},
                                             {"..", "application/octet-stream"},
                                             {"clip.M4V", "video/mp4"},
                                             {"shot.JPEG", "image/jpeg"},
                                             {"a.heif", "image/heif"},
                                             {"paper.pdf", "application/pdf"}})
    EXPECT_EQ(content_type_for(name), type) << name;
  EXPECT_EQ(picture_kind("PNG")->content_type, "image/png");
  EXPECT_EQ(picture_kind("jpeg")->extension, "jpg");
  EXPECT_EQ(picture_kind("svg")->content_type, "image/svg+xml");
  EXPECT_FALSE(picture_kind("ico"));
  // Each part is padded to two digits, so 14, 3, 7 gives 140307.
  EXPECT_EQ(pasted_name(14, 3, 7, "png"), "pasted-140307.png");
}

TEST(ComposeRules, DocumentFilterAndCounts) {
  std::vector<records::DocMeta> docs(3);
  docs[0].title = "Release Notes";
  docs[0].session = "work";
  docs[1].title = "plan";
  docs[1].session = "Release-train";
  docs[2].title = "other";
  auto titles = [](const std::vector<const records::DocMeta*>& got) {
    std::vector<std::string> out;
    for (auto* d : got) out.push_back(d->title);
    return out;
  };
  EXPECT_EQ(titles(matching_docs(docs, "")),
            (std::vector<std::string>{"Release Notes", "plan", "other"}));
  // The second document matches by its session, though its title is "plan".
  EXPECT_EQ(titles(matching_docs(docs, "release")),
            (std::vector<std::string>{"Release Notes", "plan"}));
  EXPECT_EQ(titles(matching_docs(docs, "nothing")), std::vector<std::string>{});
  EXPECT_EQ(count_text(" \n"), "");
  EXPECT_EQ(count_text("a"), "1 line \u00b7 1 character");
  // Empty lines at the end are not counted as lines, but their breaks are counted as characters: 2
  // + 1 + 2 + 2 = 7.
  EXPECT_EQ(count_text("ab\ncd\n\n"), "2 lines \u00b7 7 characters");
  EXPECT_EQ(count_text("\u00e9"), "1 line \u00b7 1 character");
}

TEST(ComposeDraftsFile, BadFilesBlankSavesAndRoundTrips) {
  base::testing::TempDir dir;
  // The "desktop" directory is not made here, so the first save that writes has to create it.
  std::string path = dir / "desktop/compose-drafts.json";
  {
    ComposeDrafts d(path);
    EXPECT_EQ(d.load("local/main/1"), "");
    d.save("local/main/1", "  \n ");
    EXPECT_FALSE(base::exists(path)) << "a blank save for no draft writes nothing";
    d.save("local/main/1", "hello");
    EXPECT_EQ(base::read_file(path).value_or(""), "{\n  \"local/main/1\": \"hello\"\n}");
    // A write replaces the file by a rename, which would give the path another inode. The same
    // inode before and after shows that nothing was written.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    d.save("local/main/1", "hello");  // unchanged: not written again
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Quotes, backslashes, a line break and outer spaces must come back exactly, in the key as
    // well as in the draft.
    std::string odd = "  quote \" back \\ line\n é\n";
    d.save("m \"x\"/s\\/2", odd);
    d.save("local/main/1", " \n");
    EXPECT_EQ(d.load("local/main/1"), "");
  }
  {
    ComposeDrafts again(path);
    // A second object has nothing in memory, so this answer comes from the file.
    EXPECT_EQ(again.load("m \"x\"/s\\/2"), "  quote \" back \\ line\n é\n");
    again.save("m \"x\"/s\\/2", "");
    // Removing the last draft leaves an empty object in place; the file itself is not deleted.
    EXPECT_EQ(base::read_file(path).value_or(""), "{}");
  }
  // Damaged files give no drafts, and the next save replaces them.
  for (const char* bad :
       {"[1,2]", "42", R"({"a": 1})", R"({"a": "b"} tail)", "{\"a\": \"\xff\"}"}) {
    // The file has to be in place before the object first loads it. The cases are a wrong
    // top-level type, a value that is not a string, text after the object, and a byte that is not
    // UTF-8.
    ASSERT_TRUE(base::write_file(path, bad, 0600));
    ComposeDrafts d(path);
    EXPECT_EQ(d.load("a"), "") << bad;
    d.save("k", "v");
    EXPECT_EQ(base::read_file(path).value_or(""), "{\n  \"k\": \"v\"\n}") << bad;
  }
  // The file is replaced by a rename: a link in its place is not followed.
  std::string target = dir / "elsewhere";
  ASSERT_TRUE(base::write_file(target, "keep", 0600));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ComposeDrafts linked(path);
  linked.save("k", "v");
  // The rename replaced the link itself, so the file it pointed to keeps its content.
  EXPECT_EQ(base::read_file(target).value_or(""), "keep");
}

TEST(ComposeDraftsFile, NotesAreAppendedAfterANewline) {
  struct Case {
    std::string saved, text, want;
  } cases[] = {
      {"", "a.cpp:3 \u2014 x", "a.cpp:3 \u2014 x"},
      {" \n\t", "n", "n"},
      {"draft", "n", "draft\nn"},
      {"draft  \n\n", "n\nm", "draft\nn\nm"},
      {"  indented", "n", "  indented\nn"},
  };
  // White space is trimmed at the end of the saved draft alone; its indentation and the breaks
  // inside the added text stay.
  for (const auto& c : cases) EXPECT_EQ(appended_draft(c.saved, c.text), c.want) << c.saved;
  base::testing::TempDir dir;
  ComposeDrafts d(dir / "compose-drafts.json");
  d.append("local/main/3", "first");
  d.append("local/main/3", "second");
  d.append("box/main/3", "elsewhere");
  EXPECT_EQ(d.load("local/main/3"), "first\nsecond");
  // append() writes to the file by itself: a new object sees the text without a save() in between.
  EXPECT_EQ(ComposeDrafts(dir / "compose-drafts.json").load("box/main/3"), "elsewhere");
}

}  // namespace
}  // namespace desktop::chat
