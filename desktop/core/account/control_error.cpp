#include "desktop/core/account/control_error.h"

#include "desktop/records/json_reader.h"

namespace desktop::core {

namespace {

// The marker layer: no sentence of its own, one cause without causes; its
// kind is the control error's.
const base::Error* marker(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause())
    if (e->message().empty() && e->cause() && !e->cause()->cause()) return e;
  return nullptr;
}

// The layer the marker stands over: the text shown.
const base::Error* marked(const base::Error& error) {
  const base::Error* m = marker(error);
  return m ? m->cause() : nullptr;
}

base::ErrorKind kindOf(ControlError kind) {
  switch (kind) {
    case ControlError::SignedOut:
      return base::ErrorKind::SignedOut;
    case ControlError::Offline:
      return base::ErrorKind::Offline;
    case ControlError::Silent:
      return base::ErrorKind::Unreachable;
    case ControlError::Other:
      break;
  }
  return base::ErrorKind::None;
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
  return base::Error(kindOf(kind), "", base::Error(std::move(text)));
}

std::optional<ControlError> control_error_kind(const base::Error& error) {
  const base::Error* m = marker(error);
  if (!m) return std::nullopt;
  switch (m->kind()) {
    case base::ErrorKind::SignedOut:
      return ControlError::SignedOut;
    case base::ErrorKind::Offline:
      return ControlError::Offline;
    case base::ErrorKind::Unreachable:
      return ControlError::Silent;
    default:
      return ControlError::Other;
  }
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
