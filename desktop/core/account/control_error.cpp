#include "desktop/core/account/control_error.h"

#include "desktop/records/json_reader.h"

namespace desktop::core {

namespace {

// The marker layer: no sentence of its own, one cause without causes.
const base::Error* marked(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause())
    if (e->message().empty() && e->cause() && !e->cause()->cause()) return e->cause();
  return nullptr;
}

}  // namespace

base::Error control_error(ControlError kind, std::string text) {
  switch (kind) {
    case ControlError::SignedOut:
      text = kSignedOutText;
      break;
    case ControlError::Offline:
      text = kOfflineText;
      break;
    case ControlError::Silent:
      text = kSilentText;
      break;
    case ControlError::Other:
      break;
  }
  return base::Error("", base::Error(std::move(text)));
}

std::optional<ControlError> control_error_kind(const base::Error& error) {
  const base::Error* shown = marked(error);
  if (!shown) return std::nullopt;
  if (shown->message() == kSignedOutText) return ControlError::SignedOut;
  if (shown->message() == kOfflineText) return ControlError::Offline;
  if (shown->message() == kSilentText) return ControlError::Silent;
  return ControlError::Other;
}

std::string control_error_debug(const base::Error& error) {
  auto kind = control_error_kind(error);
  if (!kind) return error.text();
  switch (*kind) {
    case ControlError::SignedOut:
      return "SignedOut";
    case ControlError::Offline:
      return "Offline";
    case ControlError::Silent:
      return "Silent";
    case ControlError::Other:
      break;
  }
  return "Other(" + records::quoted(marked(error)->message()) + ")";
}

}  // namespace desktop::core
