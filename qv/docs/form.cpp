#include "qv/docs/form.h"

namespace qv::docs {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool tokenChar(char c) {
  return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

// Parameters after the first ";" of a header value.
std::optional<std::map<std::string, std::string>> params(std::string_view rest) {
  std::map<std::string, std::string> out;
  while (true) {
    rest = trim(rest);
    if (rest.empty()) return out;
    if (rest.front() != ';') return std::nullopt;
    rest = trim(rest.substr(1));
    if (rest.empty()) return out;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = lower(trim(rest.substr(0, eq)));
    if (!isToken(key)) return std::nullopt;
    rest = trim(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value += rest[++i];
        } else if (rest[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value += rest[i];
        }
      }
      if (!closed) return std::nullopt;
      rest = rest.substr(i);
    } else {
      size_t end = 0;
      while (end < rest.size() && tokenChar(rest[end])) ++end;
      value = std::string(rest.substr(0, end));
      if (value.empty()) return std::nullopt;
      rest = rest.substr(end);
    }
    out[key] = value;
  }
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view header) {
  size_t semi = header.find(';');
  std::string type = lower(trim(header.substr(0, semi)));
  size_t slash = type.find('/');
  if (slash == std::string::npos || !isToken(type.substr(0, slash)) ||
      !isToken(type.substr(slash + 1)))
    return std::nullopt;
  MediaType mt{type, {}};
  if (semi != std::string_view::npos) {
    auto p = params(header.substr(semi));
    if (!p) return std::nullopt;
    mt.params = std::move(*p);
  }
  return mt;
}

std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\r\n" + dash;
  // The first delimiter may stand at the very start.
  size_t at;
  if (body.starts_with(dash)) {
    at = dash.size();
  } else {
    at = body.find(delim);
    if (at == std::string_view::npos) return std::nullopt;
    at += delim.size();
  }
  std::vector<FormPart> parts;
  for (;;) {
    if (body.substr(at).starts_with("--")) return parts;  // the closing delimiter
    // Transport padding, then the line end.
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
    size_t headEnd = body.find("\r\n\r\n", at);
    size_t bodyAt;
    std::string_view head;
    if (body.substr(at).starts_with("\r\n")) {
      head = {};
      bodyAt = at + 2;
    } else {
      if (headEnd == std::string_view::npos) return std::nullopt;
      head = body.substr(at, headEnd - at);
      bodyAt = headEnd + 4;
    }
    size_t end = body.find(delim, bodyAt);
    if (end == std::string_view::npos) return std::nullopt;
    FormPart part;
    part.body = std::string(body.substr(bodyAt, end - bodyAt));
    bool formData = false;
    for (size_t h = 0; h <= head.size();) {
      size_t eol = head.find("\r\n", h);
      if (eol == std::string_view::npos) eol = head.size();
      std::string_view line = head.substr(h, eol - h);
      h = eol + 2;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        if (trim(line).empty()) continue;
        return std::nullopt;
      }
      std::string key = lower(trim(line.substr(0, colon)));
      std::string_view value = trim(line.substr(colon + 1));
      if (key == "content-type") {
        part.contentType = std::string(value);
      } else if (key == "content-disposition") {
        size_t semi = value.find(';');
        if (lower(trim(value.substr(0, semi))) != "form-data") continue;
        formData = true;
        if (semi == std::string_view::npos) continue;
        auto p = params(value.substr(semi));
        if (!p) return std::nullopt;
        if (auto it = p->find("name"); it != p->end()) part.name = it->second;
        if (auto it = p->find("filename"); it != p->end()) part.filename = it->second;
      }
    }
    if (formData && !part.name.empty()) parts.push_back(std::move(part));
    at = end + delim.size();
  }
}

}  // namespace qv::docs
