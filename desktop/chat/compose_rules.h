// The compose box's rules apart from drawing: the text as it is typed into
// a pane, the 64 KB cap on what the box inserts by itself, an uploaded
// file's path put in and taken out, content types and pasted pictures'
// names, and the drafts kept per pane in compose-drafts.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/docs.h"

namespace desktop::chat {

inline constexpr size_t kDraftCap = 65536;

// The text as typed into the pane: CR LF and a lone CR become line breaks,
// C0 controls other than tab are dropped (they would act as keys in the
// agent), empty lines at the end go, and lines are joined by ESC CR.
std::string prepare_for_typing(std::string_view text);

// Nothing but Unicode white space.
bool is_blank(std::string_view text);

// The part of `text` that fits beside `current` bytes under the cap, cut at
// a character; `cut` when something was left out.
struct Fitted {
  std::string text;
  bool cut = false;
};
Fitted fit_in_draft(std::string_view text, size_t current);

// An uploaded path put in at `cursor`: "path " at the start or after white
// space, else " path "; none when it does not fit under the cap.
struct Inserted {
  std::string text;
  size_t cursor = 0;  // after the path and its space
};
std::optional<Inserted> insert_path(std::string_view text, size_t cursor, std::string_view path);
// The path taken out: " P " becomes one space, else "P ", " P" or "P" goes
// (the first that occurs, at its first occurrence).
std::string remove_path(std::string_view text, std::string_view path);

// The content type of a file by its name's extension.
std::string content_type_for(std::string_view name);
// A pasted picture's extension and content type by its format ("png",
// "jpeg", ...); none for a format the box does not take.
struct PictureKind {
  std::string extension;
  std::string content_type;
};
std::optional<PictureKind> picture_kind(std::string_view format);
// "pasted-HHMMSS.<ext>" at the given local time of day.
std::string pasted_name(int hour, int minute, int second, std::string_view extension);

// The documents whose lower-cased title, or else session, holds the
// (lower-cased) filter; all of them for an empty filter; in list order.
std::vector<const records::DocMeta*> matching_docs(const std::vector<records::DocMeta>& docs,
                                                   std::string_view filter);

// "3 lines · 42 characters" of a draft; empty when it is blank.
std::string count_text(std::string_view text);

// A draft with `text` added: after the saved one (its trailing white space
// removed) and a newline when it holds something, else the text alone.
std::string appended_draft(std::string_view saved, std::string_view text);

// The drafts of every pane, mirrored in one JSON file. A damaged or missing
// file gives no drafts; a blank save removes a pane's draft; the file is
// written whole to a temporary sibling and renamed over the old one, only
// when something changed.
class ComposeDrafts {
 public:
  explicit ComposeDrafts(std::string path);
  std::string load(const std::string& key);
  void save(const std::string& key, std::string text);
  // Adds `text` to the key's draft (appended_draft): read and written under
  // one lock, so that two notes never lose one another.
  void append(const std::string& key, std::string_view text);
  const std::string& path() const { return path_; }

 private:
  void read_once();
  void write();
  void store_locked(const std::string& key, std::string text);
  std::mutex mu_;
  std::string path_;
  bool loaded_ = false;
  std::map<std::string, std::string> drafts_;
};

// The program's drafts: <home>/desktop/compose-drafts.json.
ComposeDrafts& compose_drafts();

}  // namespace desktop::chat
