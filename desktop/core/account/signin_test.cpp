// The device sign-in against the fake identity provider, by every answer
// the provider may give (the waits recorded, not slept), the saved
// sign-in's form, its save waiting for a lock another program holds, and
// the sign-out with our own qv and with none.
#include "desktop/core/account/signin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/lock_file.h"
#include "desktop/core/account/signin_testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;
using testing::run_task;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the poll waits; the waits are recorded.
struct FakePace {
  // The time and the list sit behind shared pointers, so the closures from pace() and the test's
  // own object see one clock and one list: the test can read `*p.waits` once the poll has ended.
  std::shared_ptr<Clock::time_point> t = std::make_shared<Clock::time_point>(Clock::now());
  std::shared_ptr<std::vector<int64_t>> waits =
      std::make_shared<std::vector<int64_t>>();  // seconds
  PollPace pace() const {
    return {[t = t] { return *t; },
            [t = t, waits = waits](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
              waits->push_back(d.count() / 1000);
              *t += d;
              co_return;
            }};
  }
};

// Gives 0 when the file cannot be looked at, which equals none of the expected modes, so a missing
// file fails the check.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class DeviceSignIn : public testing::SignedInTest {
 protected:
  base::Result<records::DeviceStart> start() {
    return run_task(ui, [] { return start_device_sign_in(); });
  }
  base::Result<records::AuthRecord> poll(records::DeviceStart d, const FakePace& p) {
    return run_task(ui, [d, pace = p.pace()] { return poll_device_sign_in(d, pace); });
  }
};

TEST_F(DeviceSignIn, StartByWhatTheProviderAnswers) {
  const std::string device = idp.path("device");
  // Has no `interval`, yet the 201 case expects a start from it: the field may be absent.
  const nlohmann::json good = {{"device_code", "d"},
                               {"user_code", "U"},
                               {"verification_uri", "v"},
                               {"expires_in", 5},
                               {"message", "m"}};
  // The column in "no expires_in" is the length of that body written without spaces: the brace and
  // the device code take 19 characters, the user code 16 and the rest 23, 58 in all, so the error
  // points at the closing brace.
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // none: the fake's own
    const char* error;            // "" for a start
  } cases[] = {
      {"the fake's", {}, ""},
      {"201", {Answer::json(201, good)}, ""},
      {"400", {Answer::json(400, good)}, "could not start sign-in: HTTP 400"},
      {"no expires_in",
       {Answer::json(200, {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "v"}})},
       "error decoding response body: missing field `expires_in` at line 1 column 58"},
      {"trailing text",
       {Answer{200, good.dump() + " x", {}}},
       "error decoding response body: trailing characters"},
      {"unreachable", {Answer::dropped()}, "could not start sign-in: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An answer left unused by one case would be given to the next, and an old request would spoil
    // the count of one below.
    idp.http().clear_scripts();
    idp.http().clear_requests();
    if (!c.answers.empty()) idp.http().script("POST", device, c.answers);
    auto got = start();
    auto sent = idp.http().requests("POST", device);
    // One request even when the connection is dropped: the start does not try again, unlike the
    // poll, which goes on after a lost answer.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "client_id=qv-cli&scope=openid+email+profile+offline_access");
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    if (!*c.error) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_FALSE(got->device_code.empty());
      continue;
    }
    ASSERT_FALSE(got);
    // Only the beginning is compared, because an error that carries a cause goes on with its text,
    // as "unreachable" does after the colon.
    EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
  }
  // The issuer as given: a trailing "/" doubles the slash; plain http goes
  // only to this machine.
  {
    base::testing::ScopedEnv slash("QUORVEL_ISSUER", idp.issuer() + "/");
    idp.http().clear_requests();
    (void)start();
    ASSERT_EQ(idp.http().requests().size(), 1u);
    EXPECT_EQ(idp.http().requests()[0].path, "/realms/test//protocol/openid-connect/auth/device");
  }
  base::testing::ScopedEnv plain("QUORVEL_ISSUER", "http://auth.quorvel.example/realms/q");
  idp.http().clear_requests();
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().text().starts_with("could not start sign-in: http://auth.quorvel.example"));
  EXPECT_TRUE(idp.http().requests().empty());
}

TEST_F(DeviceSignIn, PollByWhatTheProviderAnswers) {
  const std::string token = idp.path("token");
  // As seconds this is far past what a steady clock counting nanoseconds in 64 bits can hold
  // (about 292 years), so adding it uncapped to a time would overflow.
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    uint64_t expires_in, interval;
    std::vector<Answer> answers;  // of the token endpoint, then the fake's own
    const char* error;            // "" for a sign-in
    // One wait comes before each request, the first included, so two pending answers and the
    // tokens make three. "slow down twice" goes 1, 1 + 5 = 6, 6 + 5 = 11; from 58 the sum 63 is
    // cut to 60; an interval of 0 waits 1 s, and three of those use up a lifetime of 3 s.
    std::vector<int64_t> waits;
  } cases[] = {
      {"pending twice",
       600,
       1,
       {Answer::json(400, {{"error", "authorization_pending"}}),
        Answer::json(400, {{"error", "authorization_pending"}})},
       "",
       {1, 1, 1}},
      {"slow down twice",
       600,
       1,
       {Answer::json(400, {{"error", "slow_down"}}), Answer::json(400, {{"error", "slow_down"}})},
       "",
       {1, 6, 11}},
      {"refused",
       600,
       1,
       {Answer::json(400, {{"error", "access_denied"}})},
       "sign-in was refused",
       {1}},
      {"expired",
       600,
       1,
       {Answer::json(400, {{"error", "expired_token"}})},
       "the code expired",
       {1}},
      {"another code",
       600,
       1,
       {Answer::json(400, {{"error", "invalid_scope"}})},
       "invalid_scope",
       {1}},
      {"no code",
       600,
       1,
       {Answer::json(502, {{"detail", "gateway"}})},
       "sign-in failed: HTTP 502",
       {1}},
      {"not JSON", 600, 1, {Answer{503, "<html>", {}}}, "sign-in failed: HTTP 503", {1}},
      {"lost network", 600, 1, {Answer::dropped(), Answer::dropped()}, "", {1, 1, 1}},
      {"no access token",
       600,
       1,
       {Answer::json(200, {{"refresh_token", "r"}})},
       "sign-in failed: the answer held no access token",
       {1}},
      {"no time", 0, 1, {}, "the code expired", {}},
      {"interval 0, pending until expired",
       3,
       0,
       {Answer::json(400, {{"error", "authorization_pending"}}),
        Answer::json(400, {{"error", "authorization_pending"}}),
        Answer::json(400, {{"error", "authorization_pending"}})},
       "the code expired",
       {1, 1, 1}},
      {"the provider's numbers beyond the clock", kHuge, kHuge, {}, "", {60}},
      {"slow down stops at a minute",
       600,
       58,
       {Answer::json(400, {{"error", "slow_down"}})},
       "",
       {58, 60}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    idp.http().clear_scripts();
    // A case that signs in leaves auth.json behind, and a later failing case checks that there is
    // none.
    remove_auth_file();
    auto d = start();
    ASSERT_TRUE(d) << d.error().text();
    // The device code stays the one the fake has just issued; only the two times are replaced by
    // the case's own.
    d->expires_in = c.expires_in;
    d->interval = c.interval;
    if (!c.answers.empty()) idp.http().script("POST", token, c.answers);
    // Drops the requests of earlier cases too, without which the check that nothing was asked
    // would see their polls.
    idp.http().clear_requests();
    FakePace p;
    auto got = poll(*d, p);
    EXPECT_EQ(*p.waits, c.waits);
    if (c.expires_in == 0) {
      EXPECT_TRUE(idp.http().requests("POST", token).empty()) << "no time: nothing is asked";
    }
    if (*c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_FALSE(base::exists(auth_file()));
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->subject, "user-1");
    EXPECT_TRUE(idp.valid(got->accessToken));
    auto sent = idp.http().requests("POST", token);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body,
              "client_id=qv-cli&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&device_code=" +
                  d->device_code);
  }
}

TEST_F(DeviceSignIn, SavesANewSignInPrivateAndWhole) {
  // An earlier sign-in with another program's key: a new one keeps nothing of it.
  sign_in(600000, ",\n  \"theme\": 1");
  // Opened to others here, so the 0700 found below can only come from the sign-in.
  ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
  auto d = start();
  ASSERT_TRUE(d);
  auto got = poll(*d, FakePace{});
  ASSERT_TRUE(got) << got.error().text();
  // The exact bytes: this key order, an indent of two spaces, no newline at the end, and no
  // "theme" left over.
  EXPECT_EQ(auth_text(), "{\n  \"accessToken\": \"" + got->accessToken +
                             "\",\n  \"refreshToken\": \"" + got->refreshToken +
                             "\",\n  \"expiresAt\": " + std::to_string(got->expiresAt) +
                             ",\n  \"subject\": \"user-1\",\n  \"email\": \"ada@example.com\"\n}");
  // The access token lasts 300 s = 300000 ms from now by the wall clock, which the fake pace does
  // not move; 5 s either way cover the time the test takes.
  EXPECT_NEAR(static_cast<double>(got->expiresAt), static_cast<double>(wall_ms() + 300000), 5000);
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(mode_of(home()), 0700u);
  EXPECT_TRUE(idp.refresh_live(got->refreshToken));
}

TEST_F(DeviceSignIn, TheSaveWaitsForALockHeldElsewhere) {
  ASSERT_TRUE(base::make_dirs(home(), 0700));
  auto d = start();
  ASSERT_TRUE(d);
  auto held =
      std::make_shared<base::Result<base::LockFile>>(base::LockFile::acquire(auth_lock_path()));
  ASSERT_TRUE(*held);
  // Taken before the holder's wait starts: the save cannot end sooner.
  auto started = Clock::now();
  // The poll's own waits take no real time with the fake pace, so the 1.5 s measured below come
  // from the lock.
  std::thread release([held] {
    std::this_thread::sleep_for(1500ms);
    held->value().release();
  });
  auto got = poll(*d, FakePace{});
  // Joined before the checks: an ASSERT that fails returns at once, and destroying a thread that
  // is still joinable ends the program.
  release.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_EQ(read_auth_file()->accessToken, got->accessToken);
}

class SignOut : public testing::SignedInTest {
 protected:
  QvPlaces places(bool with_qv) {
    QvPlaces p;
    // places(false) relies on these two folders holding no qv.
    p.path_value = "/usr/bin:/bin";
    if (!with_qv) return p;
    std::string app = root.path() + "/app";
    EXPECT_TRUE(base::make_dirs(app, 0755));
    std::filesystem::copy_file(base::testing::program("qv-dev"), app + "/qv",
                               std::filesystem::copy_options::overwrite_existing);
    p.install_dir = root.path() + "/install";
    // Only the folder of this path is used to look for a qv, so no program needs to exist under
    // it.
    p.exe = app + "/quorvel-terminal";
    return p;
  }
  base::Status sign_out_with(QvPlaces p) {
    return run_task(
        ui, [p] { return sign_out(p); }, std::chrono::seconds(90));
  }
};

TEST_F(SignOut, WithOurQvAndWithNone) {
  // With qv: it says goodbye, revokes the refresh token and removes auth.json.
  auto tokens = sign_in(600000);
  // The same name as QUORVEL_MACHINE in the fixture, so the control plane knows the machine that
  // the logout signs out.
  cp.add({{"slug", "test-box"}, {"name", "test-box"}, {"hostname", "test-box"}, {"online", true}});
  auto done = sign_out_with(places(true));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(base::exists(auth_file()));
  EXPECT_EQ(idp.http().requests("POST", idp.path("logout")).size(), 1u);
  EXPECT_FALSE(idp.refresh_live(tokens.refresh));

  // Without any qv the file goes all the same.
  sign_in(600000);
  idp.http().clear_requests();
  done = sign_out_with(places(false));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(base::exists(auth_file()));
  // With no qv nobody tells the provider: the file is removed, but no request revokes the tokens.
  EXPECT_TRUE(idp.http().requests().empty());

  // With nobody signed in nothing is locked or asked.
  ASSERT_EQ(::unlink(auth_lock_path().c_str()), 0);
  EXPECT_TRUE(sign_out_with(places(false)));
  // The lock file was deleted just above, so finding it again would show that the lock had been
  // taken.
  EXPECT_FALSE(base::exists(auth_lock_path()));
}

TEST_F(SignOut, WaitsForALockHeldElsewhere) {
  sign_in(600000);
  auto held =
      std::make_shared<base::Result<base::LockFile>>(base::LockFile::acquire(auth_lock_path()));
  ASSERT_TRUE(*held);
  // Taken before the holder's wait starts: the sign-out cannot end sooner.
  auto started = Clock::now();
  std::thread release([held] {
    std::this_thread::sleep_for(1500ms);
    // A refresh in flight saves its new tokens before it lets go: the
    // sign-out removes them, not an older file.
    held->value().release();
  });
  // No qv takes part, so the wait measured is that of the sign-out itself.
  auto done = sign_out_with(places(false));
  release.join();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_FALSE(base::exists(auth_file()));
}

// A qv whose logout never ends holds the sign-out no longer than its limit:
// auth.json goes all the same.
TEST_F(SignOut, AQvWhoseLogoutHangsStillRemovesTheFile) {
  sign_in(600000);
  std::string bin = root.path() + "/hanging-bin";
  ASSERT_TRUE(base::make_dirs(bin, 0755));
  std::string pid_file = root.path() + "/logout.pid";
  // Answers --version with text that begins with a digit and has a dot, as ask_qv_version()
  // demands, so it can be chosen. `$$` is the shell's process id and `exec` keeps it for the
  // sleep, so the id in the file is that of the process to end.
  ASSERT_TRUE(base::write_file(bin + "/qv",
                               "#!/bin/sh\n"
                               "case \"$1\" in\n"
                               "  --version) echo 9.9.9 ;;\n"
                               "  logout) echo $$ > '" +
                                   pid_file +
                                   "'; exec /bin/sleep 120 ;;\n"
                                   "esac\n",
                               0755));
  QvPlaces p;
  p.path_value = bin + ":/usr/bin:/bin";
  auto started = Clock::now();
  auto done = sign_out_with(p);
  auto took = Clock::now() - started;
  // The stand-in is ended here; the sign-out leaves it running unattended.
  std::string pid = base::read_file(pid_file).value_or("");
  ASSERT_FALSE(pid.empty()) << "qv logout ran";
  pid_t logout_pid = std::stoi(pid);
  // kill() with 0 or a negative number would hit a whole group of processes, and 1 is the system's
  // first process.
  ASSERT_GT(logout_pid, 1);
  ::kill(logout_pid, SIGKILL);
  // Checked after the kill, so that a failure here leaves no sleeping process behind.
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_FALSE(base::exists(auth_file()));
  // Above the 10 s limit plus the version question, and well below the 120 s of the sleep.
  EXPECT_LT(took, 30s) << "the hanging logout is not waited for past its limit";
}

}  // namespace
}  // namespace desktop::core
