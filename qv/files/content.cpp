// What a file's bytes are: an image, text in one of four encodings, or
// neither; and the language of a text by its name.
#include <algorithm>
#include <map>
#include <string>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/files/files.h"

namespace qv::files {

namespace {

// The extension keeps its dot and is lowercased, so "A.BMP" gives ".bmp". A dot before the last
// slash belongs to a directory: "v1.2/readme" gives "".
std::string lowerExt(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return base::ascii_lower(name.substr(dot));
}

// Whether a pair pattern of zero bytes says UTF-16: 'l' little-endian, 'b' big, 0 neither.
char zeroPattern(std::string_view b) {
  // Rounding down to an even count keeps b[i + 1] in range, and the cap bounds the work on large
  // input.
  size_t n = std::min<size_t>(b.size(), 4096) & ~size_t{1};
  if (n < 4) return 0;
  size_t pairs = n / 2, firstZero = 0, secondZero = 0;
  for (size_t i = 0; i < n; i += 2) {
    if (b[i] == 0) firstZero++;
    if (b[i + 1] == 0) secondZero++;
  }
  // Latin letters in UTF-16 have a zero high byte, which comes second in little-endian. Of 100
  // pairs, at least 90 must have a zero there and fewer than 10 a zero in the other place. Text
  // mostly outside that range gives 0.
  if (firstZero * 10 < pairs && secondZero * 10 >= pairs * 9) return 'l';
  if (secondZero * 10 < pairs && firstZero * 10 >= pairs * 9) return 'b';
  return 0;
}

}  // namespace

std::string ImageType(std::string_view b, std::string_view name) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length that varies, so they are skipped. The size test comes first because
  // substr throws when its start is past the end.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // Two letters are weak evidence that ordinary text could also show, so the name must agree.
  if (b.starts_with("BM") && lowerExt(name) == ".bmp") return "image/bmp";
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    auto brand = b.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
  }
  return "";
}

// A UTF-8 character has at most four bytes, so a cut leaves at most three to drop. For a text
// ending in E2 82, the first pass drops 82 and the second E2. The result can still be invalid when
// the bad bytes lie earlier, so callers check it again.
std::string validPrefix(std::string_view b) {
  for (int i = 0; i < 3 && !base::utf8_is_valid(b) && !b.empty(); ++i) {
    // Only a character cut at the end is dropped.
    size_t start = b.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(b[start]) & 0xC0) == 0x80) start--;
    // The last character is whole, so the fault is further back and dropping more would only lose
    // good text.
    if (base::runes::decode(b.substr(start)).valid) break;
    b.remove_suffix(1);
  }
  return std::string(b);
}

// Converts to UTF-8 and never fails: an odd last byte is ignored and a surrogate without its
// partner becomes U+FFFD.
std::string utf16Text(std::string_view b, bool big) {
  std::string out;
  size_t n = b.size() & ~size_t{1};
  auto unit = [&](size_t i) -> char32_t {
    auto hi = static_cast<unsigned char>(b[big ? i : i + 1]);
    auto lo = static_cast<unsigned char>(b[big ? i + 1 : i]);
    return (char32_t{hi} << 8) | lo;
  };
  for (size_t i = 0; i < n; i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      char32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then skips
        // the low half.
        base::runes::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    base::runes::append(out, u);
  }
  return out;
}

// Byte order marks are tested first, as marked UTF-16 usually holds zero bytes too, and they are
// left out of the text. An empty Decoded means the bytes were not taken as text. Set cut when b
// may end inside a character.
Decoded Decode(std::string_view b, bool cut) {
  if (b.starts_with("\xef\xbb\xbf")) {
    std::string rest = cut ? validPrefix(b.substr(3)) : std::string(b.substr(3));
    if (base::utf8_is_valid(rest)) return {rest, "utf-8", true};
    return {};
  }
  if (b.starts_with("\xff\xfe")) return {utf16Text(b.substr(2), false), "utf-16le", true};
  if (b.starts_with("\xfe\xff")) return {utf16Text(b.substr(2), true), "utf-16be", true};
  if (b.find('\0') == std::string_view::npos) {
    std::string text = cut ? validPrefix(b) : std::string(b);
    if (base::utf8_is_valid(text)) return {text, "utf-8", true};
    // Reached only when the bytes are not UTF-8. Any byte string can be read as Latin-1, so the
    // share of control bytes decides: 1000 bytes pass with 10 of them and fail with 11.
    size_t control = 0;
    for (unsigned char c : b)
      if (c < 32 && c != 9 && c != 10 && c != 12 && c != 13 && c != 27) control++;
    if (b.size() < 100 * control) return {};
    std::string latin;
    // Latin-1 byte values equal their code points, so E9 becomes U+00E9, two bytes in UTF-8.
    for (unsigned char c : b) base::runes::append(latin, c);
    return {latin, "latin-1", true};
  }
  switch (zeroPattern(b)) {
    case 'l':
      return {utf16Text(b, false), "utf-16le", true};
    case 'b':
      return {utf16Text(b, true), "utf-16be", true};
    default:
      return {};
  }
}

// Whole names are tried before extensions, which lets "go.mod" and "CMakeLists.txt" match. They
// match only without a directory in front. An unknown name gives "".
std::string Language(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> whole = {
      {"makefile", "makefile"},   {"dockerfile", "dockerfile"}, {"gemfile", "ruby"},
      {"rakefile", "ruby"},       {"podfile", "ruby"},          {"go.mod", "go"},
      {"cmakelists.txt", "cmake"}};
  // Built once, on the first call. Keys must be lowercase and start with the dot, since the lookup
  // uses the lowered name from its last dot on.
  static const std::map<std::string, std::string, std::less<>> byExt = [] {
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"go", {".go"}},
        {"swift", {".swift"}},
        {"kotlin", {".kt", ".kts", ".gradle"}},
        {"java", {".java"}},
        {"javascript", {".js", ".mjs", ".cjs", ".jsx"}},
        {"typescript", {".ts", ".tsx"}},
        {"python", {".py"}},
        {"ruby", {".rb"}},
        {"rust", {".rs"}},
        {"c", {".c", ".h"}},
        {"cpp", {".cc", ".cpp", ".hpp"}},
        {"objc", {".m", ".mm"}},
        {"csharp", {".cs"}},
        {"php", {".php"}},
        {"shell", {".sh", ".bash", ".zsh", ".fish"}},
        {"powershell", {".ps1"}},
        {"sql", {".sql"}},
        {"json", {".json"}},
        {"yaml", {".yaml", ".yml"}},
        {"toml", {".toml"}},
        {"xml", {".xml", ".svg"}},
        {"html", {".html", ".htm", ".vue", ".svelte"}},
        {"css", {".css", ".scss"}},
        {"markdown", {".md", ".markdown", ".mdx"}},
        {"lua", {".lua"}},
        {"dart", {".dart"}},
        {"scala", {".scala"}},
        {"elixir", {".ex", ".exs"}},
        {"haskell", {".hs"}},
        {"diff", {".diff", ".patch"}},
        {"hcl", {".tf", ".hcl"}},
        {"proto", {".proto"}},
    };
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& [lang, exts] : table)
      for (const char* e : exts) m[e] = lang;
    return m;
  }();
  std::string lower = base::ascii_lower(name);
  if (auto it = whole.find(lower); it != whole.end()) return it->second;
  size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return "";
  auto it = byExt.find(lower.substr(dot));
  return it == byExt.end() ? "" : it->second;
}

}  // namespace qv::files
