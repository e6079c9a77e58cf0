// GitHub Actions runs of a checkout, as the share's CI service reports them:
// a run with its jobs (GET /api/actions/run, and inside the boards), a job's
// runner and current step, and the window that follows a job's log
// (POST /api/actions/open). Every key is optional; times are kept as the
// share's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/ci.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/ci.h).
using CiRunner = base::wire::CiRunner;
using CiStep = base::wire::CiStep;
using CiJob = base::wire::CiJob;
using CiRun = base::wire::CiRun;
using CiOpened = base::wire::CiOpened;

struct RunReply {
  CiRun run;
};

template <>
struct Decl<RunReply> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = record_fields(required("run", &RunReply::run));
};

base::Result<RunReply> parse_ci_run_reply(std::string_view body);
base::Result<CiOpened> parse_ci_opened_reply(std::string_view body);
// A run from a buffered value (inside a group of the boards reply).
base::Result<CiRun> read_ci_run_buffered(const Content& value);

}  // namespace desktop::records
