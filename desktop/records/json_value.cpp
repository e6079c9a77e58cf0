#include "desktop/records/json_value.h"

#include <string_view>
#include <unordered_map>

#include "base/runes.h"

namespace desktop::records {

namespace {

// The scalar at the reader's position, or false with `container` set to the
// bracket or brace that opens there.
template <class Set>
bool scalar(JsonReader& r, int c, Set&& set) {
  switch (c) {
    case 'n':
      r.advance();
      if (!r.ident("ull")) return false;
      set(nullptr);
      return true;
    case 't':
      r.advance();
      if (!r.ident("rue")) return false;
      set(true);
      return true;
    case 'f':
      r.advance();
      if (!r.ident("alse")) return false;
      set(false);
      return true;
    case '"': {
      r.advance();
      std::string s;
      if (!r.string(s)) return false;
      set(std::move(s));
      return true;
    }
    default:
      break;
  }
  bool positive = c != '-';
  if (!positive) r.advance();
  Number n;
  if (!r.number(positive, n)) return false;
  set(n);
  return true;
}

bool starts_scalar(int c) {
  return c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

bool read(JsonReader& r, Json& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (starts_scalar(c)) {
    return scalar(r, c, [&](auto&& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, Number>) {
        if (v.kind == Number::Kind::Unsigned)
          out = v.u;
        else if (v.kind == Number::Kind::Signed)
          out = v.i;
        else
          out = v.f;
      } else {
        out = std::forward<decltype(v)>(v);
      }
    });
  }
  if (c == '[') {
    if (!r.enter()) return false;
    out = Json::array();
    bool first = true;
    for (;;) {
      int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) break;
      Json item;
      if (!read(r, item)) return false;
      out.push_back(std::move(item));
    }
    r.leave();
    return r.end_array();
  }
  if (c == '{') {
    if (!r.enter()) return false;
    out = Json::object();
    Json::object_t::Container& members = out.get_ref<Json::object_t&>();
    // Large objects find repeated keys through an index rather than a walk.
    std::unordered_map<std::string, size_t> index;
    bool first = true;
    std::string scratch;
    for (;;) {
      std::string_view key;
      int e = r.next_key(first, scratch, key);
      if (e < 0) return false;
      if (e == 0) break;
      std::string name(key);
      if (!r.colon()) return false;
      Json value;
      if (!read(r, value)) return false;
      size_t at = members.size();
      if (members.size() < 16) {
        for (size_t k = 0; k < members.size(); ++k)
          if (members[k].first == name) at = k;
      } else {
        if (index.empty())
          for (size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
        if (auto it = index.find(name); it != index.end())
          at = it->second;
        else
          index.emplace(name, members.size());
      }
      if (at < members.size()) {
        members[at].second = std::move(value);
      } else {
        members.emplace_back(std::move(name), std::move(value));
      }
    }
    r.leave();
    return r.end_object();
  }
  return r.fail_peek("expected value");
}

bool read(JsonReader& r, Content& out) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (starts_scalar(c)) {
    return scalar(r, c, [&](auto&& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, std::nullptr_t>) {
        out.kind = Content::Kind::Null;
      } else if constexpr (std::is_same_v<V, bool>) {
        out.kind = Content::Kind::Bool;
        out.b = v;
      } else if constexpr (std::is_same_v<V, std::string>) {
        out.kind = Content::Kind::String;
        out.s = std::move(v);
      } else {
        out.kind = v.kind == Number::Kind::Unsigned ? Content::Kind::Unsigned
                   : v.kind == Number::Kind::Signed ? Content::Kind::Signed
                                                    : Content::Kind::Float;
        out.u = v.u;
        out.i = v.i;
        out.f = v.f;
      }
    });
  }
  if (c == '[') {
    if (!r.enter()) return false;
    out.kind = Content::Kind::Seq;
    bool first = true;
    for (;;) {
      int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) break;
      Content item;
      if (!read(r, item)) return false;
      out.items.push_back(std::move(item));
    }
    r.leave();
    return r.end_array();
  }
  if (c == '{') {
    if (!r.enter()) return false;
    out.kind = Content::Kind::Map;
    bool first = true;
    std::string scratch;
    for (;;) {
      std::string_view key;
      int e = r.next_key(first, scratch, key);
      if (e < 0) return false;
      if (e == 0) break;
      std::string name(key);
      if (!r.colon()) return false;
      Content value;
      if (!read(r, value)) return false;
      out.entries.emplace_back(std::move(name), std::move(value));
    }
    r.leave();
    return r.end_object();
  }
  return r.fail_peek("expected value");
}

namespace {

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (auto e = base::runes::escape(c, ""); !e.empty()) {
      out += e;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

void write_json(const Content& v, std::string& out) {
  switch (v.kind) {
    case Content::Kind::Null:
      out += "null";
      return;
    case Content::Kind::Bool:
      out += v.b ? "true" : "false";
      return;
    case Content::Kind::Unsigned:
      out += std::to_string(v.u);
      return;
    case Content::Kind::Signed:
      out += std::to_string(v.i);
      return;
    case Content::Kind::Float:
      out += float_text(v.f);
      return;
    case Content::Kind::String:
      write_string(v.s, out);
      return;
    case Content::Kind::Seq:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write_json(v.items[i], out);
      }
      out += ']';
      return;
    case Content::Kind::Map:
      out += '{';
      for (size_t i = 0; i < v.entries.size(); ++i) {
        if (i) out += ',';
        write_string(v.entries[i].first, out);
        out += ':';
        write_json(v.entries[i].second, out);
      }
      out += '}';
      return;
  }
}

std::string object_text(const std::vector<std::pair<std::string, Content>>& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    write_string(members[i].first, out);
    out += ':';
    write_json(members[i].second, out);
  }
  return out + "}";
}

}  // namespace desktop::records
