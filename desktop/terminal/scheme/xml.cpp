#include "desktop/terminal/scheme/xml.h"

#include <charconv>

#include "base/runes.h"

namespace desktop::terminal::xml {

std::vector<const Node*> Node::elements() const {
  std::vector<const Node*> out;
  for (const auto& c : children)
    if (c->kind == Kind::Element) out.push_back(c.get());
  return out;
}

std::string Node::first_text() const {
  if (!children.empty() && children.front()->kind == Kind::Text) return children.front()->text;
  return {};
}

const Node* find_first(const Node& root, std::string_view name) {
  if (root.kind == Node::Kind::Element && root.name == name) return &root;
  for (const auto& c : root.children)
    if (const Node* n = find_first(*c, name)) return n;
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  base::Result<std::unique_ptr<Node>> document() {
    std::unique_ptr<Node> root;
    for (;;) {
      skip_space();
      if (at_end()) break;
      if (starts("<?")) {
        if (!skip_past("?>")) return fail("unterminated processing instruction");
      } else if (starts("<!--")) {
        if (!skip_past("-->")) return fail("unterminated comment");
      } else if (starts("<!DOCTYPE")) {
        if (root) return fail("document type after the root element");
        if (auto st = doctype(); !st) return std::unexpected(st.error());
      } else if (starts("<")) {
        if (root) return fail("more than one root element");
        auto e = element(0);
        if (!e) return e;
        root = std::move(*e);
      } else {
        return fail("text outside the root element");
      }
    }
    if (!root) return fail("no root element");
    return root;
  }

 private:
  base::Error error(const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    return base::Error(what + " (line " + std::to_string(line) + ")");
  }
  std::unexpected<base::Error> fail(const std::string& what) const {
    return std::unexpected(error(what));
  }
  bool at_end() const { return pos_ >= s_.size(); }
  bool starts(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  bool skip_past(std::string_view end) {
    size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }
  void skip_space() {
    while (!at_end() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
      ++pos_;
  }
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  }
  std::string name() {
    size_t start = pos_;
    while (!at_end() && name_char(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  base::Status doctype() {
    pos_ += 9;
    // Skip to the closing '>', past an internal subset in brackets and quotes.
    int depth = 0;
    while (!at_end()) {
      char c = s_[pos_++];
      if (c == '"' || c == '\'') {
        size_t end = s_.find(c, pos_);
        if (end == std::string_view::npos) break;
        pos_ = end + 1;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        return {};
      }
    }
    return std::unexpected(error("unterminated document type declaration"));
  }

  base::Status decode(std::string_view raw, std::string& out) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::unexpected(error("bad character reference"));
      std::string_view ref = raw.substr(i + 1, semi - i - 1);
      if (ref == "lt")
        out += '<';
      else if (ref == "gt")
        out += '>';
      else if (ref == "amp")
        out += '&';
      else if (ref == "quot")
        out += '"';
      else if (ref == "apos")
        out += '\'';
      else if (ref.starts_with("#")) {
        uint32_t cp = 0;
        bool hexa = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
        std::string_view digits = ref.substr(hexa ? 2 : 1);
        auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hexa ? 16 : 10);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
            cp > 0x10ffff)
          return std::unexpected(error("bad character reference"));
        base::runes::append(out, char32_t(cp));
      } else {
        return std::unexpected(error("unknown entity &" + std::string(ref) + ";"));
      }
      i = semi;
    }
    return {};
  }

  base::Result<std::unique_ptr<Node>> element(int depth) {
    if (depth > 256) return fail("elements nested too deeply");
    ++pos_;  // '<'
    auto node = std::make_unique<Node>();
    node->name = name();
    if (node->name.empty()) return fail("an element without a name");
    // Attributes (read and dropped: property lists have none that matter).
    for (;;) {
      skip_space();
      if (at_end()) return fail("unterminated tag <" + node->name + ">");
      if (starts("/>")) {
        pos_ += 2;
        return node;
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      std::string attr = name();
      if (attr.empty()) return fail("bad attribute in <" + node->name + ">");
      skip_space();
      if (at_end() || s_[pos_] != '=') return fail("attribute " + attr + " without a value");
      ++pos_;
      skip_space();
      if (at_end() || (s_[pos_] != '"' && s_[pos_] != '\''))
        return fail("unquoted attribute " + attr);
      char q = s_[pos_++];
      size_t end = s_.find(q, pos_);
      if (end == std::string_view::npos) return fail("unterminated attribute " + attr);
      pos_ = end + 1;
    }
    // Content.
    std::string text;
    auto flush_text = [&] {
      if (text.empty()) return;
      auto t = std::make_unique<Node>();
      t->kind = Node::Kind::Text;
      t->text = std::move(text);
      text.clear();
      node->children.push_back(std::move(t));
    };
    for (;;) {
      if (at_end()) return fail("unterminated element <" + node->name + ">");
      if (starts("</")) {
        pos_ += 2;
        std::string closing = name();
        skip_space();
        if (closing != node->name || at_end() || s_[pos_] != '>')
          return fail("</" + closing + "> does not close <" + node->name + ">");
        ++pos_;
        flush_text();
        return node;
      }
      if (starts("<!--")) {
        if (!skip_past("-->")) return fail("unterminated comment");
      } else if (starts("<![CDATA[")) {
        pos_ += 9;
        size_t end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated CDATA section");
        text.append(s_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (starts("<?")) {
        if (!skip_past("?>")) return fail("unterminated processing instruction");
      } else if (s_[pos_] == '<') {
        flush_text();
        auto child = element(depth + 1);
        if (!child) return child;
        node->children.push_back(std::move(*child));
      } else {
        size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos) end = s_.size();
        if (auto st = decode(s_.substr(pos_, end - pos_), text); !st)
          return std::unexpected(st.error());
        pos_ = end;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Node>> parse(std::string_view text) {
  return Reader(text).document();
}

}  // namespace desktop::terminal::xml
