// What an upload is: its type from its first bytes, the extension it is
// stored under, and how a stored file is shown.
#include "qv/upload/types.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/upload/upload.h"

namespace qv::upload {

namespace {

using Table = std::vector<std::pair<std::string_view, std::string_view>>;

// Keyed by type, like imageTypes, while textTypes is keyed by extension. The views point at string
// literals, so what find returns stays valid.
const Table& videoTypes() {
  static const Table t = {
      {"video/mp4", ".mp4"}, {"video/quicktime", ".mov"}, {"video/webm", ".webm"}};
  return t;
}

// A miss is an empty view, which callers test with empty(), so no table may hold an empty value.
std::string_view find(const Table& t, std::string_view key) {
  for (const auto& [k, v] : t)
    if (k == key) return v;
  return {};
}

// Bytes 4 to 7 name the box and 8 to 11 the major brand. Only the major brand counts here, not the
// compatible ones listed after it.
bool isHEIF(std::string_view h) {
  if (h.size() < 12 || h.substr(4, 4) != "ftyp") return false;
  static const std::string_view brands[] = {"heic", "heix", "hevc", "hevx",
                                            "heim", "heis", "mif1", "msf1"};
  return std::find(std::begin(brands), std::end(brands), h.substr(8, 4)) != std::end(brands);
}

// The caller must make sure that four bytes follow `at`. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended; 00 00 00 18 gives 24.
uint32_t be32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

std::optional<std::string> video(std::string_view h, std::string_view ext) {
  if (h.size() >= 4 && h.starts_with("\x1a\x45\xdf\xa3")) {
    // Matroska files open with the same four bytes, so the word "webm" near the start decides, and
    // without it the file is no accepted video.
    if (h.substr(0, 64).find("webm") != std::string_view::npos) return "video/webm";
    return std::nullopt;
  }
  if (h.size() >= 12 && h.substr(4, 4) == "ftyp") {
    std::string_view major = h.substr(8, 4);
    // Tested before the brand list, since such pictures and audio files may also name an MP4 brand
    // as compatible and would pass as video.
    for (std::string_view no : {"avif", "avis", "M4A ", "M4B ", "M4P "})
      if (major == no) return std::nullopt;
    if (major == "qt  ") return "video/quicktime";
    size_t end = h.size();
    // The box's own size ends the brand list when it is plausible and fits the head; otherwise the
    // scan runs to the end of the head.
    if (uint32_t box = be32(h, 0); box > 15 && box <= h.size()) end = box;
    std::vector<std::string_view> brands = {major};
    // Bytes 12 to 15 are the minor version, so the compatible brands start at 16: a box of 24
    // bytes holds two, at 16 and 20.
    for (size_t at = 16; at + 4 <= end; at += 4) brands.push_back(h.substr(at, 4));
    static const std::string_view mp4[] = {"isom", "iso2", "iso4", "iso5", "iso6", "mp41",
                                           "mp42", "avc1", "dash", "MSNV", "XAVC", "M4V ",
                                           "M4VH", "M4VP", "3gp4", "3gp5", "3gp6", "3g2a"};
    // The major brand comes first, then the others in file order, and the first one known decides:
    // "isom" ahead of "qt  " makes it MP4.
    for (auto b : brands) {
      if (std::find(std::begin(mp4), std::end(mp4), b) != std::end(mp4)) return "video/mp4";
      if (b == "qt  ") return "video/quicktime";
    }
    return std::nullopt;
  }
  // QuickTime files may lack the ftyp box. These words alone are weak evidence, as a text starting
  // "the free disk" has "free" at byte 4, so the extension must agree.
  if (h.size() >= 12 && (ext == ".mov" || ext == ".qt")) {
    for (std::string_view box : {"moov", "mdat", "free", "skip", "wide", "pnot"})
      if (h.substr(4, 4) == box) return "video/quicktime";
  }
  return std::nullopt;
}

// The head may end inside a UTF-8 character, so up to three bytes are dropped from its end: one
// ending in the first two bytes of a three-byte character passes at a cut of 2. The cut of three
// is returned untested, so the caller must check the result itself.
std::string_view trimPartial(std::string_view h) {
  for (size_t cut = 0; cut < 3 && cut < h.size(); ++cut)
    if (base::utf8_is_valid(h.substr(0, h.size() - cut))) return h.substr(0, h.size() - cut);
  return h.substr(0, h.size() >= 3 ? h.size() - 3 : 0);
}

// "Text/CSV; charset=utf-8" becomes "text/csv"; without a semicolon the whole value is taken.
std::string mediaType(std::string_view t) {
  t = t.substr(0, t.find(';'));
  return base::ascii_lower(base::trim_space(t));
}

}  // namespace

// One extension per type, the one extFor stores under. The other spelling, ".jpeg", is handled by
// hand in extFits and TypeOf.
const Table& imageTypes() {
  static const Table t = {{"image/png", ".png"},   {"image/jpeg", ".jpg"},
                          {"image/gif", ".gif"},   {"image/webp", ".webp"},
                          {"image/heic", ".heic"}, {"image/heif", ".heif"}};
  return t;
}

// A new entry does two things: Allowed types valid text by it, and extFits lets the file keep that
// extension.
const Table& textTypes() {
  static const Table t = {{".txt", "text/plain"},
                          {".log", "text/plain"},
                          {".sql", "text/plain"},
                          {".ts", "text/plain"},
                          {".tsx", "text/plain"},
                          {".go", "text/plain"},
                          {".py", "text/plain"},
                          {".swift", "text/plain"},
                          {".kt", "text/plain"},
                          {".java", "text/plain"},
                          {".rs", "text/plain"},
                          {".c", "text/plain"},
                          {".h", "text/plain"},
                          {".cpp", "text/plain"},
                          {".sh", "text/plain"},
                          {".ini", "text/plain"},
                          {".conf", "text/plain"},
                          {".md", "text/markdown"},
                          {".markdown", "text/markdown"},
                          {".csv", "text/csv"},
                          {".tsv", "text/tab-separated-values"},
                          {".json", "application/json"},
                          {".yaml", "application/yaml"},
                          {".yml", "application/yaml"},
                          {".toml", "application/toml"},
                          {".xml", "application/xml"},
                          {".html", "text/html"},
                          {".diff", "text/x-diff"},
                          {".patch", "text/x-diff"},
                          {".js", "text/javascript"},
                          {".css", "text/css"}};
  return t;
}

// The dot is part of the result, and a dot in a folder's name does not count: "a.TAR.GZ" gives
// ".gz", "dir.d/file" gives nothing.
std::string lowerExt(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return base::ascii_lower(name.substr(dot));
}

// The content sniffing of the WHATWG MIME Sniffing Standard, as far as
// uploads need it: pictures, PDF, the text types and unknown binary data.
std::string Sniff(std::string_view head) {
  std::string_view h = head.substr(0, 512);
  // Only the markup tests skip leading white space; the other signatures must start at the first
  // byte.
  std::string_view ws = h;
  while (!ws.empty() &&
         (ws[0] == '\t' || ws[0] == '\n' || ws[0] == '\f' || ws[0] == '\r' || ws[0] == ' '))
    ws.remove_prefix(1);
  static const std::string_view html[] = {"<!DOCTYPE HTML",
                                          "<HTML",
                                          "<HEAD",
                                          "<SCRIPT",
                                          "<IFRAME",
                                          "<H1",
                                          "<DIV",
                                          "<FONT",
                                          "<TABLE",
                                          "<A",
                                          "<STYLE",
                                          "<TITLE",
                                          "<B",
                                          "<BODY",
                                          "<BR",
                                          "<P",
                                          "<!--"};
  for (auto tag : html) {
    // One byte must follow the tag, because the next character is what ends it: "<p>" is HTML,
    // while "<pre>" matches "<P" but goes on with 'r'.
    if (ws.size() <= tag.size()) continue;
    if (base::ascii_lower(ws.substr(0, tag.size())) != base::ascii_lower(tag)) continue;
    char next = ws[tag.size()];
    if (next == ' ' || next == '>') return "text/html";
  }
  if (ws.starts_with("<?xml")) return "text/xml";
  if (h.starts_with("%PDF-")) return "application/pdf";
  // Byte order marks are tested before the scan for control bytes, which the zero bytes of UTF-16
  // text would fail.
  if (h.starts_with("\xfe\xff") || h.starts_with("\xff\xfe") || h.starts_with("\xef\xbb\xbf"))
    return "text/plain";
  if (h.starts_with("GIF87a") || h.starts_with("GIF89a")) return "image/gif";
  if (h.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (h.starts_with("\xff\xd8\xff")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF size, which varies and is not compared.
  if (h.size() >= 14 && h.starts_with("RIFF") && h.substr(8, 6) == "WEBPVP") return "image/webp";
  // This type is missing from imageTypes, so in Allowed such a file passes neither as a picture
  // nor as text.
  if (h.starts_with("BM")) return "image/bmp";
  // Tab, line feed, form feed, carriage return and escape are let through, so a terminal log with
  // colour codes is still text.
  for (unsigned char c : h)
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
      return "application/octet-stream";
  return "text/plain";
}

bool IsVideo(std::string_view type) {
  return !find(videoTypes(), type).empty();
}

// The content decides first; the extension and the declared type only choose between kinds that
// the bytes cannot tell apart. SaveSized answers nullopt with a 415.
std::optional<std::string> Allowed(std::string_view head, std::string_view ext,
                                   std::string_view declared) {
  std::string sniffed = Sniff(head);
  if (!find(imageTypes(), sniffed).empty() || sniffed == "application/pdf") return sniffed;
  // Sniff knows neither HEIF nor video, so both are looked for here, before the text branch.
  if (isHEIF(head)) return ext == ".heif" ? "image/heif" : "image/heic";
  if (auto v = video(head, ext)) return v;
  if (sniffed.starts_with("text/") && base::utf8_is_valid(trimPartial(head))) {
    // A listed extension outranks both the sniffed and the declared type: HTML named "a.md" is
    // text/markdown. Without one, a declared type counts only if it is a text type or JSON.
    if (auto t = find(textTypes(), ext); !t.empty()) return std::string(t);
    std::string d = mediaType(declared);
    if (d.starts_with("text/") || d == "application/json") return d;
    return "text/plain";
  }
  return std::nullopt;
}

bool extFits(std::string_view type, std::string_view ext) {
  if (auto e = find(imageTypes(), type); !e.empty())
    return e == ext || (type == "image/jpeg" && ext == ".jpeg");
  if (type == "application/pdf") return ext == ".pdf";
  if (type == "video/mp4") return ext == ".mp4" || ext == ".m4v";
  if (type == "video/webm") return ext == ".webm";
  if (type == "video/quicktime") return ext == ".mov" || ext == ".qt";
  // What is left is text, and any listed extension fits it. Plain text named "notes.exe" does not
  // fit, so SaveSized stores it under extFor's ".txt".
  return !find(textTypes(), ext).empty();
}

std::string extFor(std::string_view type) {
  if (auto e = find(imageTypes(), type); !e.empty()) return std::string(e);
  if (auto e = find(videoTypes(), type); !e.empty()) return std::string(e);
  if (type == "text/csv") return ".csv";
  if (type == "text/markdown") return ".md";
  if (type == "application/pdf") return ".pdf";
  if (type == "application/json") return ".json";
  // Also covers text types without a line above: a nameless upload declared as text/html is stored
  // as ".txt".
  return ".txt";
}

// Goes by the name alone, without opening the file, so it relies on SaveSized having stored an
// extension that fits the content.
std::string TypeOf(std::string_view name) {
  std::string ext = lowerExt(name);
  for (const auto& [type, e] : imageTypes())
    if (e == ext) return std::string(type);
  if (ext == ".jpeg") return "image/jpeg";
  for (const auto& [type, e] : videoTypes())
    if (e == ext) return std::string(type);
  if (ext == ".qt") return "video/quicktime";
  if (ext == ".m4v") return "video/mp4";
  if (ext == ".pdf") return "application/pdf";
  if (auto t = find(textTypes(), ext); !t.empty()) return std::string(t);
  return "application/octet-stream";
}

std::string inlineType(std::string_view type) {
  static const std::string_view own[] = {"image/png",  "image/jpeg", "image/gif",      "image/webp",
                                         "image/heic", "image/heif", "application/pdf"};
  if (std::find(std::begin(own), std::end(own), type) != std::end(own) ||
      type.starts_with("video/"))
    return std::string(type);
  // Text is shown as plain text whatever its kind, so a browser displays the source of an HTML
  // file instead of rendering it.
  if (type.starts_with("text/") || type == "application/json" || type == "application/yaml" ||
      type == "application/toml" || type == "application/xml")
    return "text/plain; charset=utf-8";
  // Empty means there is no type to show it as; TypeOf's application/octet-stream ends up here.
  return "";
}

// Gives the name twice, in ASCII for old clients and percent-encoded as UTF-8: "é.txt" becomes
// filename="_.txt" and filename*=UTF-8''%C3%A9.txt.
std::string disposition(std::string_view kind, std::string_view name) {
  std::string plain;
  for (size_t i = 0; i < name.size();) {
    auto r = base::runes::decode(name.substr(i));
    char32_t c = r.valid ? r.cp : 0xFFFD;
    // One underscore stands for a whole character, not for each of its bytes. A quote or backslash
    // would break the quoted string.
    plain += (c < 0x20 || c > 0x7e || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    // Advances by at least one byte, so the loop ends even if the decoder reports a length of
    // zero.
    i += std::max<size_t>(r.len, 1);
  }
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return std::string(kind) + "; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::string SafeName(std::string_view text) {
  std::string out;
  bool lastDash = false;
  for (size_t i = 0; i < text.size();) {
    auto r = base::runes::decode(text.substr(i));
    char32_t c = r.valid ? r.cp : 0xFFFD;
    i += std::max<size_t>(r.len, 1);
    bool ascii = c < 0x80;
    // An invalid byte has become U+FFFD, which is no letter, so it separates words like a space
    // does.
    bool keep = ascii ? (std::isalnum(static_cast<int>(c)) || c == '.' || c == '_' || c == '-')
                      : isLetterOrDigit(c);
    if (keep) {
      base::runes::append(out, c);
      lastDash = false;
    } else if (!out.empty() && !lastDash) {
      out += '-';
      lastDash = true;
    }
  }
  // The text's own dashes are kept above and do not set lastDash, so "a - b" arrives here as
  // "a---b" and leaves as "a-b".
  std::string squeezed;
  for (char c : out)
    if (!(c == '-' && !squeezed.empty() && squeezed.back() == '-')) squeezed += c;
  auto trim = [](std::string& s, bool front) {
    while (!s.empty() && (s.back() == '-' || s.back() == '.')) s.pop_back();
    if (front) {
      // Leading dots go too, so the name is never a hidden file's, and ".." comes out empty.
      size_t b = s.find_first_not_of("-.");
      s = b == std::string::npos ? "" : s.substr(b);
    }
  };
  trim(squeezed, true);
  // Counted in characters, so the cut does not split a multi-byte one. It can leave a dash or dot
  // at the new end, hence the second trim; the front is already done.
  if (base::runes::count(squeezed) > 80) {
    squeezed = std::string(base::runes::prefix(squeezed, 80));
    trim(squeezed, false);
  }
  return squeezed;
}

}  // namespace qv::upload

namespace qv::upload {

// The locale is made once, on the first call, and kept for the life of the process.
bool isLetterOrDigit(char32_t c) {
  // The C library's Unicode tables, through a UTF-8 locale of its own so
  // that the process's locale does not matter.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // newlocale gives null where the locale is not available. The ranges below then decide; they
  // reject ASCII, which SafeName judges itself.
  if (loc) return ::iswalnum_l(static_cast<wint_t>(c), loc);
  // Without it: letters of the scripts beyond Latin-1's symbols.
  return c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) &&
         !(c >= 0x3000 && c <= 0x303F) && c != 0xFFFD;
}

}  // namespace qv::upload
