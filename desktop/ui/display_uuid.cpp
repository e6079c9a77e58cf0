// Display UUIDs from what the platform reports of a monitor.
#include <fmt/format.h>

#include "base/crypto.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

std::optional<DisplayUuid> display_uuid_from(std::string_view manufacturer, std::string_view model,
                                             std::string_view serial, std::string_view name) {
  if (manufacturer.empty() && model.empty() && serial.empty() && name.empty()) return std::nullopt;
  std::string input = "quorvel-display";
  for (std::string_view part : {manufacturer, model, serial, name}) {
    input.push_back('\0');
    input.append(part);
  }
  std::string digest = base::sha256(input);
  DisplayUuid out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(digest[i]);
  // A name-based UUID (version 8, RFC 9562 variant) so that it reads as one.
  out[6] = static_cast<uint8_t>((out[6] & 0x0f) | 0x80);
  out[8] = static_cast<uint8_t>((out[8] & 0x3f) | 0x80);
  return out;
}

std::string uuid_text(const DisplayUuid& uuid) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", uuid[i]);
  }
  return out;
}

}  // namespace desktop::ui
