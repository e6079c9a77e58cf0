#include "base/json_file.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"

namespace base {

Result<nlohmann::ordered_json> read_json(const std::string& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  auto value = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail(path + ": not valid JSON");
  return value;
}

std::string json_text(const nlohmann::ordered_json& value) {
  // Replace invalid UTF-8 rather than throw: a state file is never lost over one bad byte.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_json_atomic(const std::string& path, const nlohmann::ordered_json& value, mode_t mode,
                         bool trailing_newline) {
  std::string text = json_text(value);
  if (trailing_newline) text += '\n';
  return write_file_atomic(path, text, mode);
}

}  // namespace base
