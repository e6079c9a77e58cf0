// qv awake [off|working|agents]: shows or sets when this machine is kept
// awake, through the running share's /api/awake, else in <home>/awake.json.
#include "base/wire/awake.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/error.h"
#include "qv/awake/modes.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share_calls.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/state/state.h"

namespace qv::cli {

namespace {

using json = nlohmann::ordered_json;
// Both calls to the share, the read and the change, get this same limit.
constexpr std::chrono::seconds kLimit{10};

struct Described {
  std::string_view mode, description;
};
constexpr Described kDescriptions[] = {
    {"off", "qv never keeps this machine awake"},
    {"working", "awake while an agent is working"},
    {"agents", "awake while an agent is working or waiting"},
};

// An unknown mode gives an empty text, so a mode that only the share knows still prints, with
// nothing after the dash.
std::string describe(std::string_view mode) {
  for (const auto& d : kDescriptions)
    if (d.mode == mode) return std::string(d.description);
  return {};
}

// The share's answer as far as it reads: anything else shows as empty.
base::wire::AwakeShown shown(const json& answer) {
  // The empty mode of the default value is what both callers test for to tell a usable answer from
  // none.
  return base::records::read<base::wire::AwakeShown>(answer).value_or(base::wire::AwakeShown{});
}

// `live` says whether the mode came from a running share; without it, any mode but "off" gets the
// line that it waits for qv to start.
void printAwake(const std::string& mode, bool holding, bool live) {
  const Palette& c = colours(stderr);
  std::string out =
      fmt::format("  awake  {}{}{} \u2014 {}\n", c.bold, mode, c.reset, describe(mode));
  if (holding) out += fmt::format("         {}holding it awake now{}\n", c.dim, c.reset);
  if (!live && mode != "off")
    out += fmt::format("         {}takes effect when qv starts{}\n", c.dim, c.reset);
  std::fputs(out.c_str(), stderr);
}

// The share's answer wins over the saved file, which is read only when there is no share or its
// answer names no mode.
int showAwake() {
  if (auto share = shareIfAny()) {
    json answer;
    ApiDone done = apiDo(*share, base::wire::routes::awake, nullptr, &answer, kLimit);
    base::wire::AwakeShown got = shown(answer);
    if (done.status != 0 && !got.mode.empty()) {
      // An absent `can` is not a no: just an explicit false prints the notice, and the mode still
      // follows it.
      if (got.can && !*got.can) {
        const Palette& c = colours(stderr);
        std::fprintf(stderr, "  %sthis machine has no way to stay awake%s\n", c.dim, c.reset);
      }
      printAwake(got.mode, got.holding, true);
      return 0;
    }
  }
  printAwake(awake::Load(home::Dir()), false, false);
  return 0;
}

}  // namespace

int awakeCommand(const Args& args) {
  std::string mode;
  // The last word that is not a flag wins: "off working" sets working.
  for (const std::string& a : args)
    if (!a.empty() && a.front() != '-') mode = a;
  if (mode.empty()) return showAwake();
  const Palette& c = colours(stderr);
  // Checked before the share or the file is touched, so neither is handed an unknown word.
  if (!awake::IsMode(mode)) fail("  {}not a mode{} \u2014 off, working or agents", c.red, c.reset);

  if (auto share = shareIfAny()) {
    json answer;
    nlohmann::json request = base::records::write<nlohmann::json>(base::wire::AwakeAsk{mode});
    ApiDone done = apiDo(*share, base::wire::routes::awake_set, &request, &answer, kLimit);
    if (done.status != 0) {
      if (done.status != 200) {
        std::string error = base::records::read<base::wire::ErrorAnswer>(answer)
                                .value_or(base::wire::ErrorAnswer{})
                                .error;
        fail("  {}{}{}", c.red, error.empty() ? "could not set it" : error, c.reset);
      }
      base::wire::AwakeShown got = shown(answer);
      // The mode the share reports is printed rather than the one asked for, which only fills in
      // when the answer cannot be read.
      printAwake(got.mode.empty() ? mode : got.mode, got.holding, true);
      return 0;
    }
    // The share got the request and never answered: it may keep its own
    // mode, and would write it over the file at its next change.
    if (done.reached)
      fail("  {}the running share did not take it ({}); try again, or qv restart{}", c.red,
           done.error, c.reset);
  }
  // Reached only without a share, or when the request never got to it; otherwise the share's own
  // copy could later replace this file.
  if (auto saved = awake::Save(home::Dir(), mode); !saved)
    fail("  {}{}{}", c.red, saved.error().text(), c.reset);
  printAwake(mode, false, false);
  return 0;
}

}  // namespace qv::cli
