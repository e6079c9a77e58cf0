// The uploads' records: where a posted file was saved (POST /api/upload)
// and what a refusal of it adds to its text, and the uploads folder as the
// phone browses it (GET /api/uploads, PUT /api/uploads/keep), and a stored
// file's path typed into a pane (POST /api/upload/paste). The share
// writes them all; the desktop reads the save and the refusal, over its own
// number types (a size as u64) and only the limit of a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct UploadShare {
  using Size = int64_t;
  using PasteError = std::string;  // empty when the paste was not asked or worked
};
struct UploadClient {
  using Size = uint64_t;
  using PasteError = std::optional<std::string>;
};

template <class N>
struct UploadedOf {
  std::string path;  // on the share's machine
  std::string name;
  typename N::Size size = 0;
  std::string type;  // media type by extension
  bool pasted = false;
  typename N::PasteError pasteError;
};

// The largest file the share takes, as a refusal names it; what the
// desktop reads of a refusal.
template <class R>
constexpr auto upload_limit_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("max", &R::max)};
}

struct UploadLimit {
  uint64_t max = 0;
};

// A refused upload as the share writes it: the text, the free bytes and the
// floor of a disk nearly full, and the limits when it was too large.
struct UploadRefusal {
  std::string error;
  std::optional<int64_t> free;
  std::optional<int64_t> floor;
  std::optional<int64_t> max;
  std::optional<int64_t> maxVideo;
};

// The space the uploads take.
struct UploadUsage {
  int64_t bytes = 0;
  int64_t files = 0;
  bool bytesAtLeast = false;  // the count stopped early
  uint64_t diskFree = 0;
  uint64_t diskTotal = 0;
  int64_t floor = 0;
};

struct UploadEntry {
  std::string name;
  std::string kind;  // "dir" or "file"
  int64_t size = 0;
  std::string type;
  int64_t items = 0;  // a folder's entries
  int64_t modified = 0;
};

struct UploadListing {
  std::string root;
  std::string dir;
  std::vector<UploadEntry> entries;
  bool truncated = false;
  int keepDays = 0;
  std::optional<UploadUsage> usage;
};

// POST /api/upload/paste's answer: the stored file's path was typed.
struct UploadPasted {
  bool ok = true;
  bool pasted = true;
};

// PUT /api/uploads/keep's body: for how many days an upload is kept (0:
// for ever).
struct UploadKeepAsk {
  int64_t keepDays = 0;
};

// The keep route's answer.
struct UploadKeep {
  int keepDays = 0;
  UploadUsage usage;
};

}  // namespace base::wire

template <class N>
struct base::records::Decl<base::wire::UploadedOf<N>> {
  using R = base::wire::UploadedOf<N>;
  static constexpr std::string_view name = "Uploaded";
  static constexpr auto fields =
      std::tuple{required("path", &R::path),
                 defaulted("name", &R::name),
                 defaulted("size", &R::size),
                 defaulted("type", &R::type),
                 defaulted("pasted", &R::pasted),
                 Field<R, typename N::PasteError>{"pasteError", &R::pasteError,
                                                  Kind::OptionalDefaulted, Write::OmitEmpty}};
};

template <>
struct base::records::Decl<base::wire::UploadLimit> {
  static constexpr std::string_view name = "UploadLimit";
  static constexpr auto fields = base::wire::upload_limit_fields<base::wire::UploadLimit>();
};

template <>
struct base::records::Decl<base::wire::UploadRefusal> {
  using R = base::wire::UploadRefusal;
  static constexpr std::string_view name = "UploadRefusal";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{defaulted("error", &R::error), omit_empty("free", &R::free),
                 omit_empty("floor", &R::floor)},
      base::wire::upload_limit_fields<R>(), std::tuple{omit_empty("maxVideo", &R::maxVideo)});
};

template <>
struct base::records::Decl<base::wire::UploadUsage> {
  using R = base::wire::UploadUsage;
  static constexpr std::string_view name = "UploadUsage";
  static constexpr auto fields = std::tuple{defaulted("bytes", &R::bytes),
                                            defaulted("files", &R::files),
                                            omit_empty("bytesAtLeast", &R::bytesAtLeast),
                                            defaulted("diskFree", &R::diskFree),
                                            defaulted("diskTotal", &R::diskTotal),
                                            defaulted("floor", &R::floor)};
};

template <>
struct base::records::Decl<base::wire::UploadEntry> {
  using R = base::wire::UploadEntry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name),    defaulted("kind", &R::kind),
                 omit_empty("size", &R::size),   omit_empty("type", &R::type),
                 omit_empty("items", &R::items), defaulted("modified", &R::modified)};
};

template <>
struct base::records::Decl<base::wire::UploadListing> {
  using R = base::wire::UploadListing;
  static constexpr std::string_view name = "Listing";
  static constexpr auto fields =
      std::tuple{defaulted("root", &R::root),         defaulted("dir", &R::dir),
                 defaulted("entries", &R::entries),   omit_empty("truncated", &R::truncated),
                 defaulted("keepDays", &R::keepDays), omit_empty("usage", &R::usage)};
};

template <>
struct base::records::Decl<base::wire::UploadKeep> {
  using R = base::wire::UploadKeep;
  static constexpr std::string_view name = "Keep";
  static constexpr auto fields =
      std::tuple{defaulted("keepDays", &R::keepDays), defaulted("usage", &R::usage)};
};

template <>
struct base::records::Decl<base::wire::UploadPasted> {
  using R = base::wire::UploadPasted;
  static constexpr std::string_view name = "Pasted";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("pasted", &R::pasted)};
};

template <>
struct base::records::Decl<base::wire::UploadKeepAsk> {
  using R = base::wire::UploadKeepAsk;
  static constexpr std::string_view name = "KeepAsk";
  static constexpr auto fields = std::tuple{required("keepDays", &R::keepDays)};
};

// The routes. A file is posted as the body (not JSON) and read as a file.
namespace base::wire::routes {
inline constexpr Route<NoAsk, UploadedOf<UploadShare>> upload{"POST", "/api/upload", "uploads"};
inline constexpr Route<NoAsk, UploadPasted> upload_paste{"POST", "/api/upload/paste", "uploads"};
inline constexpr Route<NoAsk, UploadListing> uploads{"GET", "/api/uploads", "uploads"};
inline constexpr Route<NoAsk, NoAnswer> uploads_file{"GET", "/api/uploads/file", "uploads"};
inline constexpr Route<NoAsk, NoAnswer> uploads_file_head{"HEAD", "/api/uploads/file", "uploads"};
inline constexpr Route<NoAsk, OkAnswer> uploads_file_remove{"DELETE", "/api/uploads/file",
                                                            "uploads"};
inline constexpr Route<NoAsk, UploadKeep> uploads_keep{"GET", "/api/uploads/keep", "uploads"};
inline constexpr Route<UploadKeepAsk, UploadKeep> uploads_keep_put{"PUT", "/api/uploads/keep",
                                                                   "uploads"};
}  // namespace base::wire::routes
