// Two small lookups on records already read: the form of a distribution id
// under which its icon is found, and the `error` text of a share answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/json_value.h"

namespace desktop::records {

// Lower-cased (Unicode's full lower-casing), then "archarm" -> "arch",
// "raspios" -> "raspbian", "redhat" -> "rhel", "sles" and "opensuse-*" ->
// "opensuse".
std::string normalize_distro_id(std::string_view id);

// The `error` member of an object when it is a string; none otherwise.
std::optional<std::string> reply_error_text(Json value);

}  // namespace desktop::records
