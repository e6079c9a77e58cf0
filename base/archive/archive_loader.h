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
  // Sizes and names of zip entries as written (project files).
  la_int64_t (*entry_size)(archive_entry*);
  int (*entry_size_is_set)(archive_entry*);
  const char* (*entry_pathname_utf8)(archive_entry*);
  // Writing zip archives.
  archive* (*write_new)();
  int (*write_set_format_zip)(archive*);
  int (*write_set_options)(archive*, const char*);
  int (*write_open_fd)(archive*, int);
  int (*write_header)(archive*, archive_entry*);
  la_ssize_t (*write_data)(archive*, const void*, size_t);
  int (*write_finish_entry)(archive*);
  int (*write_close)(archive*);
  int (*write_free)(archive*);
  archive_entry* (*entry_new)();
  void (*entry_free)(archive_entry*);
  void (*entry_set_pathname_utf8)(archive_entry*, const char*);
  void (*entry_set_size)(archive_entry*, la_int64_t);
  void (*entry_set_filetype)(archive_entry*, unsigned int);
  void (*entry_set_perm)(archive_entry*, mode_t);
  void (*entry_set_mtime)(archive_entry*, time_t, long);
};

// The loaded library; null when it cannot be loaded.
const Api* api();

}  // namespace base::libarchive
