#include "base/unicode/nfc.h"

#include <dlfcn.h>
#include <unicode/unorm2.h>

#include <vector>

#include "base/runes.h"

// The names ICU exports carry its major version ("unorm2_normalize_72");
// the header's own renaming gives them.
#define QV_ICU_NAME2(x) #x
#define QV_ICU_NAME(x) QV_ICU_NAME2(x)

namespace base::unicode {

namespace {

struct Api {
  decltype(&unorm2_getNFCInstance) getNFC;
  decltype(&unorm2_normalize) normalize;
  const UNormalizer2* nfc = nullptr;
};

const Api* api() {
  static Api loaded{};
  static const Api* result = []() -> const Api* {
    void* lib =
        ::dlopen("libicuuc.so." QV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    loaded.getNFC =
        reinterpret_cast<decltype(loaded.getNFC)>(::dlsym(lib, QV_ICU_NAME(unorm2_getNFCInstance)));
    loaded.normalize =
        reinterpret_cast<decltype(loaded.normalize)>(::dlsym(lib, QV_ICU_NAME(unorm2_normalize)));
    if (!loaded.getNFC || !loaded.normalize) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    loaded.nfc = loaded.getNFC(&err);
    if (U_FAILURE(err) || !loaded.nfc) return nullptr;
    return &loaded;
  }();
  return result;
}

void appendUTF16(std::vector<UChar>& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<UChar>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<UChar>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<UChar>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

bool available() {
  return api() != nullptr;
}

std::optional<std::string> nfc(std::string_view s) {
  const Api* a = api();
  if (!a) return std::nullopt;
  std::vector<UChar> in;
  in.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    auto r = runes::decode(s.substr(at));
    if (!r.valid) return std::nullopt;
    appendUTF16(in, r.cp);
    at += r.len;
  }
  // NFC of a text is at most three times as long in UTF-16 units.
  std::vector<UChar> out(in.size() * 3 + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = a->normalize(a->nfc, in.data(), static_cast<int32_t>(in.size()), out.data(),
                           static_cast<int32_t>(out.size()), &err);
  if (U_FAILURE(err) || n < 0) return std::nullopt;
  std::string text;
  text.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    char32_t cp = out[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      ++i;
    }
    runes::append(text, cp);
  }
  return text;
}

}  // namespace base::unicode
