// Colour-scheme files dropped or chosen: what is read, what is refused
// before or while reading, the lines shown, and the one change that stores
// the themes.
#include "desktop/settings/scheme_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/testing_schemes.h"
#include "desktop/ui/app.h"

namespace desktop::settings {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

using desktop::settings::testing::itermcolors;

// A theme whose sixteen ANSI colors are all alike, with its own background and foreground. The
// name is pasted in unescaped, so it must hold no quote or backslash.
std::string theme_v1(const std::string& name) {
  std::string s = "{\"format\": \"quorvel-theme\", \"version\": 1, \"name\": \"" + name + "\"";
  for (int i = 0; i < 16; ++i) s += ", \"Ansi " + std::to_string(i) + " Color\": \"#000010\"";
  return s + ", \"Background Color\": \"#101010\", \"Foreground Color\": \"#eeeeee\"}";
}

// The members are built in this order: the folders, then QUORVEL_HOME pointing into one of them,
// then the app. The constructor's body installs the settings last, so what they save lands in the
// temporary home, where the first test reads it back.
class SchemeImport : public ::testing::Test {
 protected:
  SchemeImport() {
    // A fixed appearance keeps the machine's own light or dark mode out of the results; the
    // destructor takes the override away again.
    ui::override_system_appearance(ui::WindowAppearance::Dark);
    app.update([](ui::App& a) { install_settings(a, core::default_settings()); });
  }
  ~SchemeImport() override { ui::override_system_appearance(std::nullopt); }

  // Binary mode keeps each byte as given. The stream is a temporary, so it is closed, and the file
  // complete, before the path is returned.
  std::string put(const std::string& name, const std::string& bytes) {
    std::string p = files / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::optional<std::string> drop(const std::vector<std::string>& paths) {
    std::optional<std::string> lines;
    app.update([&](ui::App& a) { lines = import_color_schemes(a, paths); });
    return lines;
  }
  // The stored themes' ids, in the order the settings keep them.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& t : core::custom_themes_of(settings(app).themes)) out.push_back(t.id);
    return out;
  }

  TempDir root, files;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ui::App app;
};

TEST_F(SchemeImport, OneGoodFileAmongThreeBadOnes) {
  std::string good = put("good.itermcolors", itermcolors());
  std::string big = put("big.json", std::string(kSchemeFileLimit + 1, ' '));
  std::string fifo = files / "pipe.json";
  // Nobody writes to this FIFO, so a blocking open would hang the test; the non-blocking one
  // returns, and the file is then refused by its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The 0xFF byte is not valid UTF-8 in a name either, so the failure line shows U+FFFD in its
  // place.
  std::string binary = put("bin\xff.json", "{\"name\": \"a\xff\"}");
  auto lines = drop({good, big, fifo, binary});
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            "big.json: larger than 256 KB\n"
            "pipe.json: not a regular file\n"
            "bin\uFFFD.json: not a text file");
  EXPECT_EQ(ids(), std::vector<std::string>{"custom-good"});
  EXPECT_EQ(settings(app).theme, "custom-good");
  auto saved = base::read_file(root / "home/desktop/settings.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"theme\": \"custom-good\""), std::string::npos);
}

TEST_F(SchemeImport, DevicesFoldersAndMissingFilesFailByThemselves) {
  // /dev/zero never ends, so it has to be refused by its type before anything is read.
  SchemeFiles got = read_scheme_files({"/dev/zero", files.path(), files / "missing.json"});
  EXPECT_TRUE(got.themes.empty());
  EXPECT_EQ(got.failures, (std::vector<std::string>{
                              "zero: not a regular file",
                              display_name_of(files.path()) + ": Is a directory (os error 21)",
                              "missing.json: No such file or directory (os error 2)"}));
}

TEST_F(SchemeImport, AFileOfExactlyTheLimitIsRead) {
  std::string text = theme_v1("Edge");
  // Spaces after the closing brace are still valid JSON, so the text grows to the limit without
  // changing the theme.
  text.append(kSchemeFileLimit - text.size(), ' ');
  ASSERT_EQ(text.size(), kSchemeFileLimit);
  EXPECT_EQ(drop({put("edge.json", text)}), std::nullopt);
  EXPECT_EQ(ids(), std::vector<std::string>{"custom-edge"});
}

TEST_F(SchemeImport, TwentyFilesKeepTheNewestSixteenAndTheLastInUse) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 20; ++i)
    paths.push_back(put("t" + std::to_string(i) + ".json", theme_v1("T" + std::to_string(i))));
  ApplyCounters before = apply_counters(app);
  EXPECT_EQ(drop(paths), std::nullopt);
  auto stored = ids();
  // Twenty themes less the oldest four leaves T5 to T20, in file order.
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(stored.front(), "custom-t5");
  EXPECT_EQ(stored.back(), "custom-t20");
  EXPECT_EQ(settings(app).theme, "custom-t20");
  EXPECT_EQ(apply_counters(app).redraws, before.redraws + 1) << "one change for all";
}

TEST_F(SchemeImport, TheSameNameTwiceKeepsTheSecondAndNothingLeavesNothing) {
  std::string a = put("a.json", theme_v1("Same"));
  // The second file differs from the first only in its background, #202020 for #101010, which
  // tells below which of the two was kept.
  std::string b =
      put("b.json", theme_v1("Same").replace(theme_v1("Same").find("#101010"), 7, "#202020"));
  EXPECT_EQ(drop({a, b}), std::nullopt);
  auto themes = core::custom_themes_of(settings(app).themes);
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0].colors.at("Background Color"), (core::Rgb{0x20, 0x20, 0x20}));

  // Neither an empty list nor a list with only failures may alter the settings, so they are
  // compared with this copy.
  core::Settings kept = settings(app);
  EXPECT_EQ(drop({}), std::nullopt);
  EXPECT_EQ(drop({files / "missing.json"}), "missing.json: No such file or directory (os error 2)");
  EXPECT_TRUE(core::settings_eq(settings(app), kept));
}

TEST(SchemeImportNames, DisplayNames) {
  EXPECT_EQ(display_name_of("/a/b/c.itermcolors"), "c.itermcolors");
  EXPECT_EQ(display_name_of("c.json"), "c.json");
  EXPECT_EQ(display_name_of("/a/b/"), "b");
  EXPECT_EQ(display_name_of("/"), "");
  EXPECT_EQ(display_name_of("/a/.."), "");
}

}  // namespace
}  // namespace desktop::settings
