#include <re2/re2.h>

#include <algorithm>

#include "qv/mux/mux.h"

namespace qv::mux {
namespace {

const RE2& session_re() {
  static const RE2 re("^[A-Za-z0-9_-]{1,64}$");
  return re;
}
const RE2& client_re() {
  static const RE2 re("^[a-z0-9]{1,16}$");
  return re;
}
const RE2& pane_re() {
  static const RE2 re("^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$");
  return re;
}
const RE2& target_re() {
  static const RE2 re(R"(^(?:(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}|[0-9]{1,6}\.[0-9]{1,6})$)");
  return re;
}
const RE2& window_re() {
  static const RE2 re("^@?[0-9]{1,9}$");
  return re;
}

bool is_view_of(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() || name.substr(0, base.size()) != base) return false;
  std::string_view rest = name.substr(base.size());
  if (rest == "-mobile") return true;
  return rest.starts_with("__") && ValidClient(rest.substr(2));
}

bool view_form(std::string_view name) {
  return ViewNameBase(name).has_value();
}

}  // namespace

std::optional<std::string> ViewNameBase(std::string_view name) {
  constexpr std::string_view mobile = "-mobile";
  if (name.size() > mobile.size() && name.ends_with(mobile))
    return std::string(name.substr(0, name.size() - mobile.size()));
  size_t at = name.rfind("__");
  if (at == std::string_view::npos || at == 0 || !ValidClient(name.substr(at + 2)))
    return std::nullopt;
  return std::string(name.substr(0, at));
}

bool ValidName(std::string_view session) {
  return RE2::FullMatch(session, session_re());
}
bool ValidClient(std::string_view client) {
  return RE2::FullMatch(client, client_re());
}
bool ValidPaneID(std::string_view pane) {
  return RE2::FullMatch(pane, pane_re());
}
bool ValidBarePaneID(std::string_view pane) {
  // By hand, not a pattern: `qv hook` checks it on every agent event.
  if (pane.size() < 2 || pane.size() > 10 || pane[0] != '%') return false;
  return std::all_of(pane.begin() + 1, pane.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool ValidPaneTarget(std::string_view target) {
  return RE2::FullMatch(target, target_re());
}
bool ValidWindowTarget(std::string_view window) {
  return RE2::FullMatch(window, window_re());
}

std::string ViewNameFor(std::string_view session, std::string_view client) {
  return std::string(session) + "__" +
         (ValidClient(client) ? std::string(client) : std::string("anon"));
}

bool IsInternalView(std::string_view name, std::string_view group,
                    const std::vector<std::string>& members) {
  if (group.empty()) return false;
  if (name != group && is_view_of(name, group)) return true;
  for (const auto& m : members) {
    if (!m.empty() && m != name && is_view_of(name, m)) return true;
  }
  // Left behind by its session, renamed and then ended: a group that holds
  // nothing but views.
  return view_form(name) && std::all_of(members.begin(), members.end(),
                                        [](const std::string& m) { return view_form(m); });
}

std::string ViewBase(std::string_view name, std::string_view group,
                     const std::vector<std::string>& members) {
  if (group.empty()) return "";
  if (name != group && is_view_of(name, group)) return std::string(group);
  for (const auto& m : members) {
    if (!m.empty() && m != name && is_view_of(name, m)) return m;
  }
  return "";
}

}  // namespace qv::mux
