/*
 * Reads both halves of the restore exchange and turns each outcome into a value or a message for
 * the user. Every path that yields a snapshot first parses it and then passes it through
 * drop_unusable, so callers never see one without an id or sessions. For an answer the status is
 * looked at first and decides how, or whether, the body is read.
 */
#include "desktop/records/restore.h"

#include <string>

#include "base/utf8_text.h"

// Compiled alone, this file has GCC 12 report values moved out of a Result as
// maybe uninitialised, though every path sets them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace desktop::records {

namespace {

// The refusal's own text, when the body is an object whose "error" is a
// text.
struct RestoreRefusal {
  // Empty when the key is absent, which is kept apart from a text that is present but empty.
  std::optional<std::string> error;
};

}  // namespace

template <>
struct Decl<RestoreRefusal> {
  static constexpr std::string_view name = "RestoreRefusal";
  static constexpr auto fields = record_fields(optional_defaulted("error", &RestoreRefusal::error));
};

namespace {

// Runs after the parse, so a malformed snapshot is still a failure and only a well-formed one is
// dropped.
void drop_unusable(std::optional<PendingInfo>& pending) {
  if (pending && !usable(*pending)) pending.reset();
}

std::string refusal_text(std::string_view body) {
  std::string_view trimmed = base::trim_space(body);
  // The brace check keeps an array body such as `["busy"]` from being read as the record's array
  // form. An `error` that is not a text fails the parse, and the whole body is used instead.
  if (trimmed.starts_with('{'))
    if (auto r = parse<RestoreRefusal>(body); r && r->error) return *r->error;
  // Bytes that are not UTF-8 are replaced first, so the message can be shown as text.
  return std::string(base::trim_space(base::utf8_valid(body)));
}

}  // namespace

bool usable(const PendingInfo& info) {
  return !info.id.empty() && !info.sessions.empty();
}

base::Result<std::optional<PendingInfo>> read_pending_info(std::string_view text) {
  auto r = parse<std::optional<PendingInfo>>(text);
  if (!r) return r;
  // The call still succeeds here; an unusable snapshot only empties the optional.
  drop_unusable(*r);
  return r;
}

base::Result<PendingRestore> parse_restore_state(std::string_view body) {
  auto r = parse<PendingRestore>(body);
  if (!r) return base::fail(base::Error("GET /api/restore did not answer with JSON", r.error()));
  drop_unusable(r->pending);
  return r;
}

RestoreAnswer parse_restore_answer(uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    auto r = parse<RestoreDone>(body);
    if (!r) return base::Error("POST /api/restore did not answer with JSON", r.error());
    return std::move(*r);
  }
  if (status == 409) {
    auto r = parse<RestoreConflict>(body);
    // The status alone says it is a conflict, so a body that does not read gives one without a
    // snapshot.
    if (!r) return RestoreConflict{};
    drop_unusable(r->pending);
    return std::move(*r);
  }
  if (status == 404)
    return base::Error("restore is for tmux, and this machine's qv is not on tmux");
  return base::Error("qv could not do it (HTTP " + std::to_string(status) +
                     "): " + refusal_text(body));
}

}  // namespace desktop::records

#pragma GCC diagnostic pop
