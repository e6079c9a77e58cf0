#include "qv/tmuxlayout/tmuxlayout.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qv::tmuxlayout {
namespace {

constexpr int kMaxDepth = 64;

// One node of a JSON layout ("t" "p" marks a pane).
struct JsonNode {
  std::string t;
  int w = 0, h = 0, x = 0, y = 0;
  std::string id;
  std::vector<JsonNode> children;
};

bool decode_node(const nlohmann::json& j, JsonNode& n, int depth) {
  if (!j.is_object() || depth > 512) return false;
  auto text = [&](const char* key, std::string& out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_string()) return false;
    out = j[key].get<std::string>();
    return true;
  };
  auto integer = [&](const char* key, int& out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_number_integer()) return false;
    auto v = j[key].get<long long>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
  };
  int index = 0;
  if (!text("t", n.t) || !integer("w", n.w) || !integer("h", n.h) || !integer("x", n.x) ||
      !integer("y", n.y) || !text("I", n.id) || !integer("i", index))
    return false;
  if (j.contains("c") && !j["c"].is_null()) {
    if (!j["c"].is_array()) return false;
    for (const auto& c : j["c"]) {
      JsonNode child;
      if (!decode_node(c, child, depth + 1)) return false;
      n.children.push_back(std::move(child));
    }
  }
  return true;
}

std::optional<JsonNode> read_json(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("L")) return std::nullopt;
  JsonNode root;
  if (!decode_node(j["L"], root, 0)) return std::nullopt;
  if (root.w <= 0 || root.h <= 0) return std::nullopt;
  return root;
}

const JsonNode* find(const JsonNode& n, std::string_view id, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (n.t == "p") return n.id == id ? &n : nullptr;
  for (const auto& c : n.children) {
    if (const JsonNode* hit = find(c, id, depth + 1)) return hit;
  }
  return nullptr;
}

struct Cell {
  int w = 0, h = 0, x = 0, y = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view want) : s_(text), want_(want) {}

  bool cell(int depth, Cell& out) {
    if (depth > kMaxDepth) return false;
    int w, h, x, y;
    if (!num(w) || !eat('x') || !num(h) || !eat(',') || !num(x) || !eat(',') || !num(y))
      return false;
    out = {w, h, x, y};
    if (pos_ < s_.size() && (s_[pos_] == '{' || s_[pos_] == '[')) {
      char closer = s_[pos_] == '{' ? '}' : ']';
      ++pos_;
      for (;;) {
        Cell child;
        if (!cell(depth + 1, child)) return false;
        if (eat(closer)) return true;
        if (!eat(',')) return false;
      }
    }
    if (!eat(',')) return false;
    size_t start = pos_;
    int pane;
    if (!num(pane)) return false;
    if (s_.substr(start, pos_ - start) == want_) box_ = out;
    return true;
  }

  bool done() const { return pos_ == s_.size(); }
  const std::optional<Cell>& box() const { return box_; }

 private:
  bool num(int& out) {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    size_t n = pos_ - start;
    if (n == 0 || n > 9) return false;
    out = std::stoi(std::string(s_.substr(start, n)));
    return true;
  }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view s_;
  std::string_view want_;
  size_t pos_ = 0;
  std::optional<Cell> box_;
};

int leading_int(std::string_view s) {
  long long v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 10; ++i) v = v * 10 + (s[i] - '0');
  if (i == 0 || i != s.size()) return 0;
  return v > INT32_MAX ? 0 : static_cast<int>(v);
}

}  // namespace

WindowSize Size(std::string_view layout) {
  if (layout.starts_with("{")) {
    auto root = read_json(layout);
    if (!root) return {};
    return {root->w, root->h};
  }
  auto comma = layout.find(',');
  if (comma == std::string_view::npos) return {};
  std::string_view rest = layout.substr(comma + 1);
  rest = rest.substr(0, rest.find(','));
  auto x = rest.find('x');
  if (x == std::string_view::npos) return {};
  return {leading_int(rest.substr(0, x)), leading_int(rest.substr(x + 1))};
}

std::optional<PaneBox> Pane(std::string_view layout, std::string_view pane_id) {
  if (pane_id.empty() || pane_id[0] != '%') return std::nullopt;
  if (layout.starts_with("{")) {
    auto root = read_json(layout);
    if (!root) return std::nullopt;
    const JsonNode* hit = find(*root, pane_id, 0);
    if (!hit) return std::nullopt;
    return PaneBox{hit->x, hit->y, hit->w, hit->h, root->x, root->y, root->w, root->h};
  }
  auto comma = layout.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  Parser p(layout.substr(comma + 1), pane_id.substr(1));
  Cell root;
  if (!p.cell(0, root) || !p.done() || root.w == 0 || root.h == 0 || !p.box()) return std::nullopt;
  const Cell& b = *p.box();
  return PaneBox{b.x, b.y, b.w, b.h, root.x, root.y, root.w, root.h};
}

}  // namespace qv::tmuxlayout
