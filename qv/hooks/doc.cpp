#include "qv/hooks/doc.h"

#include <cstdio>
#include <set>

#include "base/json_string.h"
#include "base/runes.h"

namespace qv::hooks {

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.flag = b;
  return v;
}
Value Value::Number(std::string literal) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::move(literal);
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}
Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}
Value Value::Object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value* Value::get(std::string_view key) {
  for (auto& m : members)
    if (m.key == key) return &m.val;
  return nullptr;
}
const Value* Value::get(std::string_view key) const {
  for (auto& m : members)
    if (m.key == key) return &m.val;
  return nullptr;
}
void Value::set(std::string_view key, Value v) {
  if (Value* cur = get(key)) {
    *cur = std::move(v);
    return;
  }
  members.push_back({std::string(key), std::move(v)});
}
bool Value::del(std::string_view key) {
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key == key) {
      members.erase(it);
      return true;
    }
  }
  return false;
}
bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return flag == o.flag;
    case Kind::Number:
    case Kind::String:
      return text == o.text;
    case Kind::Array:
      return items == o.items;
    case Kind::Object:
      return members == o.members;
  }
  return false;
}

namespace {

constexpr int kMaxDepth = 512;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  base::Result<Value> value(int depth) {
    skip();
    size_t start = pos_;
    auto v = bare(depth);
    if (v) v->raw = std::string(s_.substr(start, pos_ - start));
    return v;
  }

  base::Result<Value> bare(int depth) {
    if (depth > kMaxDepth)
      return base::fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    if (pos_ >= s_.size()) return base::fail("unexpected end of JSON input");
    char c = s_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return Value::String(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (literal("true")) return Value::Bool(true);
    if (literal("false")) return Value::Bool(false);
    if (literal("null")) return Value::Null();
    if (c == '}' || c == ']') return base::fail("unexpected delimiter");
    return bad("looking for beginning of value");
  }

  // Anything but white space left.
  bool rest() {
    skip();
    return pos_ < s_.size();
  }

 private:
  void skip() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  // Skips white space and answers what it skipped.
  std::string spaces() {
    size_t start = pos_;
    skip();
    return std::string(s_.substr(start, pos_ - start));
  }

  std::unexpected<base::Error> bad(const std::string& what) {
    if (pos_ >= s_.size()) return base::fail("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    char buf[64];
    if (c >= 0x20 && c < 0x7f)
      std::snprintf(buf, sizeof buf, "invalid character '%c'", c);
    else
      std::snprintf(buf, sizeof buf, "invalid byte 0x%02x", c);
    return base::fail(std::string(buf) + " " + what + " at offset " + std::to_string(pos_));
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  base::Result<Value> number() {
    size_t start = pos_;
    auto digits = [&] {
      size_t b = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - b;
    };
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return bad("in numeric literal");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return bad("after decimal point in numeric literal");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return bad("in exponent of numeric literal");
    }
    return Value::Number(std::string(s_.substr(start, pos_ - start)));
  }

  int hex4() {
    if (pos_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[pos_ + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return -1;
    }
    pos_ += 4;
    return v;
  }

  base::Result<std::string> string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return base::fail("unexpected end of JSON input");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return bad("in string literal");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return base::fail("unexpected end of JSON input");
      char e = s_[pos_++];
      if (auto plain = base::runes::unescape(e, "/bfnrt")) {
        out += *plain;
        continue;
      }
      if (e != 'u') {
        --pos_;
        return bad("in string escape code");
      }
      int cp = hex4();
      if (cp < 0) return bad("in \\u hexadecimal character escape");
      if (cp >= 0xD800 && cp < 0xDC00) {
        // A high surrogate pairs with a following low one; alone it is U+FFFD.
        size_t save = pos_;
        if (s_.substr(pos_, 2) == "\\u") {
          pos_ += 2;
          int lo = hex4();
          if (lo >= 0xDC00 && lo < 0xE000) {
            base::runes::append(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
            continue;
          }
        }
        pos_ = save;
        base::runes::append(out, 0xFFFD);
      } else if (cp >= 0xDC00 && cp < 0xE000) {
        base::runes::append(out, 0xFFFD);
      } else {
        base::runes::append(out, static_cast<char32_t>(cp));
      }
    }
  }

  base::Result<Value> array(int depth) {
    ++pos_;
    Value v = Value::Array();
    std::string ws = spaces();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    v.open = ws;
    bool first = true;
    while (true) {
      auto item = value(depth + 1);
      if (!item) return item;
      if (!first) item->gap.before = ws;
      first = false;
      ws = spaces();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        item->gap.after = ws;
        v.items.push_back(std::move(*item));
        ws = spaces();
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        v.close = ws;
        v.items.push_back(std::move(*item));
        return v;
      }
      return bad("after array element");
    }
  }

  base::Result<Value> object(int depth) {
    ++pos_;
    Value v = Value::Object();
    std::string ws = spaces();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    v.open = ws;
    bool first = true;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] != '"')
        return bad("looking for beginning of object key string");
      Member m;
      if (!first) m.gap.before = ws;
      first = false;
      auto key = string();
      if (!key) return std::unexpected(key.error());
      m.key = std::move(*key);
      m.colon = spaces();
      if (pos_ >= s_.size() || s_[pos_] != ':') return bad("after object key");
      ++pos_;
      m.colon += ':';
      m.colon += spaces();
      auto val = value(depth + 1);
      if (!val) return val;
      m.val = std::move(*val);
      ws = spaces();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        m.gap.after = ws;
        v.members.push_back(std::move(m));
        ws = spaces();
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        v.close = ws;
        v.members.push_back(std::move(m));
        return v;
      }
      return bad("after object key:value pair");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<Object> parseDoc(std::string_view bytes) {
  Reader r(bytes);
  auto v = r.value(0);
  if (!v) return v;
  if (r.rest()) return base::fail("trailing data after the JSON document");
  if (!v->is_object()) return base::fail("not a JSON object");
  return v;
}

std::string duplicateKey(const Value& v) {
  if (v.is_object()) {
    std::set<std::string_view> seen;
    for (auto& m : v.members)
      if (!seen.insert(m.key).second) return m.key;
    for (auto& m : v.members)
      if (auto d = duplicateKey(m.val); !d.empty()) return d;
  } else if (v.is_array()) {
    for (auto& item : v.items)
      if (auto d = duplicateKey(item); !d.empty()) return d;
  }
  return {};
}

std::string detectIndent(std::string_view bytes) {
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string_view line =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    if (lead > 0 && lead < line.size()) return std::string(line.substr(0, lead));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "  ";
}

void writeString(std::string& out, std::string_view s) {
  base::append_json_string(out, s);
}

bool pristine(const Value& v) {
  if (v.raw.empty()) return false;
  Reader r(v.raw);
  auto again = r.value(0);
  return again && !r.rest() && *again == v;
}

void forgetLayout(Value& v) {
  v.raw.clear();
  v.open.reset();
  v.close.clear();
  v.gap = {};
  for (auto& item : v.items) forgetLayout(item);
  for (auto& m : v.members) {
    m.gap = {};
    m.colon.clear();
    forgetLayout(m.val);
  }
}

namespace {

bool breaks(std::string_view s) {
  return s.find('\n') != std::string_view::npos;
}
// The indentation at the end of white space holding a line break.
std::string indentOf(std::string_view s) {
  return std::string(s.substr(s.rfind('\n') + 1));
}

// How the items of the container being written are laid out, which a new
// container among them takes over.
struct Layout {
  bool multiline = true;
  std::string indent;  // of the lines the items start on, when multi-line
  std::string sep = " ";
  std::string colon = ": ";
  std::string pad;  // inside a new container's brackets, on one line
};

class Writer {
 public:
  Writer(std::string& out, const std::string& unit, const std::string& nl)
      : out_(out), unit_(unit), nl_(nl) {}

  void value(const Value& v, const Layout& around) {
    if (pristine(v)) {
      out_ += v.raw;
      return;
    }
    switch (v.kind) {
      case Value::Kind::Null:
        out_ += "null";
        return;
      case Value::Kind::Bool:
        out_ += v.flag ? "true" : "false";
        return;
      case Value::Kind::Number:
        out_ += v.text;
        return;
      case Value::Kind::String:
        writeString(out_, v.text);
        return;
      case Value::Kind::Array: {
        std::vector<const Gap*> gaps;
        for (auto& item : v.items) gaps.push_back(&item.gap);
        container(v, gaps, "", around, "[]",
                  [&](size_t i, const Layout& in, bool) { value(v.items[i], in); });
        return;
      }
      case Value::Kind::Object: {
        std::vector<const Gap*> gaps;
        for (auto& m : v.members) gaps.push_back(&m.gap);
        std::string colon = v.members.empty() ? "" : v.members.front().colon;
        container(v, gaps, colon, around, "{}", [&](size_t i, const Layout& in, bool laid) {
          const Member& m = v.members[i];
          writeString(out_, m.key);
          out_ += laid && !m.colon.empty() ? m.colon : in.colon;
          value(m.val, in);
        });
        return;
      }
    }
  }

 private:
  // A container the file gave items keeps its white space where its items
  // still stand beside the neighbours they had, and takes what it had
  // elsewhere for new ones; a new container follows the one around it.
  template <class Item>
  void container(const Value& c, const std::vector<const Gap*>& gaps, const std::string& colon,
                 const Layout& around, std::string_view brackets, Item item) {
    if (gaps.empty()) {
      out_ += brackets;
      return;
    }
    bool laid = c.open.has_value();
    Layout in = around;
    if (laid && !colon.empty()) in.colon = colon;
    std::string open, close, sep, after;
    if (!laid) {
      if (around.multiline) {
        in.indent = around.indent + unit_;
        open = sep = nl_ + in.indent;
        close = nl_ + around.indent;
      } else {
        open = close = around.pad;
        sep = around.sep;
      }
    } else {
      open = *c.open;
      close = c.close;
      const std::string* first_sep = nullptr;
      const std::string* line_sep = nullptr;
      const std::string* first_after = nullptr;
      for (auto* g : gaps) {
        if (g->before && !first_sep) first_sep = &*g->before;
        if (g->before && !line_sep && breaks(*g->before)) line_sep = &*g->before;
        if (g->after && !first_after) first_after = &*g->after;
      }
      if (first_after) after = *first_after;
      in.multiline = breaks(open) || breaks(close) || line_sep != nullptr;
      if (in.multiline) {
        if (breaks(open)) {
          in.indent = indentOf(open);
        } else if (line_sep) {
          in.indent = indentOf(*line_sep);
        } else {
          in.indent = around.indent + unit_;
        }
        sep = line_sep ? *line_sep : breaks(open) ? open : nl_ + in.indent;
      } else {
        // A compact one-liner ("a":1) has no blank after its commas either.
        sep = first_sep ? *first_sep : in.colon.ends_with(' ') ? around.sep : "";
        in.sep = sep;
        in.pad = open;
      }
    }
    out_ += brackets[0];
    for (size_t i = 0; i < gaps.size(); ++i) {
      if (i == 0) {
        out_ += open;
      } else {
        out_ += laid && gaps[i - 1]->after ? *gaps[i - 1]->after : after;
        out_ += ',';
        out_ += laid && gaps[i]->before ? *gaps[i]->before : sep;
      }
      item(i, in, laid);
    }
    out_ += close;
    out_ += brackets[1];
  }

  std::string& out_;
  const std::string& unit_;
  const std::string& nl_;
};

}  // namespace

void writeValue(std::string& out, const Value& v, const std::string& unit, int depth,
                const std::string& nl) {
  Layout top;
  for (int k = 0; k < depth; ++k) top.indent += unit;
  Writer(out, unit, nl).value(v, top);
}

std::string writeDoc(const Object& doc, const std::string& unit, bool final_newline,
                     const std::string& nl) {
  std::string out;
  writeValue(out, doc, unit, 0, nl);
  if (final_newline) out += nl;
  return out;
}

}  // namespace qv::hooks
