#include "qv/agent/page_policy.h"

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/utf8_text.h"

namespace qv::agent {

using api::Headers;

namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether an opening tag's attributes name a src.
bool has_src(std::string_view attrs) {
  for (size_t at = attrs.find("src"); at != std::string_view::npos;
       at = attrs.find("src", at + 1)) {
    if (at == 0 || !space(attrs[at - 1])) continue;
    size_t after = at + 3;
    if (after == attrs.size() || space(attrs[after]) || attrs[after] == '=' || attrs[after] == '/')
      return true;
  }
  return false;
}

// The text of every inline script of a page, in order.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  const std::string lower = base::ascii_lower(html);
  for (size_t open = lower.find("<script"); open != std::string::npos;
       open = lower.find("<script", open + 1)) {
    size_t name_end = open + 7;
    if (name_end < lower.size() && !space(lower[name_end]) && lower[name_end] != '>') continue;
    size_t tag_end = lower.find('>', name_end);
    if (tag_end == std::string::npos) break;
    size_t close = lower.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src(std::string_view(lower).substr(name_end, tag_end - name_end)))
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    open = close;
  }
  return out;
}

// "https://host[:port]" of an https address with a plain host; empty otherwise.
std::string https_origin(std::string_view url) {
  if (!url.starts_with("https://")) return {};
  std::string_view rest = url.substr(8);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return {};
  bool plain = std::all_of(authority.begin(), authority.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
  });
  return plain ? "https://" + base::ascii_lower(authority) : std::string{};
}

// A Host value fit to stand in a policy: a name or address and a port.
bool plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

}  // namespace

void SetBrowserHeaders(Headers& h) {
  h.set("x-content-type-options", "nosniff");
  h.set("x-frame-options", "SAMEORIGIN");
}

void FrameRuleOnPagesOnly(Headers& h) {
  static constexpr std::string_view kNeverPages[] = {"application/json", "text/javascript",
                                                     "application/javascript", "text/css",
                                                     "application/manifest+json"};
  std::string type = base::ascii_lower(h.get("content-type"));
  type = type.substr(0, type.find(';'));
  while (!type.empty() && space(type.back())) type.pop_back();
  if (std::find(std::begin(kNeverPages), std::end(kNeverPages), type) != std::end(kNeverPages))
    h.remove("x-frame-options");
}

std::string HashSource(std::string_view text) {
  return "'sha256-" + base::base64_encode(base::sha256(text)) + "'";
}

std::string PagePolicy(std::string_view html, std::string_view host, std::string_view picture) {
  std::string scripts = "'self'";
  for (std::string_view script : inline_scripts(html)) scripts += " " + HashSource(script);
  std::string images = "'self'";
  if (std::string origin = https_origin(picture); !origin.empty()) images += " " + origin;
  std::string connect = "'self'";
  if (plain_host(host)) {
    std::string h = base::ascii_lower(host);
    connect += " ws://" + h + " wss://" + h;
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src " + images + "; connect-src " + connect +
         "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
}

}  // namespace qv::agent
