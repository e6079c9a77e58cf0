// The upload service's tables and the helpers its files share.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::upload {

using Table = std::vector<std::pair<std::string_view, std::string_view>>;
// MIME type -> extension.
const Table& imageTypes();
// Extension -> MIME type.
const Table& textTypes();

std::string lowerExt(std::string_view name);
bool extFits(std::string_view type, std::string_view ext);
std::string extFor(std::string_view type);
// Letters and decimal digits beyond ASCII (Unicode categories L and Nd).
bool isLetterOrDigit(char32_t c);

}  // namespace qv::upload
