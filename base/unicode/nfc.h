// Unicode normalisation (ICU, loaded on first use so that starting qv never
// pays for it): the canonical form by which two spellings of one name, such
// as a precomposed "é" and "e" with a combining accent, are told to be the
// same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::unicode {

// The text in Normalization Form C; nothing when it is not valid UTF-8 or
// ICU cannot be loaded.
std::optional<std::string> nfc(std::string_view s);

// Whether ICU could be loaded (tests use it to tell a missing library from a
// wrong answer).
bool available();

}  // namespace base::unicode
