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
    load(loaded.entry_size, "archive_entry_size");
    load(loaded.entry_size_is_set, "archive_entry_size_is_set");
    load(loaded.entry_pathname_utf8, "archive_entry_pathname_utf8");
    load(loaded.write_new, "archive_write_new");
    load(loaded.write_set_format_zip, "archive_write_set_format_zip");
    load(loaded.write_set_options, "archive_write_set_options");
    load(loaded.write_open_fd, "archive_write_open_fd");
    load(loaded.write_header, "archive_write_header");
    load(loaded.write_data, "archive_write_data");
    load(loaded.write_finish_entry, "archive_write_finish_entry");
    load(loaded.write_close, "archive_write_close");
    load(loaded.write_free, "archive_write_free");
    load(loaded.entry_new, "archive_entry_new");
    load(loaded.entry_free, "archive_entry_free");
    load(loaded.entry_set_pathname_utf8, "archive_entry_set_pathname_utf8");
    load(loaded.entry_set_size, "archive_entry_set_size");
    load(loaded.entry_set_filetype, "archive_entry_set_filetype");
    load(loaded.entry_set_perm, "archive_entry_set_perm");
    load(loaded.entry_set_mtime, "archive_entry_set_mtime");
    return ok ? &loaded : nullptr;
  }();
  return result;
}

}  // namespace base::libarchive
