// The sign-in file and the token refresh against the fake identity
// provider: the file's one form and modes, the claims a save takes, the lock
// shared with other programs, and a refresh by every answer the provider
// may give: one request however many ask, none while qv refreshes, and only
// a refused grant signing out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <thread>

#include "base/encoding.h"
#include "base/lock_file.h"
#include "base/run.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/account/refresh.h"
#include "desktop/core/account/signin_testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using qvtest::Answer;
using testing::run_task;
using Clock = std::chrono::steady_clock;

std::string token_with(const std::string& payload) {
  return "h." + payload + ".s";
}

// A path that cannot be read gives 0, so a missing file fails a mode check instead of passing it.
// The mask drops the file type bits.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class SignInFile : public testing::SignedInTest {};

// The cases share one home, so each save after the first also replaces an existing auth.json. An
// unreadable payload never fails the save: the access token is stored as given and only subject
// and email stay empty.
TEST_F(SignInFile, SavesInItsOneFormWithTheTokensClaims) {
  const std::string claims = base::base64url_encode(R"({"sub":"u-9","email":"e@x","name":"N"})");
  // In "stray bits", "{}" encodes to "e30" and its last character becomes "B". B has the value 1,
  // and 1 & 0x03 is not 0, so token_payload refuses it. The two alphabet cases differ in one
  // character, "-" against "+", and only the first belongs to the URL alphabet.
  struct Case {
    const char* name;
    std::string access;
    int64_t expires_in;
    std::string subject, email;
  } cases[] = {
      {"claims", token_with(claims), 300, "u-9", "e@x"},
      {"padded", token_with(claims + "=="), 300, "u-9", "e@x"},
      {"no dot", "opaque", 300, "", ""},
      {"empty payload", "h..s", 300, "", ""},
      {"url alphabet", token_with("eyJzdWIiOiJ1LTk-PyJ9"), 300, "u-9>?", ""},
      {"standard alphabet", token_with("eyJzdWIiOiJ1LTk+PyJ9"), 300, "", ""},
      {"stray bits", token_with(base::base64url_encode("{}").substr(0, 2) + "B"), 300, "", ""},
      {"not an object", token_with(base::base64url_encode("[1]")), 300, "", ""},
      {"no lifetime", token_with(claims), 0, "u-9", "e@x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::TokenResponse answer{c.access, "r-1", c.expires_in, ""};
    // The save reads the clock itself, so its exact expiry is unknown here. Readings before and
    // after bound it: a lifetime of 300 must land between before + 300000 and after + 300000.
    int64_t before = wall_ms();
    auto saved = save_auth_file(answer);
    ASSERT_TRUE(saved) << saved.error().text();
    int64_t after = wall_ms();
    EXPECT_GE(saved->expiresAt, before + c.expires_in * 1000);
    EXPECT_LE(saved->expiresAt, after + c.expires_in * 1000);
    // The whole text is compared, which pins key order, two-space indentation and the lack of a
    // final newline. An empty subject is still written, while an empty email drops its key. The
    // name claim is not stored.
    std::string want =
        "{\n  \"accessToken\": \"" + c.access +
        "\",\n  \"refreshToken\": \"r-1\",\n  \"expiresAt\": " + std::to_string(saved->expiresAt) +
        ",\n  \"subject\": \"" + c.subject + "\"" +
        (c.email.empty() ? "" : ",\n  \"email\": \"" + c.email + "\"") + "\n}";
    EXPECT_EQ(auth_text(), want);
    EXPECT_EQ(mode_of(auth_file()), 0600u);
    EXPECT_EQ(mode_of(home()), 0700u);
  }
  // Only auth.json is left: no temporary file stays beside it.
  std::vector<std::string> names;
  // The iterator gives entries in no set order, hence the sort. The lock file is absent too, since
  // save_auth_file leaves locking to its caller.
  for (auto& e : std::filesystem::directory_iterator(home())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"auth.json"}));

  // Kept keys follow the named ones through a save that passes them.
  sign_in(600000,
          ",\n  \"desktop\": {\n    \"n\": 1,\n    \"l\": [\n      1,\n      2\n    ]\n  }");
  auto stored = read_auth_file();
  ASSERT_TRUE(stored);
  // Other programs' keys survive only because the caller hands the stored extra back;
  // save_auth_file does not read the old file.
  ASSERT_TRUE(save_auth_file({stored->accessToken, "r-2", 60, ""}, stored->extra));
  EXPECT_TRUE(auth_text().ends_with(
      "\",\n  \"desktop\": {\n    \"n\": 1,\n    \"l\": [\n      1,\n      2\n    ]\n  }\n}"))
      << auth_text();
  // A save without them (a new sign-in) drops them.
  ASSERT_TRUE(save_auth_file({stored->accessToken, "r-3", 60, ""}));
  EXPECT_EQ(auth_text().find("desktop"), std::string::npos);
}

TEST_F(SignInFile, TimesAndLifetimesFromOutsideStayInRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(),
                    kMin = std::numeric_limits<int64_t>::min();
  // In the third case kMax / 1000 seconds still fits after the multiplication, at kMax - 807, and
  // only adding 1000 overflows. With kMin the product saturates first; adding 1000 then stays in
  // range and gives kMin + 1000, while adding -1000 overflows and saturates again.
  struct Case {
    int64_t now, expires_in, want;
  } cases[] = {
      {1000, 5, 6000},           {1000, kMax, kMax},  {1000, kMax / 1000, kMax},
      {1000, kMin, kMin + 1000}, {-1000, kMin, kMin}, {1000, -5, -4000},
  };
  for (auto& c : cases) EXPECT_EQ(expiry_after(c.now, c.expires_in), c.want) << c.expires_in;
  // Fresh while more than a minute is left; exactly a minute is not fresh.
  records::AuthRecord r;
  r.expiresAt = 1'000'000;
  // The limit is 1,000,000 - 60,000 = 940,000: a clock at 939,999 is below it, one at 940,000 is
  // not.
  EXPECT_TRUE(is_fresh(r, 1'000'000 - 60'001));
  EXPECT_FALSE(is_fresh(r, 1'000'000 - 60'000));
  // Taking a minute off kMin would overflow, so is_fresh must answer before it subtracts.
  r.expiresAt = kMin;
  EXPECT_FALSE(is_fresh(r, 0));
}

TEST_F(SignInFile, ProfileFromTheStoredToken) {
  auto payload = [](const char* json) { return token_with(base::base64url_encode(json)); };
  // The second case has no email claim and falls back to the stored one; its plain http picture is
  // dropped while the name stays. A token without a dot yields only the stored email, and a
  // picture of the wrong type must not reach the profile.
  struct Case {
    std::string access;
    const char* stored_email;
    records::TokenProfile want;
  } cases[] = {
      {payload(R"({"name":"Ada","email":"a@x","picture":"https://p/a.png"})"),
       "",
       {"Ada", "a@x", "https://p/a.png"}},
      {payload(R"({"name":"Ada","picture":"http://p/a.png"})"),
       "stored@x",
       {"Ada", "stored@x", ""}},
      {"opaque", "stored@x", {"", "stored@x", ""}},
      {payload(R"({"picture":5})"), "", {"", "", ""}},
  };
  for (auto& c : cases) {
    records::AuthRecord r;
    r.accessToken = c.access;
    r.email = c.stored_email;
    auto p = account_profile(r);
    EXPECT_EQ(p.name, c.want.name);
    EXPECT_EQ(p.email, c.want.email);
    EXPECT_EQ(p.picture, c.want.picture);
  }
}

TEST_F(SignInFile, TheLockIsSharedWithOtherPrograms) {
  // Made here, the folder and the lock file are private.
  ASSERT_TRUE(run_task(ui, [] { return lock_auth_file(50ms); }));
  EXPECT_EQ(mode_of(auth_lock_path()), 0600u);
  EXPECT_EQ(mode_of(home()), 0700u);
  // Another program holds it for a second: the lock comes soon after.
  base::RunOptions hold;
  // A separate process takes the lock, which shows that plain flock on this path is all another
  // program needs.
  hold.argv = {"flock", "-x", auth_lock_path(), "sleep", "1"};
  std::thread holder([&] { (void)base::run(hold); });
  // Waits up to 2 s (200 times 10 ms) until the other process really holds the lock; the timings
  // below mean nothing before that.
  for (int i = 0; i < 200; ++i) {
    int fd = ::open(auth_lock_path().c_str(), O_RDWR | O_CLOEXEC);
    bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Closing also frees the lock if this probe happened to win it, so the holder can still get
    // it.
    if (fd >= 0) ::close(fd);
    if (busy) break;
    std::this_thread::sleep_for(10ms);
  }
  auto started = Clock::now();
  auto short_wait = run_task(ui, [] { return lock_auth_file(200ms); });
  ASSERT_FALSE(short_wait);
  EXPECT_EQ(short_wait.error().text(), "auth.json is locked");
  // A failure sooner than the limit would mean that the call gave up without trying until its
  // deadline.
  EXPECT_GE(Clock::now() - started, 200ms);
  auto long_wait = run_task(ui, [] { return lock_auth_file(5s); });
  ASSERT_TRUE(long_wait) << long_wait.error().text();
  // The limit was 5 s, so finishing within 3 s shows that the retries noticed the release and did
  // not sit out the limit.
  EXPECT_LT(Clock::now() - started, 3s);
  holder.join();
  // Held here, it keeps the others out until it goes.
  auto again = run_task(ui, [] { return lock_auth_file(50ms); });
  // A flock belongs to the opened file, not to the process, so a second open in this same program
  // is kept out as well.
  EXPECT_FALSE(again);
  *long_wait = AuthLock();
  // Assigning an empty AuthLock released the old one, since move assignment unlocks before it
  // takes the other descriptor.
  EXPECT_TRUE(run_task(ui, [] { return lock_auth_file(50ms); }));
}

class Refresh : public testing::SignedInTest {
 protected:
  base::Result<std::string> refresh() {
    return run_task(ui, [] { return refresh_sign_in(); });
  }
  std::string token_path() const { return idp.path("token"); }
};

TEST_F(Refresh, ByWhatTheIssuerAnswers) {
  const std::string spare = idp.issue("user-1", "ada@example.com").access;
  // Signing out takes both a 400 or 401 status and a JSON body with invalid_grant. The same body
  // under 403, another code under 400, or the bare words without JSON all keep the file.
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // of the token endpoint; none: the fake's own
    const char* error;            // "" for a token
    bool signed_out;              // the error is SignedOut
    bool file_kept;
  } cases[] = {
      {"refreshed", {}, "", false, true},
      {"400 invalid_grant",
       {Answer::json(400, {{"error", "invalid_grant"}})},
       "signed out; sign in again",
       true,
       false},
      {"401 invalid_grant",
       {Answer::json(401, {{"error", "invalid_grant"}})},
       "signed out; sign in again",
       true,
       false},
      {"403 invalid_grant",
       {Answer::json(403, {{"error", "invalid_grant"}})},
       "could not refresh the sign-in: HTTP 403",
       false,
       true},
      {"400 another code",
       {Answer::json(400, {{"error", "invalid_request"}})},
       "could not refresh the sign-in: HTTP 400",
       false,
       true},
      {"400 not JSON",
       {Answer{400, "invalid_grant", {}}},
       "could not refresh the sign-in: error decoding response body: expected value at line 1 "
       "column 1",
       false,
       true},
      {"500",
       {Answer::json(500, {{"error", "busy"}})},
       "could not refresh the sign-in: HTTP 500",
       false,
       true},
      {"no access token",
       {Answer::json(200, {{"refresh_token", "r-new"}, {"expires_in", 300}})},
       "could not refresh the sign-in: the answer held no access token",
       false,
       true},
      {"unreachable", {Answer::dropped()}, "could not refresh the sign-in: ", false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers and requests left from the previous case would otherwise be used or counted here.
    idp.http().clear_scripts();
    idp.http().clear_requests();
    // With 30 s left the token is inside the one-minute margin, so a refresh is due. Signing in
    // anew also restores the file that a signed-out case removed.
    auto old = sign_in(30000);
    std::string before = auth_text();
    if (!c.answers.empty()) idp.http().script("POST", token_path(), c.answers);
    auto got = refresh();
    auto sent = idp.http().requests("POST", token_path());
    // Exactly one request holds for the failures too: neither a 500 nor a dropped connection is
    // tried again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "client_id=qv-cli&grant_type=refresh_token&refresh_token=" + old.refresh);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].header("authorization"), "");
    if (!*c.error) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(idp.valid(*got));
      EXPECT_EQ(read_auth_file()->accessToken, *got);
      continue;
    }
    ASSERT_FALSE(got);
    // Compared as a prefix because the "unreachable" case ends in a connection error whose text is
    // not fixed here.
    EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
    EXPECT_EQ(control_error_kind(got.error()) == ControlError::SignedOut, c.signed_out);
    EXPECT_EQ(base::exists(auth_file()), c.file_kept);
    // A failure that does not sign out must leave the file unchanged to the byte, so the old
    // refresh token can be tried again.
    if (c.file_kept) {
      EXPECT_EQ(auth_text(), before);
    }
  }
  (void)spare;
}

TEST_F(Refresh, KeepsWhatTheAnswerLacksAndTheKeysOfOthers) {
  // A minute and a half left: the stored token goes out as it is.
  auto fresh = sign_in(90000);
  // An error becomes an empty string, so a failed refresh shows up as a mismatch and no missing
  // value is read.
  EXPECT_EQ(refresh().value_or(""), fresh.access);
  EXPECT_TRUE(idp.http().requests("POST", token_path()).empty());

  // Exactly a minute left is due; an answer without a refresh token keeps
  // the stored one, and another program's key survives the save.
  auto due = sign_in(60000, ",\n  \"theme\": {\n    \"n\": 1.5\n  }");
  auto next = idp.issue("user-1", "ada@example.com");
  idp.http().script("POST", token_path(),
                    {Answer::json(200, {{"access_token", next.access}, {"expires_in", 300}})});
  ASSERT_EQ(refresh().value_or(""), next.access);
  auto saved = read_auth_file();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refreshToken, due.refresh);
  // Subject and email are taken from the new access token, as the answer itself carries neither.
  EXPECT_EQ(saved->subject, "user-1");
  EXPECT_EQ(saved->email, "ada@example.com");
  EXPECT_TRUE(auth_text().ends_with("\",\n  \"theme\": {\n    \"n\": 1.5\n  }\n}")) << auth_text();
  EXPECT_EQ(mode_of(auth_file()), 0600u);

  // Without a sign-in nothing is asked.
  idp.http().clear_requests();
  remove_auth_file();
  auto none = refresh();
  ASSERT_FALSE(none);
  EXPECT_EQ(control_error_kind(none.error()), ControlError::SignedOut);
  // Counts requests to every path, not just the token endpoint.
  EXPECT_TRUE(idp.http().requests().empty());

  // A token never goes to an issuer over plain http elsewhere.
  sign_in(1000);
  // One second left makes the token due, so the stored one cannot be returned. The override lasts
  // to the end of the test, so anything added below would run under it too.
  base::testing::ScopedEnv plain("QUORVEL_ISSUER", "http://auth.quorvel.example/realms/q");
  auto refused = refresh();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with(
      "could not refresh the sign-in: http://auth.quorvel.example"))
      << refused.error().text();
}

TEST_F(Refresh, ManyAtOnceSendOneRequest) {
  sign_in(1000);
  // The slow answer keeps the first refresh in flight while the other three arrive.
  idp.http().slow("POST", token_path(), 1s);
  std::vector<Receiver<base::Result<std::string>>> asked;
  // All four are started before any is awaited; awaiting inside this loop would run them one after
  // another and prove nothing about overlap.
  for (int i = 0; i < 4; ++i)
    asked.push_back(spawn_on_net_runtime([] { return refresh_sign_in(); }));
  std::set<std::string> tokens;
  for (auto& rx : asked) {
    auto got = testing::outcome(ui, std::move(rx));
    ASSERT_TRUE(got && *got) << (got ? got->error().text() : "none");
    tokens.insert(**got);
  }
  // The set folds equal tokens together, so a size of 1 means that all four callers got the same
  // one.
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(idp.http().requests("POST", token_path()).size(), 1u);
  EXPECT_EQ(idp.refreshes(), 1);
}

TEST_F(Refresh, WhileQvRefreshesNothingIsSent) {
  sign_in(1000);
  // Long enough for the refresh below to start while qv still holds the lock, and far below the 15
  // s that a refresh waits for it.
  idp.http().slow("POST", token_path(), 1500ms);
  // qv asks the control plane for the machines, refreshing first under the
  // same lock.
  base::RunOptions machines;
  machines.argv = {base::testing::program("qv-dev"), "machines"};
  machines.timeout = 30s;
  std::thread qv([&] { (void)base::run(machines); });
  // Waits up to 5 s for qv's request to arrive. From then on qv is in the middle of its refresh,
  // which is the moment under test.
  for (int i = 0; i < 500 && idp.http().requests("POST", token_path()).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(idp.http().requests("POST", token_path()).size(), 1u) << "qv did not refresh";
  auto got = refresh();
  qv.join();
  ASSERT_TRUE(got) << got.error().text();
  // The token returned is the one qv saved: this side waited for the lock and then found a fresh
  // record in the file.
  EXPECT_EQ(*got, read_auth_file()->accessToken);
  EXPECT_EQ(idp.http().requests("POST", token_path()).size(), 1u);
  EXPECT_EQ(idp.refreshes(), 1);
}

TEST_F(Refresh, ALockHeldPastItsLimitIsNoSignOut) {
  sign_in(1000);
  std::string before = auth_text();
  auto held = base::LockFile::acquire(auth_lock_path());
  ASSERT_TRUE(held);
  auto started = Clock::now();
  auto got = refresh();
  // This is kAuthLockLimit in full, so the test takes at least 15 s; a change of that limit must
  // be made here too.
  EXPECT_GE(Clock::now() - started, 15s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "auth.json is locked");
  // A busy lock carries no control error kind, so it cannot be mistaken for SignedOut, and the
  // stored sign-in stays usable.
  EXPECT_FALSE(control_error_kind(got.error()));
  EXPECT_EQ(auth_text(), before);
  EXPECT_TRUE(idp.http().requests("POST", token_path()).empty());
}

}  // namespace
}  // namespace desktop::core
