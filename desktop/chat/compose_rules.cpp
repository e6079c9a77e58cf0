#include "desktop/chat/compose_rules.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/fs.h"
#include "base/runes.h"
#include "desktop/chat/chat_rows.h"
#include "desktop/core/local/home.h"
#include "desktop/records/json_value.h"
#include "desktop/records/unicode_case.h"

namespace desktop::chat {

std::string prepare_for_typing(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      clean += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      continue;
    } else {
      clean += static_cast<char>(c);
    }
  }
  std::vector<std::string_view> lines;
  std::string_view rest = clean;
  while (true) {
    size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\x1b\r";
    out += lines[i];
  }
  return out;
}

bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

Fitted fit_in_draft(std::string_view text, size_t current) {
  size_t room = current >= kDraftCap ? 0 : kDraftCap - current;
  if (text.size() <= room) return {std::string(text), false};
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return {std::string(text.substr(0, cut)), true};
}

namespace {

// Whether the character that ends at `end` is Unicode white space.
bool space_before(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  return trim_unicode(text.substr(start, end - start)).empty();
}

}  // namespace

std::optional<Inserted> insert_path(std::string_view text, size_t cursor, std::string_view path) {
  size_t at = std::min(cursor, text.size());
  std::string piece =
      at == 0 || space_before(text, at) ? std::string(path) + " " : " " + std::string(path) + " ";
  if (text.size() + piece.size() > kDraftCap) return std::nullopt;
  Inserted out;
  out.text = std::string(text.substr(0, at)) + piece + std::string(text.substr(at));
  out.cursor = at + piece.size();
  return out;
}

std::string remove_path(std::string_view text, std::string_view path) {
  std::string p(path);
  std::string s(text);
  struct Try {
    std::string find, put;
  } tries[] = {{" " + p + " ", " "}, {p + " ", ""}, {" " + p, ""}, {p, ""}};
  for (const auto& t : tries) {
    size_t at = s.find(t.find);
    if (at != std::string::npos) return s.replace(at, t.find.size(), t.put);
  }
  return s;
}

std::string content_type_for(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "application/octet-stream";
  std::string ext = records::unicode_lower(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "heic") return "image/heic";
  if (ext == "heif") return "image/heif";
  if (ext == "pdf") return "application/pdf";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  for (const char* t :
       {"md", "txt", "log", "csv", "yml", "xml", "json", "yaml", "toml", "html", "diff", "patch"})
    if (ext == t) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<PictureKind> picture_kind(std::string_view format) {
  std::string f = records::unicode_lower(format);
  if (f == "png") return PictureKind{"png", "image/png"};
  if (f == "jpeg" || f == "jpg") return PictureKind{"jpg", "image/jpeg"};
  if (f == "webp") return PictureKind{"webp", "image/webp"};
  if (f == "gif") return PictureKind{"gif", "image/gif"};
  if (f == "svg") return PictureKind{"svg", "image/svg+xml"};
  if (f == "bmp") return PictureKind{"bmp", "image/bmp"};
  if (f == "tiff") return PictureKind{"tiff", "image/tiff"};
  return std::nullopt;
}

std::string pasted_name(int hour, int minute, int second, std::string_view extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "pasted-%02d%02d%02d.", hour, minute, second);
  return buf + std::string(extension);
}

std::vector<const records::DocMeta*> matching_docs(const std::vector<records::DocMeta>& docs,
                                                   std::string_view filter) {
  std::vector<const records::DocMeta*> out;
  for (const auto& d : docs)
    if (filter.empty() || records::unicode_lower(d.title).find(filter) != std::string::npos ||
        records::unicode_lower(d.session).find(filter) != std::string::npos)
      out.push_back(&d);
  return out;
}

std::string count_text(std::string_view text) {
  if (is_blank(text)) return {};
  std::string_view body = text;
  while (!body.empty() &&
         (body.back() == ' ' || body.back() == '\n' || body.back() == '\t' || body.back() == '\r'))
    body.remove_suffix(1);
  size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
  size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++chars;
  return std::to_string(lines) + (lines == 1 ? " line" : " lines") + " \u00b7 " +
         std::to_string(chars) + (chars == 1 ? " character" : " characters");
}

ComposeDrafts::ComposeDrafts(std::string path) : path_(std::move(path)) {}

void ComposeDrafts::read_once() {
  if (loaded_) return;
  loaded_ = true;
  auto bytes = base::read_file(path_);
  if (!bytes) return;
  records::Json j = records::Json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return;
  std::map<std::string, std::string> drafts;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it->is_string()) return;
    drafts[it.key()] = it->get<std::string>();
  }
  drafts_ = std::move(drafts);
}

std::string ComposeDrafts::load(const std::string& key) {
  std::lock_guard lock(mu_);
  read_once();
  auto it = drafts_.find(key);
  return it == drafts_.end() ? std::string() : it->second;
}

void ComposeDrafts::save(const std::string& key, std::string text) {
  std::lock_guard lock(mu_);
  read_once();
  store_locked(key, std::move(text));
}

void ComposeDrafts::append(const std::string& key, std::string_view text) {
  std::lock_guard lock(mu_);
  read_once();
  auto it = drafts_.find(key);
  store_locked(key, appended_draft(it == drafts_.end() ? std::string_view() : it->second, text));
}

void ComposeDrafts::store_locked(const std::string& key, std::string text) {
  if (is_blank(text)) {
    if (!drafts_.erase(key)) return;
  } else {
    auto it = drafts_.find(key);
    if (it != drafts_.end() && it->second == text) return;
    drafts_[key] = std::move(text);
  }
  write();
}

std::string appended_draft(std::string_view saved, std::string_view text) {
  if (is_blank(saved)) return std::string(text);
  std::string out(base::runes::trim_right(saved));
  out += '\n';
  out += text;
  return out;
}

void ComposeDrafts::write() {
  std::string dir = std::filesystem::path(path_).parent_path().string();
  (void)base::make_dirs(dir, 0700);
  records::Json j = records::Json::object();
  for (const auto& [k, v] : drafts_) j[k] = v;
  std::string bytes;
  try {
    bytes = j.dump(2);
  } catch (...) {
    return;  // a text that is not UTF-8 does not serialise: nothing written
  }
  // A temporary sibling renamed over the file: a crash never leaves every
  // pane's draft half written.
  (void)base::write_file_atomic(path_, bytes, 0600);
}

ComposeDrafts& compose_drafts() {
  static ComposeDrafts drafts(core::desktop_dir() + "/compose-drafts.json");
  return drafts;
}

}  // namespace desktop::chat
