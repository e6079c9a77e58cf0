// The built-in icon tables, the asset paths that answer them, and icons
// from them painted in a real (offscreen) window.
#include "desktop/theme/icons.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/agents/kinds.h"
#include "desktop/ui/app.h"
#include "desktop/ui/svg_path.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/vector_icon.h"
#include "desktop/ui/window.h"

namespace desktop::theme {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IconTable, ReadsAnObjectOfStringsAndNothingAfterIt) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;  // when it reads
    std::string error;  // a part of the error otherwise; "*" any failure of the JSON reader
  };
  std::vector<Case> cases = {
      {"{}", {}, ""},
      {" \t\r\n{ } \r\n\t ", {}, ""},
      {R"({"a":"M0 0","b":"L1 1"})"
       "\r\n",
       {{"a", "M0 0"}, {"b", "L1 1"}},
       ""},
      {"{\r\n\"a\" : \"x\" ,\r\n\"b\":\"y\"\r\n}\r\n", {{"a", "x"}, {"b", "y"}}, ""},
      {R"({"q":"\"\\\/\b\f\n\r\t"})", {{"q", "\"\\/\b\f\n\r\t"}}, ""},
      {R"({"\u00e9":"\uD83D\uDE00"})", {{"\xc3\xa9", "\xf0\x9f\x98\x80"}}, ""},
      {R"({"a":"1","a":"2"})", {{"a", "2"}}, ""},
      {R"({"a":"x"} x)", {}, "*"},
      {R"({"a":"x"}{})", {}, "*"},
      {"{\"a\":\"x\"}\f", {}, "*"},
      {R"(["a"])", {}, "expected an object"},
      {"", {}, "*"},
      {R"({"a":1})", {}, "member \"a\" is not a string"},
      {R"({"a":null})", {}, "not a string"},
      {R"({"a":{"b":"c"}})", {}, "not a string"},
      {R"({"a":"x",})", {}, "*"},
      {R"({"a" "x"})", {}, "*"},
      {R"({"a":"x")", {}, "*"},
      {R"({"a":"x)", {}, "*"},
      {"{\"a\":\"x\ny\"}", {}, "*"},
      {R"({"a":"\x"})", {}, "*"},
      {R"({"a":"\u12"})", {}, "*"},
      {R"({"a":"\uDE00"})", {}, "*"},
      {R"({"a":"\uD83Dx"})", {}, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_icon_table(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      std::map<std::string, std::string> read(got->begin(), got->end());
      EXPECT_EQ(read, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      if (c.error != "*") {
        EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
      }
    }
  }
}

// Exactly the names of command_names.txt, and the files in the form the
// tool writes them.
TEST(IconTable, CarriesEveryListedCommandAndTheFifteenSystems) {
  std::set<std::string> listed;
  std::istringstream names(read_file(QV_THEME_ICONS_DIR "/command_names.txt"));
  for (std::string line; std::getline(names, line);)
    if (!line.empty() && line[0] != '#') listed.insert(line);
  ASSERT_EQ(listed.size(), 350u);
  std::set<std::string> commands;
  for (const auto& [name, data] : command_icons()) commands.insert(name);
  EXPECT_EQ(commands, listed);
  size_t generic = 0;
  for (const auto& n : commands) generic += n.starts_with("generic");
  EXPECT_EQ(generic, 16u);
  // A name of the share's own table that the desktop does not carry.
  EXPECT_FALSE(command_icons().contains("ubuntu"));
  EXPECT_TRUE(command_icons().contains("generic-shell"));
  EXPECT_FALSE(command_icons().contains("Generic-shell")) << "case-sensitive";

  std::set<std::string> systems;
  for (const auto& [name, data] : os_icons()) systems.insert(name);
  EXPECT_EQ(systems, (std::set<std::string>{"alpine", "arch", "centos", "debian", "fedora",
                                            "freebsd", "generic", "linux", "macos", "nixos",
                                            "opensuse", "raspbian", "rhel", "ubuntu", "windows"}));

  std::string cmd = read_file(QV_THEME_ICONS_DIR "/command_icons.json");
  ASSERT_TRUE(cmd.ends_with("}\r\n"));
  EXPECT_EQ(cmd.find('\n'), cmd.size() - 1) << "one line";
  std::string os = read_file(QV_THEME_ICONS_DIR "/os_icons.json");
  EXPECT_TRUE(os.starts_with("{\r\n\"alpine\":"));
  EXPECT_TRUE(os.ends_with("\"\r\n}\r\n"));
  EXPECT_EQ(std::count(os.begin(), os.end(), '\n'), 17) << "braces and 15 members";
  EXPECT_EQ(std::count(os.begin(), os.end(), '\r'), 17);
}

// The program carries the icon of every agent kind, as the share's
// registry names it.
TEST(IconTable, CarriesTheIconOfEveryAgentKind) {
  for (const auto* k : base::agents::kinds())
    EXPECT_TRUE(command_icons().contains(k->icon)) << k->id << ": " << k->icon;
}

// Every icon reads with the element layer's path reader and stays on its
// 24 by 24 grid.
TEST(IconTable, EveryIconParsesOnTheGrid) {
  for (const IconTable* table : {&command_icons(), &os_icons()}) {
    for (const auto& [name, data] : *table) {
      SCOPED_TRACE(name);
      auto path = ui::parse_svg_path(data);
      ASSERT_TRUE(path.has_value()) << path.error().text();
      ASSERT_FALSE(path->cmds.empty());
      auto image = ui::parse_vector_image(icon_svg(data));
      ASSERT_TRUE(image.has_value()) << image.error().text();
      EXPECT_EQ(image->view_box, (ui::Bounds{{0, 0}, {24, 24}}));
      // The points the outline passes through (control points may stray).
      float lo = 1e9f, hi = -1e9f;
      for (const auto& c : image->path.cmds) {
        if (c.op == ui::Path::Op::Close) continue;
        ui::Point p = c.op == ui::Path::Op::Cubic ? c.c : c.a;
        lo = std::min({lo, p.x, p.y});
        hi = std::max({hi, p.x, p.y});
      }
      EXPECT_GE(lo, -0.5f);
      EXPECT_LE(hi, 24.5f);
    }
  }
}

TEST(IconTable, BuiltOnceWhoeverAsksFirst) {
  std::vector<const IconTable*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &command_icons(); });
  for (auto& t : threads) t.join();
  for (const IconTable* t : seen) {
    EXPECT_EQ(t, &command_icons());
    EXPECT_EQ(t->size(), 350u);
  }
}

TEST(IconAssets, AnswersPathsFromTheTables) {
  IconTable commands = {{"generic-shell", "M0 0H24V24H0Z"}, {"git", "M1 1H2V2Z"}};
  IconTable os = {{"debian", "M3 3H4V4Z"}};
  int command_reads = 0, os_reads = 0;
  IconAssets source(
      [&]() -> const IconTable& {
        ++command_reads;
        return commands;
      },
      [&]() -> const IconTable& {
        ++os_reads;
        return os;
      });

  // The spinner needs no table.
  auto spin = source.load("ci/spin.svg");
  ASSERT_TRUE(spin.has_value());
  EXPECT_EQ(spin->size(), 152u);
  EXPECT_EQ(*spin, kSpinnerSvg);
  EXPECT_EQ(command_reads + os_reads, 0);

  struct Case {
    std::string path;
    std::optional<std::string> data;  // the path data of the answer
  };
  std::vector<Case> cases = {
      {"os/debian.svg", "M3 3H4V4Z"},
      {"os/Debian.svg", std::nullopt},
      {"os/ubuntu.svg", std::nullopt},
      // Nothing between "os/" and ".svg": the empty name, which no table
      // holds.
      {"os/.svg", std::nullopt},
      {"os/debian.png", std::nullopt},
      {"os/debian.svg/", std::nullopt},
      {"os/git.svg", std::nullopt},
      {"cmdicon/generic-shell.svg", "M0 0H24V24H0Z"},
      {"cmdicon/git.svg", "M1 1H2V2Z"},
      {"cmdicon/generic-shell.png", std::nullopt},
      {"cmdicon/generic-shell.SVG", std::nullopt},
      {"cmdicon/Git.svg", std::nullopt},
      {"cmdicon/debian.svg", std::nullopt},
      {"cmdicon/.svg", std::nullopt},
      {"cmdicon/os/debian.svg", std::nullopt},
      {"/cmdicon/git.svg", std::nullopt},
      {"ci/spin.svg ", std::nullopt},
      {"ci/spin", std::nullopt},
      {"os", std::nullopt},
      {"", std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = source.load(c.path);
    if (!c.data) {
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, icon_svg(*c.data));
    auto image = ui::parse_vector_image(*got);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->view_box, (ui::Bounds{{0, 0}, {24, 24}}));
  }
  EXPECT_EQ(
      icon_svg("M1 2Z"),
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M1 2Z"/></svg>)");
}

TEST(IconAssets, ListsTheCommandFolderOnly) {
  IconAssets source;
  std::vector<std::string> want;
  for (const auto& [name, data] : command_icons()) want.push_back("cmdicon/" + name + ".svg");
  ASSERT_EQ(want.size(), 350u);
  for (std::string folder : {"cmdicon", "cmdicon/", "cmdicon///"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(source.list(folder), want) << "the table's order";
  }
  for (std::string folder : {"os", "os/", "ci", "", "/", "cmdicons", "/cmdicon", "cmdicon/git"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(source.list(folder).empty());
  }
  // Every listed path loads.
  for (const auto& path : want) EXPECT_TRUE(source.load(path).has_value()) << path;
}

// A command icon and an OS icon through the installed source, painted in
// their colours where their shapes are and nowhere else.
TEST(IconAssets, InstalledIconsPaintThroughTheVectorIcon) {
  ui::App app;
  install_icon_assets(app);
  ui::Window* w = ui::testing::open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  auto draw = [](ui::Window&) -> ui::AnyElement {
    return ui::div()
        .size_full()
        .bg(ui::rgb(0x000000))
        .flex_row()
        .items(ui::Align::Start)
        .p(ui::px(10))
        .gap(ui::px(10))
        .child(ui::svg_icon("cmdicon/generic-shell.svg")
                   .id("shell")
                   .size(ui::px(48))
                   .color(ui::rgb(0xff0000)))
        .child(
            ui::svg_icon("os/windows.svg").id("windows").size(ui::px(48)).color(ui::rgb(0x00ff00)))
        .child(ui::svg_icon("os/nothing.svg").id("none").size(ui::px(48)).color(ui::rgb(0x0000ff)));
  };
  ui::testing::show(app, *w, draw);
  ui::testing::Harness h(*w);
  ui::testing::SavePngOnFailure guard(h, "icon-assets");
  h.draw();
  QImage img;
  w->render_to(img);
  auto at = [&](const char* id, float ux, float uy) {
    auto box = h.bounds_of(id);
    EXPECT_TRUE(box.has_value()) << id;
    if (!box) return QColor();
    // Units of the 24 grid into the 48 px box.
    return QColor(
        img.pixel(static_cast<int>(box->left() + ux * 2), static_cast<int>(box->top() + uy * 2)));
  };
  // The shell: a frame from 2 to 22 across, 3 to 21 down, hollow inside,
  // with a prompt at the left and a bar at the bottom right.
  EXPECT_EQ(at("shell", 12, 4), QColor(255, 0, 0)) << "the frame's top";
  EXPECT_EQ(at("shell", 2.5f, 12), QColor(255, 0, 0)) << "the frame's left";
  EXPECT_EQ(at("shell", 15, 9), QColor(0, 0, 0)) << "inside the frame";
  EXPECT_EQ(at("shell", 15, 16), QColor(255, 0, 0)) << "the bar";
  EXPECT_EQ(at("shell", 1, 12), QColor(0, 0, 0)) << "outside";
  // Windows: four panes with a cross of background between them.
  EXPECT_EQ(at("windows", 6, 8), QColor(0, 255, 0));
  EXPECT_EQ(at("windows", 17, 7), QColor(0, 255, 0));
  EXPECT_EQ(at("windows", 6, 16), QColor(0, 255, 0));
  EXPECT_EQ(at("windows", 17, 17), QColor(0, 255, 0));
  EXPECT_EQ(at("windows", 11, 8), QColor(0, 0, 0)) << "between the panes";
  EXPECT_EQ(at("windows", 6, 12), QColor(0, 0, 0)) << "between the panes";
  // An unknown system draws nothing; its caller shows "generic" instead.
  EXPECT_EQ(at("none", 12, 12), QColor(0, 0, 0));
}

}  // namespace
}  // namespace desktop::theme
