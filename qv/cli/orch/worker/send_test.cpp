#include "qv/cli/orch/worker/send.h"

#include <gtest/gtest.h>

#include "qv/cli/orch/worker/common.h"

namespace qv::cli {
namespace {

TEST(WorkerSend, Generations) {
  struct Case {
    const char* value;
    int64_t next, of;
  };
  const Case cases[] = {{"", 2, 1},  {"0", 2, 1}, {"-3", 2, 1}, {"word", 2, 1},
                        {"4", 5, 4}, {"1", 2, 1}, {"4x", 2, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(nextGen(c.value), c.next) << c.value;
    EXPECT_EQ(genOf(c.value), c.of) << c.value;
  }
}

TEST(WorkerSend, HeldReasonsAndResendHints) {
  for (const char* r : {"sending", "no-input", "busy-input", "prompt-pending"})
    EXPECT_TRUE(heldReason(r)) << r;
  for (const char* r : {"gone", "no-agent", "unsupported-agent", "moved", ""})
    EXPECT_FALSE(heldReason(r)) << r;
  EXPECT_EQ(resendHint("%3", "", ""), "");
  EXPECT_EQ(resendHint("%3", "/h/sent/a.md", ""), "; the copy is kept: /h/sent/a.md");
  EXPECT_EQ(resendHint("%3", "/h/sent/a.md", "0123456789abcdef01234567"),
            "; kept as a document -- qv worker send %3 --doc 0123456789abcdef01234567 sends it "
            "again");
}

TEST(WorkerDone, Outcome) {
  struct Case {
    const char* outcome;
    bool given;
    const char* summary;
    const char* want;  // "" for the error
  };
  const Case cases[] = {
      {"", false, "all fixed", "succeeded"},
      {"", false, "blocked: no key", "failed"},
      {"", false, "  BLOCKED on review", "failed"},
      {"", false, "blocked", "failed"},
      {"", false, "blocke", "succeeded"},
      {"", false, "unblocked it", "succeeded"},
      {"failed", true, "all fine", "failed"},
      {"succeeded", true, "blocked: x", "succeeded"},
      {"maybe", true, "x", ""},
  };
  for (const auto& c : cases) {
    auto got = doneOutcome(c.outcome, c.given, c.summary);
    if (*c.want) {
      ASSERT_TRUE(got) << c.summary;
      EXPECT_EQ(*got, c.want) << c.summary;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "--outcome is succeeded or failed, not \"maybe\"");
    }
  }
}

}  // namespace
}  // namespace qv::cli
