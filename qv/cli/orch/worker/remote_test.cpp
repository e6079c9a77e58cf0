/*
 * Checks the words remoteRefusal makes of a failed call and of the answers another share may give,
 * without a network.
 */
#include "qv/cli/orch/worker/remote.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

using json = nlohmann::json;

TEST(WorkerRemote, RefusalWordsNameTheMachineAndThePaneThere) {
  struct Case {
    int status;
    base::Status error;
    json answer;
    std::string words;
  };
  // Only the first case has an error, and its words win over the status. The others have an empty
  // Status, which counts as success, so status and answer decide: reasons with a sentence of their
  // own drop the number, while "not-your-worker" keeps it and stands in brackets.
  const Case cases[] = {
      {0, base::fail("that machine is not online"), json(), "box's %4: that machine is not online"},
      {409, {}, {{"reason", "prompt-pending"}}, "box's %4: it is asking something first"},
      {409, {}, {{"reason", "gone"}}, "box's %4: its pane is gone"},
      {409,
       {},
       {{"reason", "busy-input"}, {"typed", "half a line"}},
       "box's %4: its input box has text in it (\"half a line\"), which qv does not type over"},
      {409,
       {},
       {{"error", "%4 is not a worker of desk now (it works for lab/%2)"},
        {"reason", "not-your-worker"}},
       "box's %4: 409 %4 is not a worker of desk now (it works for lab/%2) (not-your-worker)"},
      {404, {}, {{"error", "no pane %4"}}, "box's %4: 404 no pane %4"},
      {502, {}, json("not an object"), "box's %4: 502"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(remoteRefusal("box", "%4", c.status, c.error, c.answer), c.words) << c.status;
}

}  // namespace
}  // namespace qv::cli
