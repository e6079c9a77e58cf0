// Reading and writing an agent's JSON settings file through the order-keeping
// document: a file is written only when its text changes, after a backup of
// its earlier content, whole (temporary file and rename) and with its mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

struct Loaded {
  Object doc = Value::Object();
  std::optional<std::string> raw;  // absent when the file does not exist
};

// A missing file is an empty document without raw bytes. A file that is not
// JSON or whose top value is not an object is refused with "<path> is not
// valid JSON (<why>); it was left alone". A file that repeats a key in one
// object is refused too ("<path> has the key "<k>" twice; it was left alone"):
// the agents read the last of the two, an edit of the first would not count.
base::Result<Loaded> loadSettings(const std::string& path);

// The document's text in the file's own layout, with the white space around
// it as the file had it; none when the document was not changed or its
// text is the file's.
std::optional<std::string> settingsText(const Object& doc, const std::optional<std::string>& raw);

// Writes the document back in the file's own layout (settingsText); nothing
// when the text is unchanged.
std::pair<Result, base::Status> saveSettings(const std::string& path, const Object& doc,
                                             const std::optional<std::string>& raw, const Env& env);

// A group of an event's list whose handlers may be walked: an object with a
// "hooks" list; null for any other value.
Value* groupHandlers(Value& group);
const Value* groupHandlers(const Value& group);

// The containers of a hooks file that are an install's once it has put
// `events` under "hooks" in `doc`: "hooks" and each event's list when the
// document lacks them now, and those an earlier install made (`before`, its
// record). Without a record (an older qv installed), a container holding
// qv's handlers alone was an install's. Sorted.
std::vector<std::string> madeContainers(const Object& doc, const std::vector<std::string>& events,
                                        const std::vector<std::string>* before);

// Keeps the bytes beside the file as "<file>.qv-backup-YYYYMMDD-HHMMSS" (0600).
base::Result<std::string> backup(const std::string& path, std::string_view bytes, const Env& env);

// Replaces the file whole, keeping its permission bits (0644 for a new file).
// A symbolic link is followed: its target is replaced, the link stays.
base::Status writeKeepingMode(const std::string& path, std::string_view bytes);

}  // namespace qv::hooks
