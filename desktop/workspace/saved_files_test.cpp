// The window's three files: tabs.json, window.json and layouts.json, as
// written and as read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/workspace/layouts_file.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/saved_tabs.h"
#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

// Wraps one pane as a whole tree node. The identity is left at its default, which the writer takes
// as unknown, so leaves made here come out without "sessionId" and "created".
SavedNode SL(SavedTarget t, std::string s, bool f = false) {
  return SavedNode{SavedLeaf{std::move(t), std::move(s), f}};
}

// One tab of each of the eight saved kinds, shared by the round-trip, fixed-text and on-disk
// tests. Between them the tabs cover a local and a remote target, a split, a negative graph window
// and a name with quotes that must be escaped. A change here also changes what the fixed text in
// AnEarlierBuildsFileReadsAndRewritesTheSame has to say.
SavedTabs sample() {
  SavedTabs s;
  // Shares of 0.5 are exact in binary, so the trees can be compared with plain equality after a
  // trip through text.
  SavedSplit split{true,
                   {0.5f, 0.5f},
                   {SL(LocalTarget{}, "main", true), SL(RemoteTarget{"b", "Box \"B\""}, "work")}};
  s.tabs.push_back(SavedTermTab{SavedNode{split}});
  s.tabs.push_back(SavedDocsTab{LocalTarget{}});
  s.tabs.push_back(SavedMetricsTab{RemoteTarget{"b", "Box"}});
  s.tabs.push_back(SavedGraphTab{LocalTarget{}, "main", -3});
  s.tabs.push_back(SavedSettingsTab{});
  s.tabs.push_back(SavedShortcutsTab{});
  s.tabs.push_back(SavedVaultTab{"/home/u/notes"});
  s.tabs.push_back(SavedDocTab{LocalTarget{}, "a/b"});
  // Counted from zero, so 3 is the graph tab.
  s.active = 3;
  return s;
}

// Pins the exact bytes: key order, two-space indent, whole floats with ".0", and null for a graph
// window or active tab that is not set. The two leaves show both shapes: "main" has no identity
// and stops at "focused", while "w" carries one and gains "sessionId" and "created".
TEST(SavedTabsFile, WrittenFormIsTheDocumentedOne) {
  SavedTabs s;
  s.tabs.push_back(SavedSettingsTab{});
  s.tabs.push_back(SavedTermTab{SavedNode{
      SavedSplit{false,
                 {1.0f, 0.0f},
                 {SL(LocalTarget{}, "main", true),
                  SavedNode{SavedLeaf{RemoteTarget{"b", "B"}, "w", false, {"$3", 1700000000}}}}}}});
  s.tabs.push_back(SavedGraphTab{LocalTarget{}, "main", std::nullopt});
  auto text = render_saved_tabs(s);
  ASSERT_TRUE(text);
  // Read back before the text is compared, so a failure tells whether the reader and writer
  // disagree with each other or only with the fixed text.
  auto back = parse_saved_tabs(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s) << "the session's identity reads back";
  EXPECT_EQ(*text, R"({
  "tabs": [
    {
      "kind": "settings"
    },
    {
      "kind": "term",
      "root": {
        "split": {
          "row": false,
          "sizes": [
            1.0,
            0.0
          ],
          "kids": [
            {
              "leaf": {
                "target": "local",
                "session": "main",
                "focused": true
              }
            },
            {
              "leaf": {
                "target": {
                  "remote": {
                    "slug": "b",
                    "name": "B"
                  }
                },
                "session": "w",
                "focused": false,
                "sessionId": "$3",
                "created": 1700000000
              }
            }
          ]
        }
      }
    },
    {
      "kind": "graph",
      "target": "local",
      "session": "main",
      "window": null
    }
  ],
  "active": null
})");
  // An empty list is written as "[]" on the key's own line, with no line break inside the
  // brackets.
  SavedTabs empty;
  EXPECT_EQ(*render_saved_tabs(empty), "{\n  \"tabs\": [],\n  \"active\": null\n}");
}

// Equality of the records alone would not notice a change of spacing or key order, so the text is
// rendered a second time from what was read and compared byte for byte.
TEST(SavedTabsFile, EveryKindReadsBackAndRewritesByteForByte) {
  SavedTabs s = sample();
  auto text = render_saved_tabs(s);
  ASSERT_TRUE(text);
  auto back = parse_saved_tabs(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(*render_saved_tabs(*back), *text);
}

// Every saved kind in one file as the window wrote it before its kinds
// moved into their families: read into the same records, written back to
// the same bytes.
TEST(SavedTabsFile, AnEarlierBuildsFileReadsAndRewritesTheSame) {
  // The literal is compared whole at the end, so its indentation and the lack of a final line
  // break are part of what is tested.
  const std::string earlier = R"({
  "tabs": [
    {
      "kind": "term",
      "root": {
        "split": {
          "row": true,
          "sizes": [
            0.5,
            0.5
          ],
          "kids": [
            {
              "leaf": {
                "target": "local",
                "session": "main",
                "focused": true
              }
            },
            {
              "leaf": {
                "target": {
                  "remote": {
                    "slug": "b",
                    "name": "Box \"B\""
                  }
                },
                "session": "work",
                "focused": false
              }
            }
          ]
        }
      }
    },
    {
      "kind": "docs",
      "target": "local"
    },
    {
      "kind": "metrics",
      "target": {
        "remote": {
          "slug": "b",
          "name": "Box"
        }
      }
    },
    {
      "kind": "graph",
      "target": "local",
      "session": "main",
      "window": -3
    },
    {
      "kind": "settings"
    },
    {
      "kind": "shortcuts"
    },
    {
      "kind": "vault",
      "root": "/home/u/notes"
    },
    {
      "kind": "doc",
      "target": {
        "remote": {
          "slug": "b",
          "name": "Box"
        }
      },
      "scope": "a/b"
    }
  ],
  "active": 3
})";
  SavedTabs want = sample();
  // The text's last tab is a doc on the remote machine, where sample() has a local one, so only
  // that tab is swapped before comparing.
  want.tabs.back() = SavedDocTab{RemoteTarget{"b", "Box"}, "a/b"};
  auto back = parse_saved_tabs(earlier);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, want);
  auto text = render_saved_tabs(*back);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, earlier);
}

// Each row is a text and the records it must give, or nothing where the whole file must be
// refused. One bad tab is enough to refuse everything: no row expects the good tabs to be kept
// beside a bad one.
TEST(SavedTabsFile, ReaderCases) {
  // Spliced into several rows below. It is the text form of SL(LocalTarget{}, "main", true), so
  // the two must change together.
  const std::string leaf = R"({"leaf":{"target":"local","session":"main","focused":true}})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<SavedTabs> want;  // none: the file counts as missing
  };
  // No active tab: the result expected both when "active" is left out and when it is null.
  SavedTabs one_settings{{SavedSettingsTab{}}, std::nullopt};
  SavedTabs term_main{{SavedTermTab{SL(LocalTarget{}, "main", true)}}, 0};
  // In the array rows position replaces the key.
  // [[["graph","local","s",2],["settings"],["doc","local"]],1] is the tab list followed by active
  // 1, and each tab starts with its kind. The outer array needs exactly two elements, so [[]] and
  // [[],null,1] both fail, while ["doc","local"] may leave off its scope and gets an empty one.
  std::vector<Case> cases = {
      {"keys in any order", R"({"active":0,"tabs":[{"root":)" + leaf + R"(,"kind":"term"}]})",
       term_main},
      {"unknown keys are skipped at every level",
       R"({"x":[1,{"y":2}],"tabs":[{"kind":"term","extra":true,"root":{"leaf":{"session":"main","focused":true,"what":null,"target":"local"}}}],"active":0})",
       term_main},
      {"no active", R"({"tabs":[{"kind":"settings"}]})", one_settings},
      {"null active", R"({"tabs":[{"kind":"settings"}],"active":null})", one_settings},
      {"negative active", R"({"tabs":[],"active":-1})", std::nullopt},
      {"fractional active", R"({"tabs":[],"active":1.5})", std::nullopt},
      {"missing tabs", R"({"active":null})", std::nullopt},
      {"a repeated key", R"({"tabs":[],"tabs":[],"active":null})", std::nullopt},
      {"a repeated kind", R"({"tabs":[{"kind":"settings","kind":"settings"}]})", std::nullopt},
      {"an unknown kind", R"({"tabs":[{"kind":"ghosts"}]})", std::nullopt},
      {"a missing kind", R"({"tabs":[{"target":"local"}]})", std::nullopt},
      {"settings ignores its other members", R"({"tabs":[{"kind":"settings","root":5}]})",
       one_settings},
      {"{\"local\": null} is this machine",
       R"({"tabs":[{"kind":"docs","target":{"local":null}}],"active":0})",
       SavedTabs{{SavedDocsTab{LocalTarget{}}}, 0}},
      {"{\"local\": {}} is this machine",
       R"({"tabs":[{"kind":"docs","target":{"local":{}}}],"active":0})",
       SavedTabs{{SavedDocsTab{LocalTarget{}}}, 0}},
      {"the string remote is refused", R"({"tabs":[{"kind":"docs","target":"remote"}]})",
       std::nullopt},
      {"a remote without its name",
       R"({"tabs":[{"kind":"docs","target":{"remote":{"slug":"b"}}}]})", std::nullopt},
      {"a target with two keys",
       R"({"tabs":[{"kind":"docs","target":{"local":null,"remote":{"slug":"b","name":"n"}}}]})",
       std::nullopt},
      {"a leaf without focused is not focused",
       R"({"tabs":[{"kind":"term","root":{"leaf":{"target":"local","session":"s"}}}]})",
       SavedTabs{{SavedTermTab{SL(LocalTarget{}, "s", false)}}, std::nullopt}},
      {"a node with two keys",
       R"({"tabs":[{"kind":"term","root":{"leaf":{"target":"local","session":"s"},"split":{}}}]})",
       std::nullopt},
      {"integer sizes and a count other than the kids'",
       R"({"tabs":[{"kind":"term","root":{"split":{"row":true,"sizes":[1,0,2],"kids":[)" + leaf +
           "," + leaf + R"(]}}}]})",
       SavedTabs{{SavedTermTab{SavedNode{SavedSplit{
                     true,
                     {1.0f, 0.0f, 2.0f},
                     {SL(LocalTarget{}, "main", true), SL(LocalTarget{}, "main", true)}}}}},
                 std::nullopt}},
      {"a size that is no number",
       R"({"tabs":[{"kind":"term","root":{"split":{"row":true,"sizes":[null],"kids":[]}}}]})",
       std::nullopt},
      {"graph without window, and with null",
       R"({"tabs":[{"kind":"graph","target":"local","session":"s"},{"kind":"graph","target":"local","session":"t","window":null}]})",
       SavedTabs{{SavedGraphTab{LocalTarget{}, "s", std::nullopt},
                  SavedGraphTab{LocalTarget{}, "t", std::nullopt}},
                 std::nullopt}},
      {"doc without scope", R"({"tabs":[{"kind":"doc","target":"local"}]})",
       SavedTabs{{SavedDocTab{LocalTarget{}, ""}}, std::nullopt}},
      {"the array forms", R"([[["graph","local","s",2],["settings"],["doc","local"]],1])",
       SavedTabs{{SavedGraphTab{LocalTarget{}, "s", 2}, SavedSettingsTab{},
                  SavedDocTab{LocalTarget{}, ""}},
                 1}},
      {"the array form without active", R"([[]])", std::nullopt},
      {"an array with too many elements", R"([[],null,1])", std::nullopt},
      {"settings as an array with more", R"({"tabs":[["settings",1]]})", std::nullopt},
      {"white space around", " \n\t{\"tabs\":[],\"active\":null} \r\n",
       SavedTabs{{}, std::nullopt}},
      {"trailing text", R"({"tabs":[],"active":null} x)", std::nullopt},
      {"a second value", R"({"tabs":[],"active":null}{})", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // The row's name goes into each message because all rows share the same few lines. ASSERT is
  // used before *got is read, since a failed result has no value to look at; the other checks let
  // the later rows run.
  for (const auto& c : cases) {
    auto got = parse_saved_tabs(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

// The deep part hangs under a key the reader does not know, which shows that the limit also holds
// for values that are skipped and not only for pane trees.
TEST(SavedTabsFile, NestingStopsAt127Levels) {
  // The outer object is level 1, "tabs" level 2: an unknown member nests
  // the rest.
  auto nested = [](int levels) {
    // Two levels, for example, give "x":[[]]. The brackets always balance, so depth is the only
    // thing that can make the text fail.
    return R"({"tabs":[],"active":null,"x":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(parse_saved_tabs(nested(126))) << "127 levels in all";
  EXPECT_FALSE(parse_saved_tabs(nested(127))) << "a 128th level";
}

TEST(SavedTabsFile, FilesOnDisk) {
  TempDir home;
  // Declared after the directory so that it is destroyed first: the variable is put back before
  // the directory it names goes away.
  ScopedEnv env("QUORVEL_HOME", home.path());
  // Both questions are asked before anything is written, while even the desktop folder is absent.
  EXPECT_FALSE(tabs_file_exists());
  EXPECT_FALSE(load_tabs_file());
  SavedTabs s = sample();
  write_tabs_file(s);
  EXPECT_TRUE(tabs_file_exists()) << "the first write makes <home>/desktop";
  auto back = load_tabs_file();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // A failed read becomes an empty string here and in the comparison below, and two failures would
  // compare equal. The check that the first text is not empty rules that out, and it also has to
  // come before back(), which needs at least one character.
  std::string first = base::read_file(home / "desktop/tabs.json").value_or("");
  write_tabs_file(s);
  EXPECT_EQ(base::read_file(home / "desktop/tabs.json").value_or(""), first)
      << "byte-identical rewrite";
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back(), '\n');
  // The temporary must not outlive a successful write.
  EXPECT_FALSE(base::exists(home / "desktop/tabs.json.tmp"));

  // A vault path that is not UTF-8 cannot be written: the file stays.
  SavedTabs bad;
  // The byte 0xff never occurs in UTF-8. Rendering fails, and write_tabs_file returns before it
  // touches the disk, so the earlier text must still be there.
  bad.tabs.push_back(SavedVaultTab{"/tmp/\xff"});
  write_tabs_file(bad);
  EXPECT_EQ(base::read_file(home / "desktop/tabs.json").value_or(""), first);

  // A link planted as the temporary is not written through.
  std::string outside = home / "outside";
  // The file the link will point at gets known content, so that a write going through the link
  // would show.
  ASSERT_TRUE(base::write_file(outside, "keep", 0600));
  ASSERT_EQ(::symlink(outside.c_str(), (home / "desktop/tabs.json.tmp").c_str()), 0);
  SavedTabs other{{SavedShortcutsTab{}}, 0};
  write_tabs_file(other);
  EXPECT_EQ(*base::read_file(outside), "keep");
  EXPECT_EQ(load_tabs_file(), s) << "the failed write leaves the file";

  // Garbage counts as no file, but the file still exists.
  ::unlink((home / "desktop/tabs.json.tmp").c_str());
  // Cut off in the middle of the list. The existence check looks only for the file and the loader
  // also needs its content to parse, so here the two must give different answers.
  ASSERT_TRUE(base::write_file(home / "desktop/tabs.json", "{\"tabs\":[", 0600));
  EXPECT_TRUE(tabs_file_exists());
  EXPECT_FALSE(load_tabs_file());
}

TEST(SavedTabsFile, DebugTextOfTargets) {
  EXPECT_EQ(fmt_tab_target(LocalTarget{}), "Local");
  EXPECT_EQ(fmt_tab_target(RemoteTarget{"box-b", "Box \"B\"\\\t\n\r"}),
            R"(Remote { slug: "box-b", name: "Box \"B\"\\\t\n\r" })");
  // The length is given because building the string from the literal alone would stop at the zero
  // byte and test only "a".
  EXPECT_EQ(debug_quoted(std::string("a\0b\x01", 4)), R"("a\0b\u{1}")");
}

TEST(PlacementFile, WrittenFormAndReaderCases) {
  // The order is display, maximized, x, y, w, h, the same as the array form takes. Whole numbers
  // must still be written with ".0", as 10 becomes 10.0.
  Placement p{"01234567-89ab-cdef-0011-223344556677", true, 10, -20.5f, 1280, 800};
  EXPECT_EQ(render_placement(p), R"({
  "display": "01234567-89ab-cdef-0011-223344556677",
  "maximized": true,
  "x": 10.0,
  "y": -20.5,
  "w": 1280.0,
  "h": 800.0
})");
  // JSON has no infinity, so x is written as null. A null display is an accepted value but a null
  // number is not, which is why this rendered text cannot be read back.
  Placement inf{std::nullopt, false, INFINITY, 0, 1, 1};
  EXPECT_NE(render_placement(inf).find("\"display\": null"), std::string::npos);
  EXPECT_NE(render_placement(inf).find("\"x\": null"), std::string::npos);
  EXPECT_FALSE(parse_placement(render_placement(inf))) << "a null number fails the whole file";
  EXPECT_EQ(parse_placement(render_placement(p)), p);

  // Every number and "maximized" are required, and only "display" may be absent in the object
  // form. The first row gives each number a different value, so a mix-up of width and height would
  // show: "h":2,"w":3 must come out as width 3 and height 2.
  struct Case {
    const char* name;
    const char* text;
    std::optional<Placement> want;
  } cases[] = {
      {"integers and any order", R"({"h":2,"w":3,"y":4,"x":100,"maximized":false})",
       Placement{std::nullopt, false, 100, 4, 3, 2}},
      {"unknown keys skipped",
       R"({"x":1,"y":2,"w":3,"h":4,"maximized":true,"z":[{}],"display":null})",
       Placement{std::nullopt, true, 1, 2, 3, 4}},
      {"array form", R"(["d",false,1,2,3,4])", Placement{"d", false, 1, 2, 3, 4}},
      {"short array", R"(["d",false,1,2,3])", std::nullopt},
      {"long array", R"(["d",false,1,2,3,4,5])", std::nullopt},
      {"a number as text", R"({"x":"100","y":2,"w":3,"h":4,"maximized":true})", std::nullopt},
      {"missing maximized", R"({"x":1,"y":2,"w":3,"h":4})", std::nullopt},
      {"a repeated key", R"({"x":1,"x":1,"y":2,"w":3,"h":4,"maximized":true})", std::nullopt},
      {"trailing text", R"({"x":1,"y":2,"w":3,"h":4,"maximized":true} 1)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_placement(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

TEST(PlacementFile, DisplayMatchAndSizeClamps) {
  // The remaining bytes are zero. The first bytes contain hex letters, which the upper-case row
  // depends on: a UUID of digits alone would read the same in either case.
  ui::DisplayUuid u1{0xab, 0xcd}, u2{0xef};
  // The second display is smaller than the minimum window size and the third has no UUID; each
  // exists for one or two rows below.
  std::vector<ui::DisplayInfo> displays = {
      {"one", {{0, 0}, {1920, 1080}}, true, u1},
      {"two", {{1920, 0}, {500, 300}}, false, u2},
      {"blind", {{0, 1080}, {800, 600}}, false, std::nullopt},
  };
  ui::Bounds fallback{{320, 140}, {1280, 800}};
  ui::Size min{640, 400};
  // The position is fixed at -50, 7, which is partly off the first display. The matched rows
  // expect it back unchanged: only the size is fitted.
  auto on = [&](std::optional<std::string> d, float w, float h, bool max = false) {
    return std::optional<Placement>(Placement{std::move(d), max, -50, 7, w, h});
  };
  // What must come back whenever no display matches or a number is not finite: the fallback
  // bounds, not maximized, no display named.
  OpeningPlacement deflt{false, fallback, std::nullopt};
  // The minimum is applied first and the display's size last. On "one", 100 by 100 rises to 640 by
  // 400 and 5000 by 3000 drops to 1920 by 1080; on "two", 100 by 100 would rise to 640 by 400 but
  // ends at the display's 500 by 300.
  struct Case {
    const char* name;
    std::optional<Placement> saved;
    OpeningPlacement want;
  } cases[] = {
      {"no file", std::nullopt, deflt},
      {"raised to the minimum",
       on(ui::uuid_text(u1), 100, 100),
       {false, {{-50, 7}, {640, 400}}, "one"}},
      {"lowered to the display",
       on(ui::uuid_text(u1), 5000, 3000, true),
       {true, {{-50, 7}, {1920, 1080}}, "one"}},
      {"a display narrower than the minimum wins",
       on(ui::uuid_text(u2), 100, 100),
       {false, {{-50, 7}, {500, 300}}, "two"}},
      {"no saved display: the first display without a UUID",
       on(std::nullopt, 700, 500),
       {false, {{-50, 7}, {700, 500}}, "blind"}},
      {"an unknown display", on("ffffffff-ffff-ffff-ffff-ffffffffffff", 700, 500), deflt},
      {"upper case never matches",
       on(
           [&] {
             std::string t = ui::uuid_text(u1);
             // toupper takes an int that must be in the range of unsigned char, so a plain char,
             // which may be negative, is converted first.
             for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return t;
           }(),
           700, 500),
       deflt},
      {"not finite", on(ui::uuid_text(u1), NAN, 500), deflt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_on_displays(c.saved, displays, fallback, min), c.want) << c.name;
  // Without a display that cannot be read, a saved null display gives the default.
  displays.pop_back();
  // With "blind" removed, both displays left have a UUID, so a saved placement without one has
  // nothing to match.
  EXPECT_EQ(place_on_displays(on(std::nullopt, 700, 500), displays, fallback, min), deflt);
}

TEST(PlacementFile, FilesOnDisk) {
  TempDir home;
  ScopedEnv env("QUORVEL_HOME", home.path());
  EXPECT_FALSE(window_file_exists());
  ui::Bounds fallback{{1, 2}, {1280, 800}};
  // With no file the fallback comes back as given. The extra parentheses around the expected value
  // keep the macro from splitting it at the commas inside the braces.
  EXPECT_EQ(load_window_placement(fallback, {640, 400}),
            (OpeningPlacement{false, fallback, std::nullopt}));
  Placement p{std::nullopt, false, 5, 6, 700, 500};
  save_window_placement(p);
  EXPECT_TRUE(window_file_exists());
  // Reads the file itself and not through load_window_placement, which would fit the placement to
  // the displays of the machine running the test.
  EXPECT_EQ(parse_placement(*base::read_file(home / "desktop/window.json")), p);
}

TEST(LayoutsFile, StoreReadAndBound) {
  TempDir home;
  ScopedEnv env("QUORVEL_HOME", home.path());
  EXPECT_TRUE(load_saved_layouts().empty());
  SavedLayouts m;
  records::SavedLayout v{"a1b2,80x24,0,0,1", 80, 24, 2};
  // True means that the file was written. The map passed in is updated as well, which the
  // comparison with the loaded map below relies on.
  EXPECT_TRUE(write_layouts_json(m, "main/@1", v));
  std::string path = home / "desktop/layouts.json";
  // Unlike the tabs and window files, this one is written compact, on a single line.
  EXPECT_EQ(*base::read_file(path),
            R"({"main/@1":{"layout":"a1b2,80x24,0,0,1","width":80,"height":24,"panes":2}})");
  EXPECT_EQ(load_saved_layouts(), m);
  // An equal value writes nothing.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(write_layouts_json(m, "main/@1", v));
  EXPECT_FALSE(base::exists(path));

  // 500 keys: a changed value under a kept key keeps the rest; a new key
  // empties the map first.
  SavedLayouts full;
  // Filled in memory only; the first write below puts all 500 on disk.
  for (int i = 0; i < 500; ++i) full["s/@" + std::to_string(i)] = v;
  records::SavedLayout changed = v;
  changed.panes = 3;
  EXPECT_TRUE(write_layouts_json(full, "s/@7", changed));
  EXPECT_EQ(full.size(), 500u);
  EXPECT_EQ(load_saved_layouts().size(), 500u) << "the reader takes them all";
  // The map already holds 500 keys and this one is new, so the others are dropped and one entry
  // remains, in memory and on disk alike.
  EXPECT_TRUE(write_layouts_json(full, "new/@1", v));
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(load_saved_layouts(), full);

  // One bad entry empties the whole map. Both the array and the object form of an entry are
  // accepted, and the first row mixes them in one file.
  struct Case {
    const char* name;
    const char* text;
    size_t entries;  // 0: an empty map
  } cases[] = {
      {"array form and unknown keys",
       R"({"a":["x",1,2,3],"b":{"panes":1,"zzz":[],"height":2,"width":3,"layout":"y"}})", 2},
      {"a repeated key: the later value wins", R"({"a":["x",1,2,3],"a":["y",1,2,3]})", 1},
      {"width 70000", R"({"a":["x",70000,2,3]})", 0},
      {"negative panes", R"({"a":["x",1,2,-3]})", 0},
      {"no layout", R"({"a":{"width":1,"height":2,"panes":3}})", 0},
      {"top level array", R"([])", 0},
      {"trailing text", R"({} {})", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::write_file(path, c.text, 0600));
    EXPECT_EQ(load_saved_layouts().size(), c.entries) << c.name;
  }
  // The count of 1 in the table cannot tell which of the two values was kept, so the layout itself
  // is checked. A repeated map key is accepted here, whereas a repeated field name in the tabs or
  // window file is refused.
  ASSERT_TRUE(base::write_file(path, R"({"a":["x",1,2,3],"a":["y",1,2,3]})", 0600));
  EXPECT_EQ(load_saved_layouts().at("a").layout, "y");
}

TEST(JsonText, FloatsAndStrings) {
  struct Case {
    float f;
    const char* want;
  } cases[] = {{0.5f, "0.5"},
               {1.0f, "1.0"},
               {0.0f, "0.0"},
               {1280.0f, "1280.0"},
               {1.0f / 3, "0.33333334"},
               {1e20f, "1e20"},
               {-20.5f, "-20.5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(float_json(c.f), c.want);
    // Exact equality is meant: text that only came close would make a file that is loaded and
    // saved again drift.
    EXPECT_EQ(std::stof(float_json(c.f)), c.f);
  }
  EXPECT_EQ(float_json(NAN), "null");
  std::string s;
  append_json_string(s, "a\"b\\c\b\f\n\r\t\x01\x7f\u00e9");
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\x7f\u00e9\"");
}

}  // namespace
}  // namespace desktop::workspace
