#include "desktop/records/saved_fields.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/json_string.h"
#include "desktop/records/json_reader.h"

namespace desktop::records {

base::Result<std::vector<const Content*>> fields_of(const Content& v,
                                                    std::span<const std::string_view> names,
                                                    size_t min_array, std::string_view record) {
  std::vector<const Content*> out(names.size(), nullptr);
  if (v.kind == Content::Kind::Map) {
    for (const auto& [key, value] : v.entries) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (key != names[i]) continue;
        if (out[i]) return base::fail(fmt::format("duplicate field `{}` in {}", key, record));
        out[i] = &value;
      }
    }
    return out;
  }
  if (v.kind == Content::Kind::Seq) {
    if (v.items.size() < min_array || v.items.size() > names.size())
      return base::fail(fmt::format("invalid length {} for {}", v.items.size(), record));
    for (size_t i = 0; i < v.items.size(); ++i) out[i] = &v.items[i];
    return out;
  }
  return base::fail(fmt::format("{} must be an object or an array", record));
}

base::Result<Content> parse_content(std::string_view bytes) {
  records::JsonReader r(bytes, records::ReadPath::Buffered);
  Content c;
  if (!records::read(r, c) || !r.finish()) return base::fail(r.error_text());
  return c;
}

base::Result<std::string> string_field(const Content* v, std::string_view name) {
  if (!v) return base::fail(fmt::format("missing field `{}`", name));
  if (v->kind != Content::Kind::String)
    return base::fail(fmt::format("`{}` is not a string", name));
  return v->s;
}

base::Result<bool> bool_field(const Content* v, std::string_view name) {
  if (!v) return base::fail(fmt::format("missing field `{}`", name));
  if (v->kind != Content::Kind::Bool) return base::fail(fmt::format("`{}` is not a boolean", name));
  return v->b;
}

base::Result<float> float_value(const Content& v, std::string_view name) {
  switch (v.kind) {
    case Content::Kind::Unsigned:
      return static_cast<float>(v.u);
    case Content::Kind::Signed:
      return static_cast<float>(v.i);
    case Content::Kind::Float:
      return static_cast<float>(v.f);
    default:
      return base::fail(fmt::format("`{}` is not a number", name));
  }
}

base::Result<uint64_t> u64_value(const Content& v, std::string_view name) {
  if (v.kind != Content::Kind::Unsigned)
    return base::fail(fmt::format("`{}` is not a non-negative integer", name));
  return v.u;
}

std::string float_json(float f) {
  if (!std::isfinite(f)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  // to_chars writes "1e+20"; the plus adds nothing.
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  base::append_json_string(out, s);
}

}  // namespace desktop::records
