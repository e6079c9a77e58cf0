// GET /api/files/read: a pane's file as the share answers it (where it is
// and its facts, then what it holds, each written only when there is
// something: the text with its encoding, language and lines, or a picture's
// or a binary's type and bytes) and the route's refusal, which names the
// pane's folder and, when it lies in one, its checkout's top. The share
// binds its own record (qv/files) to the same fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/error.h"

namespace base::wire {

constexpr auto file_read_fields(auto path, auto root, auto rel, auto name, auto size, auto modified,
                                auto kind, auto encoding, auto language, auto content, auto lines,
                                auto truncated, auto mime, auto data) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("path", path),
                    defaulted("root", root),
                    defaulted("rel", rel),
                    defaulted("name", name),
                    defaulted("size", size),
                    defaulted("modified", modified),
                    defaulted("kind", kind),
                    omit_empty("encoding", encoding),
                    omit_empty("language", language),
                    omit_empty("content", content),
                    omit_empty("lines", lines),
                    omit_empty("truncated", truncated),
                    omit_empty("mime", mime),
                    omit_empty("data", data)};
}

struct FileRead {
  std::string path, root, rel, name;
  int64_t size = 0, modified = 0;  // bytes, Unix ms
  std::string kind;                // "text", "image", "binary"
  std::string encoding, language, content;
  int64_t lines = 0;
  bool truncated = false;
  std::string mime, data;  // data: the bytes in base64
};

// The refusal of a read: the text and its reason, the pane's folder and its
// checkout's top.
struct FileRefusal {
  std::string error;
  std::string reason;
  std::string cwd;
  std::string root;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::FileRead> {
  using R = base::wire::FileRead;
  static constexpr std::string_view name = "FileRead";
  static constexpr auto fields = base::wire::file_read_fields(
      &R::path, &R::root, &R::rel, &R::name, &R::size, &R::modified, &R::kind, &R::encoding,
      &R::language, &R::content, &R::lines, &R::truncated, &R::mime, &R::data);
};

template <>
struct base::records::Decl<base::wire::FileRefusal> {
  using R = base::wire::FileRefusal;
  static constexpr std::string_view name = "FileRefusal";
  static constexpr auto fields =
      std::tuple_cat(base::wire::error_answer_fields(&R::error, &R::reason),
                     std::tuple{base::records::defaulted("cwd", &R::cwd),
                                base::records::omit_empty("root", &R::root)});
};
