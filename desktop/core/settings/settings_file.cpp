/*
 * Reads the settings file into a record and writes the record back. Loading takes the bytes,
 * checks and parses them, tries each key alone and then brings the numbers into range, with a log
 * line for each key dropped or number moved. A file that fails as a whole gives defaults with
 * save_disabled set; that flag travels in the record and makes save_settings_stamped return before
 * it touches the disk. Saving fills a temporary file, syncs it and renames it into place. Stamps
 * taken on both paths can be compared to notice a change from outside.
 */
#include "desktop/core/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/log.h"
#include "desktop/records/json_reader.h"
#include "desktop/records/json_value.h"

namespace desktop::core {

namespace {

using records::Json;

constexpr const char* kFileName = "settings.json";
constexpr const char* kTempName = ".settings.json.tmp";

std::string os_error(int err) {
  return base::errno_text(err) + " (os error " + std::to_string(err) + ")";
}

void warn(const std::string& text) {
  log(LogLevel::Warn, kSettingsLogTarget, text);
}

// Empty text counts as blank too, since nothing is found in it.
bool ascii_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

void clamp_unsigned(const std::string& path, std::string_view key, uint64_t& value, uint64_t low,
                    uint64_t high) {
  if (value >= low && value <= high) return;
  uint64_t bound = value < low ? low : high;
  warn(path + ": \"" + std::string(key) + "\" " + std::to_string(value) + " is out of " +
       std::to_string(low) + "\u2013" + std::to_string(high) + "; using " + std::to_string(bound));
  value = bound;
}

// The whole file; none when it does not exist.
base::Result<std::optional<std::string>> read_settings_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is the quiet case; any other failure to open is an error, which
    // load_settings turns into defaults that are not saved.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::fail(os_error(errno));
  }
  base::Fd file(fd);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return base::fail(os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

SettingsStamp stamp_of(const struct stat& st) {
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::string settings_path() {
  return base::join(desktop_dir(), kFileName);
}

std::string log_number(float value) {
  char buf[64];
  // to_chars writes no terminating zero; written.ptr marks the end of the digits.
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, written.ptr);
}

void clamp_setting(const std::string& path, std::string_view key, float& value,
                   SettingRange range) {
  const float low = range.low, high = range.high;
  if (value >= low && value <= high) return;
  float bound = value < low ? low : high;
  warn(path + ": \"" + std::string(key) + "\" " + log_number(value) + " is out of " +
       log_number(low) + "\u2013" + log_number(high) + "; using " + log_number(bound));
  value = bound;
}

Settings unusable_file_defaults(const std::string& path, std::string_view problem) {
  log(LogLevel::Error, kSettingsLogTarget,
      path + ": " + std::string(problem) +
          "; using the defaults and not saving over it until the app restarts");
  Settings s = default_settings();
  s.save_disabled = true;
  return s;
}

Settings settings_from_text(std::string_view text, const std::string& path) {
  if (!base::utf8_is_valid(text))
    return unusable_file_defaults(path, "stream did not contain valid UTF-8");
  // Tested before parsing, because blank text is no JSON value: it would end as an unusable file
  // and turn saving off.
  if (ascii_blank(text)) return default_settings();
  records::JsonReader reader(text);
  Json root;
  if (!records::read(reader, root) || !reader.finish())
    return unusable_file_defaults(path, reader.error_text());
  if (!root.is_object()) return unusable_file_defaults(path, "not a JSON object");

  // Each key alone first, so that one bad value costs only itself.
  Json usable = Json::object();
  for (auto& [key, value] : root.items()) {
    // deserialize_settings refuses a whole object for one bad value. With {"fontSize": "14",
    // "theme": "dracula"} the first key fails alone and is left out, while the theme is kept.
    Json single = Json::object();
    single[key] = value;
    auto read = deserialize_settings(single);
    if (!read) {
      warn(path + ": \"" + key + "\" is not usable (" + read.error().text() +
           "); using its default");
      continue;
    }
    usable[key] = value;
  }
  auto read = deserialize_settings(usable);
  if (!read) {
    warn(path + ": " + read.error().text() + "; using the defaults");
    return default_settings();
  }
  Settings s = std::move(*read);
  // A number of the right type but out of range moves to the nearest bound instead of its default:
  // a fontSize of 40 becomes 28, not 13.
  clamp_setting(path, "fontSize", s.font_size, kFontSizeRange);
  clamp_setting(path, "lineHeight", s.line_height, kLineHeightRange);
  clamp_unsigned(path, "scrollback", s.scrollback, 100, 100000);
  clamp_setting(path, "sidebarWidth", s.sidebar_width, {180, 480});
  clamp_setting(path, "sidebarFontSize", s.sidebar_font_size, kSidebarFontSizeRange);
  // The trimmed text is only tested, not stored: "   " gives the default font without a log line,
  // while " Hack " keeps its spaces.
  if (base::runes::trim(s.font_family).empty()) s.font_family = kDefaultFontFamily;
  return s;
}

SettingsStamp settings_stamp() {
  struct stat st {};
  if (::stat(settings_path().c_str(), &st) != 0) return {};
  return stamp_of(st);
}

Settings load_settings() {
  std::string path = settings_path();
  auto text = read_settings_file(path);
  if (!text) return unusable_file_defaults(path, text.error().text());
  if (!*text) return default_settings();
  return settings_from_text(**text, path);
}

LoadedSettings load_settings_stamped() {
  // Has to come before the load: a stamp taken afterwards could describe a newer file than the
  // text that was read.
  SettingsStamp stamp = settings_stamp();
  return {load_settings(), stamp};
}

base::Status save_settings_checked(const Settings& settings) {
  auto saved = save_settings_stamped(settings);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

base::Result<SettingsStamp> save_settings_stamped(const Settings& settings) {
  // A disabled save counts as success, so callers get a stamp and no error.
  if (settings.save_disabled) return settings_stamp();
  // The desktop folder is opened below <home> without following a link,
  // and the file is written and renamed inside that one open folder.
  std::string home = home_dir();
  if (auto made = base::make_dirs(home, 0700); !made) return std::unexpected(made.error());
  auto dir = base::open_dir_beneath(home, "desktop", /*create=*/true, 0700);
  if (!dir) return std::unexpected(dir.error());
  std::string text = settings_file_text(settings);
  // O_TRUNC reuses a temporary file left by an earlier failed save, and O_NOFOLLOW makes the open
  // fail when that name is a symbolic link.
  int fd =
      ::openat(dir->get(), kTempName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(std::string(kTempName) + ": " + os_error(errno));
  base::Fd tmp(fd);
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from the bytes already done.
  while (done < text.size()) {
    ssize_t n = ::write(tmp.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string(kTempName) + ": " + os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that the final name is not given to a file whose contents may
  // still be lost in a crash.
  if (::fsync(tmp.get()) != 0) return base::fail(std::string(kTempName) + ": " + os_error(errno));
  // The stamp of what was written, from the open file: a write from outside
  // after the rename still shows as another file.
  struct stat st {};
  if (::fstat(tmp.get(), &st) != 0)
    return base::fail(std::string(kTempName) + ": " + os_error(errno));
  // The rename swaps the file in one step, so a reader finds the old text or the new one. It keeps
  // inode, size and modification time, which is why the stamp taken before it still fits the file
  // under its final name. On failure the temporary file stays.
  if (::renameat(dir->get(), kTempName, dir->get(), kFileName) != 0)
    return base::fail(std::string(kFileName) + ": " + os_error(errno));
  return stamp_of(st);
}

void save_settings(const Settings& settings) {
  (void)save_settings_checked(settings);
}

}  // namespace desktop::core
