#include "desktop/ui/keymap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace desktop::ui {
namespace {

std::vector<std::string_view> split_keys(std::string_view text) {
  // "ctrl-alt--" is ctrl, alt and the "-" key: a "-" right after a "-" is a key.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' && i > start) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

base::Result<Keystroke> Keystroke::parse(std::string_view text) {
  Keystroke k;
  auto parts = split_keys(text);
  if (parts.empty()) return base::fail(fmt::format("empty keystroke \"{}\"", text));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto w = parts[i];
    if (w == "ctrl" || w == "secondary")
      k.modifiers.ctrl = true;
    else if (w == "alt")
      k.modifiers.alt = true;
    else if (w == "shift")
      k.modifiers.shift = true;
    else if (w == "cmd" || w == "super" || w == "platform")
      k.modifiers.platform = true;
    else
      return base::fail(fmt::format("unknown modifier \"{}\" in \"{}\"", w, text));
  }
  std::string key(parts.back());
  if (key.empty()) return base::fail(fmt::format("no key in \"{}\"", text));
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  k.key = std::move(key);
  return k;
}

std::string Keystroke::text() const {
  std::string out;
  if (modifiers.ctrl) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.platform) out += "platform-";
  return out + key;
}

std::string Keystroke::label() const {
  std::string out;
  if (modifiers.ctrl) out += "Ctrl+";
  if (modifiers.alt) out += "Alt+";
  if (modifiers.shift) out += "Shift+";
  if (modifiers.platform) out += "Meta+";
  std::string k = key;
  if (k.size() == 1)
    k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
  else if (!k.empty()) {
    static const std::pair<const char*, const char*> named[] = {
        {"pageup", "PgUp"}, {"pagedown", "PgDown"}, {"escape", "Esc"}};
    bool done = false;
    for (auto [from, to] : named)
      if (k == from) {
        k = to;
        done = true;
      }
    if (!done) k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
  }
  return out + k;
}

bool KeyContext::has(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

KeyContext KeyContext::parse(std::string_view text) {
  KeyContext c;
  std::string cur;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!cur.empty()) c.names.push_back(std::move(cur)), cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) c.names.push_back(std::move(cur));
  return c;
}

base::Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
  ContextPredicate p;
  auto gt = text.find('>');
  if (gt == std::string_view::npos) {
    p.inner_ = trim(text);
  } else {
    p.outer_ = trim(text.substr(0, gt));
    p.inner_ = trim(text.substr(gt + 1));
    if (p.outer_->empty() || p.outer_->find_first_of(" \t>") != std::string::npos)
      return base::fail(fmt::format("bad key context \"{}\"", text));
  }
  if (p.inner_.empty() || p.inner_.find_first_of(" \t>") != std::string::npos)
    return base::fail(fmt::format("bad key context \"{}\"", text));
  return p;
}

size_t ContextPredicate::depth_in(const std::vector<KeyContext>& stack) const {
  for (size_t d = stack.size(); d >= 1; --d) {
    if (!stack[d - 1].has(inner_)) continue;
    if (!outer_) return d;
    for (size_t e = d - 1; e >= 1; --e)
      if (stack[e - 1].has(*outer_)) return d;
  }
  return 0;
}

std::string ContextPredicate::text() const {
  return outer_ ? *outer_ + " > " + inner_ : inner_;
}

KeyBinding key_binding(std::string_view keys, const Action& action,
                       std::optional<std::string_view> context) {
  auto k = Keystroke::parse(keys);
  if (!k) {
    std::fprintf(stderr, "key binding: %s\n", k.error().text().c_str());
    std::abort();
  }
  KeyBinding b{*k, action.boxed_clone(), std::nullopt};
  if (context) {
    auto p = ContextPredicate::parse(*context);
    if (!p) {
      std::fprintf(stderr, "key binding: %s\n", p.error().text().c_str());
      std::abort();
    }
    b.context = *p;
  }
  return b;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  for (auto& b : bindings) bindings_.push_back(std::move(b));
}

std::vector<const KeyBinding*> Keymap::match(const Keystroke& keystroke,
                                             const std::vector<KeyContext>& stack) const {
  struct Hit {
    size_t depth;
    size_t index;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    const auto& b = bindings_[i];
    if (!(b.keystroke == keystroke)) continue;
    size_t depth = b.context ? b.context->depth_in(stack) : stack.size();
    if (b.context && depth == 0) continue;
    hits.push_back({depth, i});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.index > b.index;
  });
  std::vector<const KeyBinding*> out;
  for (auto h : hits) out.push_back(&bindings_[h.index]);
  return out;
}

const KeyBinding* Keymap::binding_for(const Action& action) const {
  const KeyBinding* with_context = nullptr;
  for (size_t i = bindings_.size(); i-- > 0;) {
    const auto& b = bindings_[i];
    if (!b.action->equals(action)) continue;
    if (!b.context) return &b;
    if (!with_context) with_context = &b;
  }
  return with_context;
}

std::optional<Keystroke> Keymap::reachable_keystroke(const Action& action,
                                                     const std::vector<KeyContext>& stack) const {
  for (size_t i = bindings_.size(); i-- > 0;) {
    const auto& b = bindings_[i];
    if (!b.action->equals(action)) continue;
    auto tried = match(b.keystroke, stack);
    if (!tried.empty() && tried.front()->action->equals(action)) return b.keystroke;
  }
  return std::nullopt;
}

}  // namespace desktop::ui
