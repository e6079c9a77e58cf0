#include "base/http/curl_loader.h"

#include <dlfcn.h>

#include <mutex>

namespace base::curl {

const Api* api() {
  static Api loaded{};
  static const Api* result = []() -> const Api* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto sym = [&](const char* name) { return ::dlsym(lib, name); };
#define QV_CURL_SYM(field, name)                                      \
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
    QV_CURL_SYM(multi_init, "curl_multi_init")
    QV_CURL_SYM(multi_setopt, "curl_multi_setopt")
    QV_CURL_SYM(multi_add_handle, "curl_multi_add_handle")
    QV_CURL_SYM(multi_remove_handle, "curl_multi_remove_handle")
    QV_CURL_SYM(multi_socket_action, "curl_multi_socket_action")
    QV_CURL_SYM(multi_info_read, "curl_multi_info_read")
    QV_CURL_SYM(multi_cleanup, "curl_multi_cleanup")
    QV_CURL_SYM(multi_strerror, "curl_multi_strerror")
#undef QV_CURL_SYM
    loaded.global_init(CURL_GLOBAL_DEFAULT);
    return &loaded;
  }();
  return result;
}

}  // namespace base::curl
