#include "base/archive/archive_loader.h"

#include <dlfcn.h>

#include <type_traits>

namespace base::libarchive {

const Api* api() {
  static Api loaded{};
  static const Api* result = []() -> const Api* {
    void* lib = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    bool ok = true;
    auto load = [&](auto& field, const char* name) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(::dlsym(lib, name));
      ok = ok && field != nullptr;
    };
    load(loaded.read_new, "archive_read_new");
    load(loaded.read_support_filter_gzip, "archive_read_support_filter_gzip");
    load(loaded.read_support_format_tar, "archive_read_support_format_tar");
    load(loaded.read_open_memory, "archive_read_open_memory");
    load(loaded.read_next_header, "archive_read_next_header");
    load(loaded.read_data, "archive_read_data");
    load(loaded.read_free, "archive_read_free");
    load(loaded.error_string, "archive_error_string");
    load(loaded.entry_pathname, "archive_entry_pathname");
    load(loaded.entry_filetype, "archive_entry_filetype");
    load(loaded.read_support_format_zip, "archive_read_support_format_zip");
    load(loaded.read_open_filename, "archive_read_open_filename");
    load(loaded.entry_symlink, "archive_entry_symlink");
    load(loaded.entry_hardlink, "archive_entry_hardlink");
    load(loaded.entry_perm, "archive_entry_perm");
    return ok ? &loaded : nullptr;
  }();
  return result;
}

}  // namespace base::libarchive
