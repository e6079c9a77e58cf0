// Avatars from the stand-in code host, with the week-long disk cache, and
// the account picture bounded while it streams.
#include "desktop/core/account/avatars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"
#include "tests/fakes/fake_http.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using qvtest::Answer;
using testing::QueueThread;
using testing::run_task;

// The eight bytes of the PNG signature, which is all that the avatar check needs to see. The
// length is passed explicitly.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

// Sizes below 8 would cut the signature short and the result would no longer pass as a picture.
std::string png_of(size_t size) {
  std::string s = kPng;
  s.resize(size, 'p');
  return s;
}

// Sets a file's change time `days` ago (negative: ahead).
void age_file(const std::string& path, int days) {
  auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  timespec t{std::chrono::system_clock::to_time_t(when), 0};
  timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The order of the members matters: the two environment overrides are built from the folder and
// the server's address, so root and host must come before them.
struct Avatars : ::testing::Test {
  TempDir root;
  // Any path without a script answers 404, so an unexpected request cannot look like a success.
  qvtest::FakeHttpServer host{[](const qvtest::Recorded&) { return Answer::empty(404); }};
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv code_host{"QUORVEL_CODE_HOST", host.address()};
  QueueThread ui;

  // The path is spelled out instead of asked from the code, which pins where the cache lives and
  // that its names are lower case.
  std::string cache(const std::string& lower) {
    return root / ("home/desktop/avatars/" + lower + ".img");
  }
  void put_cache(const std::string& lower, const std::string& bytes, int days) {
    ASSERT_TRUE(base::make_dirs(root / "home/desktop/avatars", 0700));
    ASSERT_TRUE(base::write_file(cache(lower), bytes, 0600));
    // Must follow the write, which sets the file's time to now.
    age_file(cache(lower), days);
  }
  AvatarFetch fetch(const std::string& login) {
    return run_task(ui, [login] { return fetch_avatar_task(login); });
  }
};

TEST_F(Avatars, AWeekOnDiskThenFromTheCodeHostAndTheOldCopyWhenItFails) {
  struct Case {
    const char* name;
    int days;  // the cached copy's age; none when 1000
    std::vector<Answer> answers;
    bool asked;
    std::string bytes;  // "" for an error
    std::string error;
  } cases[] = {
      {"six days old", 6, {}, false, png_of(20), ""},
      {"dated ahead", -3, {}, false, png_of(20), ""},
      {"eight days old, fresh copy", 8, {Answer{200, png_of(30), {}}}, true, png_of(30), ""},
      {"eight days old, host fails", 8, {Answer::empty(404)}, true, png_of(20), ""},
      {"none, host fails", 1000, {Answer::empty(404)}, true, "", "404 Not Found"},
      {"none, a page", 1000, {Answer{200, "<html></html>", {}}}, true, "", "not a picture"},
      {"none, exactly the limit",
       1000,
       {Answer{200, png_of(kAvatarLimit), {}}},
       true,
       png_of(kAvatarLimit),
       ""},
      {"none, a byte past it",
       1000,
       {Answer{200, png_of(kAvatarLimit + 1), {}}},
       true,
       "",
       "not a picture"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_all(root / "home/desktop/avatars");
    // The cached copy has 20 bytes and the host's new one 30, so the result tells which of the two
    // was used.
    if (c.days != 1000) put_cache("ada", png_of(20), c.days);
    host.clear_scripts();
    host.clear_requests();
    if (!c.answers.empty()) host.script("GET", "/Ada.png", c.answers);
    // Asking for "Ada" while the copy is named "ada" shows that the cache name is lowered but the
    // request and the returned login keep their spelling.
    auto got = fetch("Ada");
    EXPECT_EQ(got.login, "Ada");
    auto asked = host.requests("GET", "/Ada.png");
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked && !asked.empty()) {
      EXPECT_EQ(asked[0].query, "size=64");
    }
    if (c.bytes.empty()) {
      ASSERT_FALSE(got.bytes);
      EXPECT_EQ(got.bytes.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.bytes) << got.bytes.error().text();
    EXPECT_EQ(got.bytes->size(), c.bytes.size());
    EXPECT_EQ(*got.bytes, c.bytes);
    // A fresh copy from the host is what the cache holds now, private.
    EXPECT_EQ(base::read_file(cache("ada")).value_or(""), c.bytes);
  }
}

TEST_F(Avatars, ANameThatIsNoLoginReachesNoFileAndNoHost) {
  // The first two contain a slash and could lead out of the cache folder; the empty name and the
  // leading dash are no logins either.
  for (const char* login : {"../etc", "a/b", "", "-x"}) {
    SCOPED_TRACE(login);
    auto got = fetch(login);
    EXPECT_FALSE(got.bytes);
  }
  EXPECT_TRUE(host.requests().empty());
  // Not even the folder exists, so the refusal came before anything was created.
  EXPECT_FALSE(base::exists(root / "home/desktop/avatars"));
}

TEST_F(Avatars, TheAccountPictureStopsPastTwoMebibytes) {
  // The limit itself, 2097152 bytes, passes and one more fails. The HTML page comes back as it is,
  // since this fetch does not look at the type, and a failed status is reported without the reason
  // phrase that avatars carry.
  struct Case {
    const char* name;
    Answer answer;
    std::string error;  // "" for the bytes
  } cases[] = {
      {"at the limit", Answer{200, png_of(kAccountPictureLimit), {}}, ""},
      {"a byte past it", Answer{200, png_of(kAccountPictureLimit + 1), {}},
       "larger than 2097152 bytes"},
      {"a page", Answer{200, "<html></html>", {}}, ""},
      {"refused", Answer::empty(500), "HTTP 500"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_scripts();
    host.script("GET", "/me.png", {c.answer});
    std::string address = host.address() + "/me.png";
    auto got = run_task(ui, [address] { return account_picture_task(address); });
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.answer.body);
  }
}

}  // namespace
}  // namespace desktop::core
