#include "base/http/curl_loader.h"

#include <dlfcn.h>
#include <mutex>

namespace base::curl {

const Api* api() {
  static Api loaded{};
  static const Api* result = [] () -> const Api* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto sym = [&](const char* name) { return ::dlsym(lib, name); };
#define QV_CURL_SYM(field, name) \
  loaded.field = reinterpret_cast<decltype(loaded.field)>(sym(name)); \
  if (!loaded.field) return nullptr;
    QV_CURL_SYM(global_init, "curl_global_init")
    QV_CURL_SYM(easy_init, "curl_easy_init")
    QV_CURL_SYM(easy_setopt, "curl_easy_setopt")
    QV_CURL_SYM(easy_perform, "curl_easy_perform")
    QV_CURL_SYM(easy_getinfo, "curl_easy_getinfo")
    QV_CURL_SYM(easy_cleanup, "curl_easy_cleanup")
    QV_CURL_SYM(easy_strerror, "curl_easy_strerror")
    QV_CURL_SYM(slist_append, "curl_slist_append")
    QV_CURL_SYM(slist_free_all, "curl_slist_free_all")
#undef QV_CURL_SYM
    loaded.global_init(CURL_GLOBAL_DEFAULT);
    return &loaded;
  }();
  return result;
}

}  // namespace base::curl
