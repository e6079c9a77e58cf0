#include "base/qr/qrencode_loader.h"

#include <dlfcn.h>

#include <type_traits>

namespace base::qrencode {

const Api* api() {
  static Api loaded{};
  static const Api* result = []() -> const Api* {
    void* lib = ::dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    bool ok = true;
    auto load = [&](auto& field, const char* name) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(::dlsym(lib, name));
      ok = ok && field != nullptr;
    };
    load(loaded.encode_string, "QRcode_encodeString");
    load(loaded.free, "QRcode_free");
    return ok ? &loaded : nullptr;
  }();
  return result;
}

}  // namespace base::qrencode
