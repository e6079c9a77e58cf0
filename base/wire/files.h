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
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto file_read_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("path", B::path),
                    defaulted("root", B::root),
                    defaulted("rel", B::rel),
                    defaulted("name", B::name),
                    defaulted("size", B::size),
                    defaulted("modified", B::modified),
                    defaulted("kind", B::kind),
                    omit_empty("encoding", B::encoding),
                    omit_empty("language", B::language),
                    omit_empty("content", B::content),
                    omit_empty("lines", B::lines),
                    omit_empty("truncated", B::truncated),
                    omit_empty("mime", B::mime),
                    omit_empty("data", B::data)};
}
template <class R>
struct FileReadNamesOf {
  static constexpr auto path = &R::path;
  static constexpr auto root = &R::root;
  static constexpr auto rel = &R::rel;
  static constexpr auto name = &R::name;
  static constexpr auto size = &R::size;
  static constexpr auto modified = &R::modified;
  static constexpr auto kind = &R::kind;
  static constexpr auto encoding = &R::encoding;
  static constexpr auto language = &R::language;
  static constexpr auto content = &R::content;
  static constexpr auto lines = &R::lines;
  static constexpr auto truncated = &R::truncated;
  static constexpr auto mime = &R::mime;
  static constexpr auto data = &R::data;
};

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
  static constexpr auto fields = base::wire::file_read_fields<base::wire::FileReadNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::FileRefusal> {
  using R = base::wire::FileRefusal;
  static constexpr std::string_view name = "FileRefusal";
  static constexpr auto fields =
      std::tuple_cat(base::wire::error_answer_fields<base::wire::ErrorAnswerNamesOf<R>>(),
                     std::tuple{base::records::defaulted("cwd", &R::cwd),
                                base::records::omit_empty("root", &R::root)});
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, OneOf<FileRead, FileRefusal>> files_read{"GET", "/api/files/read",
                                                                       "files"};
}  // namespace base::wire::routes
