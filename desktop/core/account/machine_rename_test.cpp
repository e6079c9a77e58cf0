// The machine rename's body and the texts of the control plane's refusals;
// the request itself runs against the fake account in the window's test.
#include "desktop/core/account/machine_rename.h"

#include <gtest/gtest.h>

#include "desktop/core/account/control_error.h"

namespace desktop::core {
namespace {

TEST(MachineRename, BodyCarriesTheNameOrNull) {
  EXPECT_EQ(rename_machine_body(std::string("build box")), R"({"name":"build box"})");
  EXPECT_EQ(rename_machine_body(std::nullopt), R"({"name":null})");
  // A name is text, never JSON spliced in.
  EXPECT_EQ(rename_machine_body(std::string("a\"}")), R"({"name":"a\"}"})");
}

TEST(MachineRename, RefusalsReadAsTheirTexts) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {429, R"({"error":"slow down"})", "too many renames just now: try again in a minute"},
      {404, "", "this machine is not on your account"},
      {401, "", kSignedOutText},
      {400, R"({"error":"name too long"})", "name too long"},
      {400, R"({"error":""})", "control plane: HTTP 400"},
      {500, "not json", "control plane: HTTP 500"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rename_machine_error(c.status, c.body).text(), c.text) << c.status << " " << c.body;
  EXPECT_EQ(control_error_kind(rename_machine_error(401, "")), ControlError::SignedOut);
}

}  // namespace
}  // namespace desktop::core
