#include "desktop/graph/tab_kind.h"

#include <fmt/format.h>

#include <array>

namespace desktop::graph {

std::string GraphKind::debug(const Key& k) {
  return fmt::format("Graph({}, {})", records::fmt_tab_target(k.target),
                     records::debug_quoted(k.session));
}

std::string GraphKind::title(const Key& k, const records::TabFacts& facts) {
  std::string out = fmt::format("Agents{}{}", records::kTitleDot,
                                records::target_label(k.target, facts.this_machine));
  if (k.session.empty()) return out;
  out += fmt::format("{}{}", records::kTitleArrow, k.session);
  if (facts.graph_window) out += fmt::format("{}{}", records::kTitleArrow, *facts.graph_window);
  return out;
}

std::optional<SavedGraphTab> GraphKind::save(const Key& k, const records::TabFacts& facts) {
  return Saved{k.target, k.session, k.session.empty() ? std::nullopt : facts.graph_window};
}

void GraphKind::write(records::JsonOut& o, const Saved& s) {
  write_target_member(o, s.target);
  o.member("session");
  records::append_json_string(o.text, s.session);
  o.member("window");
  o.text += s.window ? std::to_string(*s.window) : "null";
}

base::Result<SavedGraphTab> GraphKind::read(const records::Content& rest) {
  using records::Content;
  static constexpr std::array<std::string_view, 3> n = {"target", "session", "window"};
  auto f = records::fields_of(rest, n, 2, saved_name);
  if (!f) return std::unexpected(f.error());
  auto t = records::read_saved_target((*f)[0]);
  if (!t) return std::unexpected(t.error());
  auto s = records::string_field((*f)[1], "session");
  if (!s) return std::unexpected(s.error());
  std::optional<int64_t> window;
  if (const Content* w = (*f)[2]; w && w->kind != Content::Kind::Null) {
    if (w->kind == Content::Kind::Signed)
      window = w->i;
    else if (w->kind == Content::Kind::Unsigned && w->u <= uint64_t(INT64_MAX))
      window = static_cast<int64_t>(w->u);
    else
      return base::fail("`window` is not a 64-bit integer");
  }
  return Saved{std::move(*t), std::move(*s), window};
}

}  // namespace desktop::graph
