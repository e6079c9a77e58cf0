// libarchive, loaded on first use so that starting qv never pays for it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace base::libarchive {

struct Api {
  archive* (*read_new)();
  int (*read_support_filter_gzip)(archive*);
  int (*read_support_format_tar)(archive*);
  int (*read_open_memory)(archive*, const void*, size_t);
  int (*read_next_header)(archive*, archive_entry**);
  la_ssize_t (*read_data)(archive*, void*, size_t);
  int (*read_free)(archive*);
  const char* (*error_string)(archive*);
  const char* (*entry_pathname)(archive_entry*);
  mode_t (*entry_filetype)(archive_entry*);
  // Unpacking a file on disk, zip archives and links among the entries.
  int (*read_support_format_zip)(archive*);
  int (*read_open_filename)(archive*, const char*, size_t);
  const char* (*entry_symlink)(archive_entry*);
  const char* (*entry_hardlink)(archive_entry*);
  mode_t (*entry_perm)(archive_entry*);
};

// The loaded library; null when it cannot be loaded.
const Api* api();

}  // namespace base::libarchive
