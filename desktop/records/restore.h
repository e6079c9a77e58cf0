// The share's restore exchange: whether a snapshot of its multiplexer from
// before a restart waits (GET /api/restore), and what it did with the
// user's answer (POST /api/restore, "restore" or "decline"). A waiting
// snapshot counts only when it has an id and at least one session: any
// other reads as none, in both replies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/wire/restore.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/restore.h), its counts as u32.
using PendingInfo = base::wire::PendingInfoOf<base::wire::RestoreClient>;

// Declared with the share's (base/wire/restore.h); this table reads and
// writes `pending` before `restoring`, as the desktop always has (its array
// form is [pending, restoring]).
using PendingRestore = base::wire::RestoreStateOf<base::wire::RestoreClient>;

template <>
struct Decl<PendingRestore> {
  using Share = base::records::Decl<PendingRestore>;
  static constexpr std::string_view name = Share::name;
  static constexpr auto fields =
      record_fields(std::get<1>(Share::fields), std::get<0>(Share::fields));
};

// Declared with the share's (base/wire/restore.h).
using RestoreDone = base::wire::RestoreDone;
using RestoreConflict = base::wire::RestoreConflictOf<base::wire::RestoreClient>;

using RestoreAnswer = std::variant<RestoreDone, RestoreConflict, base::Error>;

// Whether a snapshot can be restored or declined by its id.
bool usable(const PendingInfo& info);

// A `pending` value alone: none for null or an unusable snapshot.
base::Result<std::optional<PendingInfo>> read_pending_info(std::string_view text);

// The body of GET /api/restore; a body that does not read is "GET
// /api/restore did not answer with JSON" over the reader's failure.
base::Result<PendingRestore> parse_restore_state(std::string_view body);

// The status and body of POST /api/restore: 2xx done, 409 a conflict
// (never a failure), 404 the share is not on tmux, anything else the
// share's "error" text or its whole body.
RestoreAnswer parse_restore_answer(uint16_t status, std::string_view body);

}  // namespace desktop::records
