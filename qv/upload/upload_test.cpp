/*
 * Drives the upload service in memory: a scratch folder, a clock that stands still and stubbed
 * disk and pane callbacks stand around a Service that gets its own copy of the options. The first
 * tests call the free helpers and SaveSized directly; the later ones go through call, which builds
 * a request, runs ServeHTTP and hands back status, headers and body. Options have to be set before
 * the Service is built, but callbacks that capture locals by reference let a test change disk
 * space or pane state between requests. Many tests build on files left by their own earlier steps,
 * so the order within a test matters.
 */
#include "qv/upload/upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/upload/days.h"

namespace qv::upload {
namespace {

using base::testing::TempDir;
using namespace std::string_literals;

// The s suffix makes a std::string of the eight signature bytes, and the filler brings it to 108
// bytes, well under the small limits set further down. Bytes 1 to 3 spell PNG, which the range
// request relies on.
const std::string kPNG = "\x89PNG\r\n\x1a\n"s + std::string(100, 'p');
const std::string kJPEG = "\xff\xd8\xff\xe0"s + std::string(100, 'j');

// Builds the opening ftyp box of an MP4 file. Its size field 0x18 is 24: size 4, ftyp 4, brand 4,
// version 4 and isomavc1 8, so a brand must have four characters. The s suffix keeps the NUL
// bytes, and ftyp is a literal of its own because \x18 would otherwise take the f as a further hex
// digit.
std::string mp4(std::string_view brand) {
  std::string b = "\0\0\0\x18"s + "ftyp" + std::string(brand) + "\0\0\0\0"s + "isomavc1";
  return b + std::string(100, 'v');
}

// Reads the fields as local time, so the day folders and the time in generated names match them in
// every time zone. The tm struct counts years from 1900 and months from 0.
Clock::time_point at(int y, int m, int d, int hh = 12, int mm = 0, int ss = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // With -1, mktime works out for itself whether daylight saving applies; a fixed 0 could shift
  // the hour in summer.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

// The clock callback captures this, so the fixture must outlive each Service built from its
// options and must not be copied. The uploads folder is only named here, not created, which lets
// tests check that a refusal leaves no folder behind.
struct Fixture {
  TempDir tmp;
  Clock::time_point now = at(2026, 3, 14, 9, 26, 53);
  Options o;
  Fixture() {
    o.Dir = tmp / "uploads";
    o.Settings = tmp / "uploads.json";
    o.Now = [this] { return now; };
  }
};

// The bytes outrank the name: a PNG called .jpg stays a PNG, and an isom brand called .mov is
// video/mp4. The extension matters where the bytes leave a choice, as among text types, or for a
// bare moov box, taken as .mov but refused as .bin.
TEST(Allowed, Kinds) {
  struct Case {
    std::string head, ext, declared;
    std::optional<std::string> type;
  } cases[] = {
      {kPNG, ".jpg", "", "image/png"},
      {kJPEG, ".jpeg", "", "image/jpeg"},
      {"%PDF-1.7\n", ".pdf", "", "application/pdf"},
      {"# notes\n", "", "text/markdown; charset=utf-8", "text/markdown"},
      {"# notes\n", ".xyz", "application/octet-stream", "text/plain"},
      {"a,b\n", ".csv", "", "text/csv"},
      {"<html><body>x</body></html>", ".html", "", "text/html"},
      {"bad \xff\xfe utf8 text", ".txt", "", std::nullopt},
      {mp4("isom"), ".mov", "", "video/mp4"},
      {mp4("qt  "), ".mp4", "", "video/quicktime"},
      {mp4("M4A "), ".m4a", "", std::nullopt},
      {"\0\0\0\x08moovxxxxxxxx"s, ".mov", "", "video/quicktime"},
      {"\0\0\0\x08moovxxxxxxxx"s, ".bin", "", std::nullopt},
      {"\x1a\x45\xdf\xa3...webm...."s, ".webm", "", "video/webm"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       ".heif", "", "image/heif"},
      {"\x01\x02\x03\x04", ".bin", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Allowed(c.head, c.ext, c.declared), c.type) << c.ext;
  // A character cut by the 512-byte head is still text.
  std::string head = std::string(511, 'a') + "\xc3";
  // 0xC3 opens a two-byte character and is byte 512 here, so its second half would fall just past
  // the head. A strict UTF-8 check of the head alone would refuse the file.
  EXPECT_EQ(Allowed(head, ".txt", ""), "text/plain");
}

// Runs of other characters shrink to one dash, dots and dashes at the ends go, letters beyond
// ASCII stay, and 100 letters are cut to 80.
TEST(SafeName, Forms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"My Photo (1)", "My-Photo-1"},
      {"evil", "evil"},
      {"...", ""},
      {"  !!", ""},
      {"résumé", "résumé"},
      {"a--b", "a-b"},
      {"-.x.-", "x"},
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.in), c.out) << c.in;
}

// The cases run in order against one folder: the three a.png uploads become a.png, a-2.png and
// a-3.png only because the earlier ones are still there. The extension follows the detected type,
// and a name with nothing usable left becomes upload- plus the clock's 09:26:53.
TEST(SaveSized, StoredNamesAndRefusals) {
  Fixture f;
  Service s(f.o);
  // Hands the same declared size to the body and to SaveSized; -1 stands for a request that gave
  // none.
  auto save = [&](std::string name, std::string bytes, std::string type = "",
                  int64_t declared = -1) {
    api::StringBody body(bytes, declared);
    return s.SaveSized(name, type, declared, body);
  };
  std::string day = f.o.Dir + "/2026-03-14/";
  struct Case {
    std::string name, bytes, type;
    std::string stored;  // the file name, or the error
    int status;
  } cases[] = {
      {"photo.jpg", kPNG, "", "photo.png", 200},
      {"IMG.JPEG", kJPEG, "", "IMG.jpeg", 200},
      {"notes", "# hi\n", "text/markdown; charset=utf-8", "notes.md", 200},
      {"notes.xyz", "hello\n", "application/octet-stream", "notes.txt", 200},
      {"clip.mov", mp4("isom"), "", "clip.mp4", 200},
      {"../../x/evil.txt", "e\n", "", "evil.txt", 200},
      {"...", "d\n", "", "upload-092653.txt", 200},
      {"", kPNG, "", "upload-092653.png", 200},
      {"My Photo (1).png", kPNG, "", "My-Photo-1.png", 200},
      {"a.png", kPNG, "", "a.png", 200},
      {"a.png", kPNG, "", "a-2.png", 200},
      {"a.png", kPNG, "", "a-3.png", 200},
      {"e.txt", "", "", "empty file", 400},
      {"x.bin", "\x01\x02\x03", "", "unsupported type", 415},
  };
  for (const auto& c : cases) {
    auto [r, err] = save(c.name, c.bytes, c.type);
    if (c.status == 200) {
      // The message after << is evaluated only when the assertion fails, so err is read only when
      // it holds an error.
      ASSERT_FALSE(err) << c.name << ": " << err->error.text();
      EXPECT_EQ(r.name, c.stored) << c.name;
      EXPECT_EQ(r.path, day + c.stored);
      // The whole body must arrive, including the first bytes already read to decide the type.
      EXPECT_EQ(r.size, static_cast<int64_t>(c.bytes.size()));
      struct stat st;
      ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
      // The mask drops the file type bits, leaving the permissions: owner only, as for the day
      // folder's 0700 below.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->status, c.status) << c.name;
      EXPECT_EQ(err->error.text(), c.stored);
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(day.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SaveSized, LimitsAndTheDiskFloor) {
  Fixture f;
  f.o.Max = 1000;
  f.o.MaxVideo = 5000;
  // Captured by reference in the Space callback, so each assignment below changes what the Service
  // measures next.
  uint64_t freeBytes = 0;
  int measured = 0;
  f.o.Space = [&](const std::string&) -> base::Result<DiskSpace> {
    measured++;
    return DiskSpace{freeBytes, uint64_t{1} << 40};
  };
  // A floor of 1 MiB, 1048576 bytes, in place of the 2 GiB that 0 would select.
  f.o.Floor = 1 << 20;
  Service s(f.o);
  auto save = [&](std::string bytes, int64_t declared) {
    api::StringBody body(bytes, declared);
    return s.SaveSized("x.png", "", declared, body);
  };
  // A declared size over the limit: nothing written.
  freeBytes = 100 << 20;
  auto [r1, e1] = save(kPNG, 2000);
  ASSERT_TRUE(e1);
  // The body really holds 108 bytes, so only the declared 2000 against the limit of 1000 can cause
  // this refusal.
  EXPECT_EQ(e1->status, 413);
  EXPECT_EQ(e1->tooLargeMax, 1000);
  EXPECT_FALSE(base::exists(f.o.Dir));
  // No declared size, past the limit while streaming: the partial file goes.
  auto [r2, e2] = save(kPNG + std::string(2000, 'x'), -1);
  ASSERT_TRUE(e2);
  // Here 2108 bytes come in with no size declared, so the limit can only be noticed while reading;
  // the status is the same 413.
  EXPECT_EQ(e2->status, 413);
  EXPECT_TRUE(s.List("2026-03-14")->entries.empty());
  // Below the floor once the upload is counted.
  freeBytes = (1 << 20) + 50;
  auto [r3, e3] = save(kPNG, 200);
  ASSERT_TRUE(e3);
  // 1048626 free less the declared 200 leaves 1048426, which is 150 below the floor. The free
  // space alone would still have passed.
  EXPECT_EQ(e3->status, 507);
  // The error reports the space as measured, before the upload is taken off.
  EXPECT_EQ(e3->diskFree, (1 << 20) + 50);
  // A disk that measures 0 free counts as unmeasured.
  freeBytes = 0;
  auto [r4, e4] = save(kPNG, 200);
  EXPECT_FALSE(e4);
  // A video gets the video limit.
  freeBytes = 100 << 20;
  // 3124 bytes in all: over the general limit of 1000, under the video limit of 5000. The save
  // passes only if the type is known before the limit is chosen.
  api::StringBody video(mp4("isom") + std::string(3000, 'v'), -1);
  auto [r5, e5] = s.SaveSized("v.mp4", "", -1, video);
  EXPECT_FALSE(e5) << e5->error.text();
  EXPECT_EQ(r5.type, "video/mp4");
}

TEST(Keep, LoadSaveAndPrune) {
  Fixture f;
  // No settings file exists yet, and that reads as 0, keep everything.
  EXPECT_EQ(LoadKeep(f.o.Settings), 0);
  EXPECT_EQ(SaveKeep(f.o.Settings, -1).error().text(), kKeepRange);
  EXPECT_EQ(SaveKeep(f.o.Settings, 3651).error().text(), kKeepRange);
  ASSERT_TRUE(SaveKeep(f.o.Settings, 7));
  EXPECT_EQ(LoadKeep(f.o.Settings), 7);
  // Written around SaveKeep, which would refuse 5000. Reading it as 0 means a damaged setting
  // keeps uploads instead of deleting them.
  ASSERT_TRUE(base::write_file(f.o.Settings, R"({"keepDays": 5000})", 0600));
  EXPECT_EQ(LoadKeep(f.o.Settings), 0);

  for (auto d : {"2026-03-06", "2026-03-07", "2026-03-14", "notes"})
    ASSERT_TRUE(base::make_dirs(f.o.Dir + "/" + d, 0700));
  // Named like an old day but a plain file, so Prune must pass over it.
  ASSERT_TRUE(base::write_file(f.o.Dir + "/2026-01-01", "a loose file", 0600));
  auto removed = Prune(f.o.Dir, f.now, 7);
  // Seven days before 14 March is 7 March, which is still kept; 6 March is the first day to go.
  // The result holds folder names, not full paths.
  EXPECT_EQ(removed, std::vector<std::string>{"2026-03-06"});
  EXPECT_TRUE(base::exists(f.o.Dir + "/2026-03-07"));
  EXPECT_TRUE(base::exists(f.o.Dir + "/notes"));
  EXPECT_TRUE(base::exists(f.o.Dir + "/2026-01-01"));

  // The upload path prunes at most once an hour.
  ASSERT_TRUE(SaveKeep(f.o.Settings, 1));
  Service s(f.o);
  api::StringBody one(kPNG, -1);
  ASSERT_FALSE(s.SaveSized("a.png", "", -1, one).second);
  // This Service has not pruned before, so its first save does. One keep day puts the cutoff at 13
  // March, and the folder of 7 March goes.
  EXPECT_FALSE(base::exists(f.o.Dir + "/2026-03-07"));
  ASSERT_TRUE(base::make_dirs(f.o.Dir + "/2026-03-01", 0700));
  api::StringBody two(kPNG, -1);
  ASSERT_FALSE(s.SaveSized("b.png", "", -1, two).second);
  // The fixture's clock has not moved since the first save, so this expired folder must survive
  // the second one.
  EXPECT_TRUE(base::exists(f.o.Dir + "/2026-03-01")) << "pruned twice within the hour";
}

TEST(Browse, TypesAndNames) {
  EXPECT_EQ(TypeOf("a.JPEG"), "image/jpeg");
  EXPECT_EQ(TypeOf("v.qt"), "video/quicktime");
  EXPECT_EQ(TypeOf("x.bin"), "application/octet-stream");
  // HTML is shown as plain text, so a browser displays the source of an uploaded page instead of
  // running it.
  EXPECT_EQ(inlineType("text/html"), "text/plain; charset=utf-8");
  EXPECT_EQ(inlineType("video/mp4"), "video/mp4");
  EXPECT_EQ(inlineType("application/octet-stream"), "");
  // The plain filename gets one underscore for each character beyond ASCII, not for each byte; the
  // filename* form carries the UTF-8 bytes percent-encoded, é as %C3%A9.
  EXPECT_EQ(disposition("attachment", "résumé.pdf"),
            "attachment; filename=\"r_sum_.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf");
}

// Keeps the body both parsed and raw, since the file route answers with bytes that need not be
// JSON.
struct Answer {
  int status;
  nlohmann::json body;
  api::Headers headers;
  std::string raw;
};

// Fails the test if the Service does not claim the path, so it suits only paths that belong to the
// uploads. The query is decoded on the way in: a pane of %3 has to be written %253.
Answer call(Service& s, std::string method, std::string path, std::string query = "",
            std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
  api::Request r;
  r.method = method;
  r.path = path;
  r.query = api::Query::Parse(query);
  r.body = body;
  for (auto& [k, v] : headers) r.headers.set(k, v);
  api::BufferedWriter w;
  EXPECT_TRUE(s.ServeHTTP(w, r)) << path;
  // The false makes a body that is not JSON a discarded value instead of an exception.
  return {w.status(), nlohmann::json::parse(w.body(), nullptr, false), w.headers(), w.body()};
}

TEST(Browse, ListingServingAndRemoval) {
  Fixture f;
  Service s(f.o);
  // Before the first upload the root lists as empty with 200, while a named day that does not
  // exist is a 404.
  auto empty = call(s, "GET", "/api/uploads");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body["entries"].size(), 0u);
  EXPECT_EQ(empty.body["usage"]["bytes"], 0);
  EXPECT_EQ(call(s, "GET", "/api/uploads", "dir=2026-01-01").status, 404);

  // Writes files past the Service to choose names and modification times freely. It returns
  // nothing because the ASSERT macros need a void function.
  auto put = [&](std::string rel, std::string bytes, time_t mtime) {
    ASSERT_TRUE(base::make_dirs(base::dirname(f.o.Dir + "/" + rel), 0700));
    ASSERT_TRUE(base::write_file(f.o.Dir + "/" + rel, bytes, 0600));
    utimbuf t{mtime, mtime};
    ::utime((f.o.Dir + "/" + rel).c_str(), &t);
  };
  put("2026-03-13/old.png", kPNG, 1000);
  put("2026-03-14/b.txt", "b", 2000);
  put("2026-03-14/a.txt", "a", 2000);
  put("2026-03-14/new.html", "<html>", 3000);
  put("2026-03-14/.hidden", "h", 4000);
  put("loose.txt", "l", 500);

  auto root = call(s, "GET", "/api/uploads");
  std::vector<std::string> names;
  for (auto& e : root.body["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"2026-03-14", "2026-03-13", "loose.txt"}));
  // Four files were put in this day; the hidden one is not counted.
  EXPECT_EQ(root.body["entries"][0]["items"], 3);
  auto day = call(s, "GET", "/api/uploads", "dir=2026-03-14/");
  names.clear();
  for (auto& e : day.body["entries"]) names.push_back(e["name"]);
  // Newest first, and equal times fall back to the name, so a.txt comes before b.txt. The hidden
  // file has the latest time and would lead if it were listed.
  EXPECT_EQ(names, (std::vector<std::string>{"new.html", "a.txt", "b.txt"}));
  EXPECT_EQ(day.body["dir"], "2026-03-14");

  // Malformed paths get 400 on both routes, unlike well-formed ones that match nothing, which get
  // 404. Escaping brings the backslashes and slashes through the query unchanged.
  for (std::string bad : {"../x", ".trash", "/abs", "C:\\x", "a\\b", "a//b"}) {
    EXPECT_EQ(call(s, "GET", "/api/uploads", "dir=" + api::QueryEscape(bad)).status, 400) << bad;
    EXPECT_EQ(call(s, "GET", "/api/uploads/file", "path=" + api::QueryEscape(bad)).status, 400)
        << bad;
  }
  // The kind must fit the route: a file cannot be listed, and a folder cannot be fetched.
  EXPECT_EQ(call(s, "GET", "/api/uploads", "dir=loose.txt").status, 404);
  EXPECT_EQ(call(s, "GET", "/api/uploads/file", "path=2026-03-14").status, 404);

  auto html = call(s, "GET", "/api/uploads/file", "path=2026-03-14/new.html&inline=1");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(html.headers.get("content-security-policy"), "sandbox");
  EXPECT_EQ(html.headers.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(html.headers.get("cache-control"), "no-store");
  EXPECT_TRUE(html.headers.get("content-disposition").starts_with("inline;"));
  EXPECT_EQ(html.raw, "<html>");
  auto png = call(s, "GET", "/api/uploads/file", "path=2026-03-13/old.png&inline=1");
  EXPECT_EQ(png.headers.get("content-type"), "image/png");
  auto att = call(s, "GET", "/api/uploads/file", "path=2026-03-13/old.png");
  // Without inline=1 even a picture goes out as a generic download.
  EXPECT_EQ(att.headers.get("content-type"), "application/octet-stream");
  EXPECT_TRUE(att.headers.get("content-disposition").starts_with("attachment;"));
  auto range =
      call(s, "GET", "/api/uploads/file", "path=2026-03-13/old.png", "", {{"range", "bytes=1-3"}});
  EXPECT_EQ(range.status, 206);
  // Offsets count from 0 and both ends are included, so 1-3 skips the 0x89 byte and gives three
  // bytes.
  EXPECT_EQ(range.raw, "PNG");
  EXPECT_EQ(range.headers.get("content-range"), "bytes 1-3/" + std::to_string(kPNG.size()));

  EXPECT_EQ(call(s, "DELETE", "/api/uploads/file", "path=/").body["error"],
            "the uploads folder itself is not removed");
  EXPECT_EQ(call(s, "DELETE", "/api/uploads/file", "path=").status, 400);
  // Removing a day folder takes everything in it, the hidden file too.
  auto gone = call(s, "DELETE", "/api/uploads/file", "path=2026-03-14");
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(base::exists(f.o.Dir + "/2026-03-14"));
  EXPECT_EQ(call(s, "POST", "/api/uploads").status, 405);
  EXPECT_EQ(call(s, "PUT", "/api/uploads/file", "path=loose.txt").status, 405);
}

TEST(Browse, KeepDays) {
  Fixture f;
  ASSERT_TRUE(base::make_dirs(f.o.Dir + "/2026-03-01", 0700));
  ASSERT_TRUE(base::make_dirs(f.o.Dir + "/2026-03-10", 0700));
  Service s(f.o);
  // A missing, null or fractional value is a bad request and is not read as 0, which would mean
  // keep everything. Whole numbers out of range get the message with the limits.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{}", 400, "bad request"},
      {R"({"keepDays":null})", 400, "bad request"},
      {R"({"keepDays":1.5})", 400, "bad request"},
      {R"({"keepDays":4000})", 400, std::string(kKeepRange)},
      {R"({"keepDays":-1})", 400, std::string(kKeepRange)},
  };
  for (const auto& c : cases) {
    auto a = call(s, "PUT", "/api/uploads/keep", "", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body["error"], c.error) << c.body;
  }
  auto a = call(s, "PUT", "/api/uploads/keep", "", R"({"keepDays":7})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["keepDays"], 7);
  // The key is there although the fixture sets no disk measure.
  EXPECT_TRUE(a.body["usage"].contains("diskFree"));
  // With 7 days the cutoff is 7 March: the folder of 1 March goes at once, and that of 10 March
  // stays.
  EXPECT_FALSE(base::exists(f.o.Dir + "/2026-03-01")) << "pruned before the answer";
  EXPECT_TRUE(base::exists(f.o.Dir + "/2026-03-10"));
  EXPECT_EQ(call(s, "GET", "/api/uploads/keep").body["keepDays"], 7);
  EXPECT_EQ(call(s, "DELETE", "/api/uploads/keep").status, 405);

  // Without a settings file the fixed Days value answers, and a change is refused because there is
  // nowhere to store it.
  Options none = f.o;
  none.Settings = "";
  none.Days = 3;
  Service without(none);
  EXPECT_EQ(call(without, "GET", "/api/uploads/keep").body["keepDays"], 3);
  EXPECT_EQ(call(without, "PUT", "/api/uploads/keep", "", R"({"keepDays":1})").body["error"],
            "this qv keeps no settings");
}

TEST(Paste, RoutesAndChecks) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> pasted;
  bool prompt = false;
  bool failPaste = false;
  // Records what would be typed, or fails on demand through failPaste. It has to be set before the
  // Service copies the options.
  f.o.Paste = [&](const base::Context&, const std::string& pane,
                  const std::string& text) -> base::Status {
    if (failPaste) return base::fail("no such pane");
    pasted.push_back({pane, text});
    return {};
  };
  f.o.PromptOpen = [&](const std::string&) { return prompt; };
  Service s(f.o);
  auto up = [&](std::string query, std::string body) {
    return call(s, "POST", "/api/upload", query, body);
  };
  EXPECT_EQ(up("paste=true", kPNG).body["error"], "paste needs a pane");
  // Decodes to %a, which is refused; the panes accepted below have digits after the percent sign.
  EXPECT_EQ(up("pane=%25a", kPNG).body["error"], "bad pane");
  prompt = true;
  auto busy = up("pane=work:%2512&paste=1&name=x.png", kPNG);
  EXPECT_EQ(busy.status, 409);
  // The open prompt is checked before anything is saved, so a retry does not leave a second copy.
  EXPECT_FALSE(base::exists(f.o.Dir)) << "a refused paste stores nothing";
  prompt = false;
  auto ok = up("pane=work:%2512&paste=1&name=x.png", kPNG);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["pasted"], true);
  ASSERT_EQ(pasted.size(), 1u);
  // The typed text is the path and a space, with no newline, so nothing is submitted and typing
  // can go on after it.
  EXPECT_EQ(pasted[0].second, ok.body["path"].get<std::string>() + " ");
  failPaste = true;
  auto late = up("pane=%253&paste=1&name=y.png", kPNG);
  // The file is already stored when the paste fails, so the upload still succeeds and the failure
  // is reported beside it.
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body["pasted"], false);
  EXPECT_EQ(late.body["pasteError"], "no such pane");
  failPaste = false;

  std::string path = ok.body["path"];
  auto again = call(s, "POST", "/api/upload/paste", "",
                    nlohmann::json({{"pane", "%3"}, {"path", path}}).dump());
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, nlohmann::json({{"ok", true}, {"pasted", true}}));
  // A file that is not there, a folder, and a path through .. that would lead to the real x.png:
  // all are refused, the last for its form.
  for (std::string bad :
       {f.o.Dir + "/x.png", f.o.Dir + "/2026-03-14", f.o.Dir + "/2026-03-14/../2026-03-14/x.png"}) {
    auto a = call(s, "POST", "/api/upload/paste", "",
                  nlohmann::json({{"pane", "%3"}, {"path", bad}}).dump());
    EXPECT_EQ(a.status, 404) << bad;
  }
  EXPECT_EQ(call(s, "POST", "/api/upload/paste", "", "{").body["error"], "bad request");
  Options noPaste = f.o;
  noPaste.Paste = nullptr;
  Service cannot(noPaste);
  EXPECT_EQ(call(cannot, "POST", "/api/upload", "pane=%253&paste=1", kPNG).body["error"],
            "this multiplexer cannot paste");
  EXPECT_EQ(call(s, "GET", "/api/upload").status, 405);
  auto info = s.Info();
  // The fixture leaves the limits at 0, so the defaults show: 20 × 1048576, 500 × 1048576 and 2 ×
  // 1073741824 bytes.
  EXPECT_EQ(info["max"], 20971520);
  EXPECT_EQ(info["maxVideo"], 524288000);
  EXPECT_EQ(info["floor"], 2147483648LL);
  EXPECT_EQ(info["paste"], true);
}

// A method an uploads path does not take is refused; a path that is not the
// uploads' is left to the share's next routes.
TEST(Routes, OtherMethodsAreRefusedAndOtherPathsLeft) {
  Fixture f;
  Service s(f.o);
  struct Case {
    std::string method, path;
    bool handled;
  };
  // HEAD is not taken as GET, and a path must match in full: a trailing slash or one extra letter
  // makes it someone else's.
  const Case cases[] = {
      {"GET", "/api/upload/paste", true},    {"HEAD", "/api/uploads", true},
      {"POST", "/api/uploads/keep", true},   {"GET", "/api/uploads/other", false},
      {"GET", "/api/uploadsx", false},       {"POST", "/api/upload/", false},
      {"POST", "/api/upload/pastex", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    api::Request r;
    r.method = c.method;
    r.path = c.path;
    api::BufferedWriter w;
    ASSERT_EQ(s.ServeHTTP(w, r), c.handled);
    if (!c.handled) {
      // Nothing may be written for a path left alone, or the next route could not give its own
      // answer.
      EXPECT_FALSE(w.wrote_header());
      continue;
    }
    EXPECT_EQ(w.status(), 405);
    EXPECT_EQ(nlohmann::json::parse(w.body(), nullptr, false),
              nlohmann::json({{"error", "method not allowed"}}));
    EXPECT_EQ(w.headers().get("cache-control"), "no-store");
  }
}

}  // namespace
}  // namespace qv::upload

namespace qv::upload {
namespace {

// The keep days follow every change of the settings file at once, whether
// saved through a rename, written over in place with the same size, or gone.
TEST(ForHome, KeepDaysFollowTheFile) {
  base::testing::TempDir home;
  // One Service lives through all the steps, so a remembered value that outlasts a change of the
  // file would show up.
  Service s(ForHome(home.path()));
  const std::string file = KeepFile(home.path());
  // Each step starts from the file the last one left. The two in-place writes are both 14 bytes
  // long, so the size cannot reveal the change from 9 to 8.
  struct Step {
    const char* what;
    std::function<bool()> apply;
    int want;
  } steps[] = {
      {"saved", [&] { return SaveKeep(file, 30).has_value(); }, 30},
      {"saved again", [&] { return SaveKeep(file, 7).has_value(); }, 7},
      {"written in place, same size",
       [&] { return base::write_file(file, R"({"keepDays":9})", 0600).has_value(); }, 9},
      {"written in place again",
       [&] { return base::write_file(file, R"({"keepDays":8})", 0600).has_value(); }, 8},
      {"removed", [&] { return std::remove(file.c_str()) == 0; }, 0},
      {"saved after it was gone", [&] { return SaveKeep(file, 14).has_value(); }, 14},
  };
  for (auto& step : steps) {
    ASSERT_TRUE(step.apply()) << step.what;
    EXPECT_EQ(s.KeepDays(), step.want) << step.what;
    // The file has not changed since the first call, so a remembered value must give the same
    // answer as a fresh read.
    EXPECT_EQ(s.KeepDays(), step.want) << step.what << ", asked twice";
  }
}

TEST(ForHome, TheCommandLinesView) {
  base::testing::TempDir home;
  ASSERT_TRUE(SaveKeep(KeepFile(home.path()), 30));
  Service s(ForHome(home.path()));
  EXPECT_EQ(s.KeepDays(), 30);
  EXPECT_EQ(s.options().Dir, home / "uploads");
  ASSERT_TRUE(base::make_dirs(home / "uploads/2026-03-14", 0700));
  ASSERT_TRUE(base::write_file(home / "uploads/2026-03-14/a.txt", "abc", 0600));
  Usage u = s.GetUsage();
  EXPECT_EQ(u.bytes, 3);
  EXPECT_EQ(u.files, 1);
  // ForHome measures the real disk, so only a total above zero can be expected.
  EXPECT_GT(u.diskTotal, 0u) << "the disk is measured";
  // The 2 is widened before the shift, since 2 << 30 does not fit a 32-bit int.
  EXPECT_EQ(u.floor, int64_t{2} << 30);
}

}  // namespace
}  // namespace qv::upload
