/*
 * Compares and labels vault folders by their path text alone, and gives the two tab kinds their
 * debug names, titles and saved form. A kind's write and read share member names, so the two must
 * change together. Each read hands back the first error it meets.
 */
#include "desktop/vault/tab_kind.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace desktop::vault {

namespace {

// Splits at either slash and drops empty and "." parts; ".." is kept as it stands. "/a//b/" gives
// "/", "a", "b" and "a/b" gives "a", "b", so a rooted path never equals a relative one. The parts
// are views into p, which must outlive them.
std::vector<std::string_view> folder_parts(std::string_view p) {
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && (p[0] == '/' || p[0] == '\\');
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    auto part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  if (absolute) out.insert(out.begin(), "/");
  return out;
}

}  // namespace

bool folder_parts_equal(std::string_view a, std::string_view b) {
  return folder_parts(a) == folder_parts(b);
}

// "/home/u/notes/" gives "notes". The loop keeps one character, so "/" survives it, leaves an
// empty last part and comes back whole, as do "" and "a/..".
std::string vault_folder_label(std::string_view folder) {
  std::string_view f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
  auto cut = f.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? f : f.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::string(folder);
  return std::string(last);
}

std::string VaultKind::debug(const Key& k) {
  return fmt::format("Vault({})", records::debug_quoted(k.folder));
}

std::string VaultKind::title(const Key& k, const records::TabFacts&) {
  return fmt::format("Vault{}{}", records::kTitleDot, vault_folder_label(k.folder));
}

void VaultKind::write(records::JsonOut& o, const Saved& s) {
  o.member("root");
  records::append_json_string(o.text, s.root);
}

base::Result<SavedVaultTab> VaultKind::read(const records::Content& rest) {
  static constexpr std::array<std::string_view, 1> n = {"root"};
  auto f = records::fields_of(rest, n, 1, saved_name);
  if (!f) return std::unexpected(f.error());
  auto root = records::string_field((*f)[0], "root");
  if (!root) return std::unexpected(root.error());
  return Saved{std::move(*root)};
}

std::string DocKind::debug(const Key& k) {
  return fmt::format("Doc({}, {})", records::fmt_tab_target(k.target),
                     records::debug_quoted(k.scope));
}

std::string DocKind::title(const Key& k, const records::TabFacts& facts) {
  // Every piece of the scope, empty ones included.
  std::string out = fmt::format("Doc{}{}", records::kTitleDot,
                                records::target_label(k.target, facts.this_machine));
  size_t i = 0;
  while (true) {
    size_t j = k.scope.find('/', i);
    out += records::kTitleArrow;
    out += k.scope.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // The piece after the last slash ends the loop: "a/b" adds two pieces, and "a/" adds "a" and
    // an empty one.
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

void DocKind::write(records::JsonOut& o, const Saved& s) {
  write_target_member(o, s.target);
  o.member("scope");
  records::append_json_string(o.text, s.scope);
}

base::Result<SavedDocTab> DocKind::read(const records::Content& rest) {
  static constexpr std::array<std::string_view, 2> n = {"target", "scope"};
  auto f = records::fields_of(rest, n, 1, saved_name);
  if (!f) return std::unexpected(f.error());
  auto t = records::read_saved_target((*f)[0]);
  if (!t) return std::unexpected(t.error());
  std::string scope;
  // A missing scope stays empty, but one that is there and cannot be read fails the whole tab.
  if ((*f)[1]) {
    auto s = records::string_field((*f)[1], "scope");
    if (!s) return std::unexpected(s.error());
    scope = std::move(*s);
  }
  return Saved{std::move(*t), std::move(scope)};
}

}  // namespace desktop::vault
