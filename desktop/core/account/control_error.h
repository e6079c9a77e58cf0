// The error kinds of sign-in and control-plane calls. A control error travels
// inside the general error value: a layer without a sentence of its own over
// its display text, so that its text reads as the display text alone (with
// any context put in front of it), the layer's own kind (SignedOut, Offline,
// Unreachable for Silent) telling callers which it is.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace desktop::core {

enum class ControlError { SignedOut, Offline, Silent, Other };

inline constexpr const char* kSignedOutText = "signed out; sign in again";
inline constexpr const char* kOfflineText = "that machine is offline";
inline constexpr const char* kSilentText = "that machine did not answer";

// The error of a kind; `Other` carries `text`.
base::Error control_error(ControlError kind, std::string text = {});
// The kind of the first control error in the chain; none for other errors.
std::optional<ControlError> control_error_kind(const base::Error& error);
// The debug form: the variant's name, `Other` with its quoted text.
std::string control_error_debug(const base::Error& error);

}  // namespace desktop::core
