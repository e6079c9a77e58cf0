#include "qv/api/head_trim.h"

#include "base/utf8_text.h"

namespace qv::api {
namespace {

constexpr std::string_view kField = "cookie:";
constexpr std::string_view kOwn = "quorvel_";
// The longest name of ours, with room.
constexpr size_t kNameMax = 64;

bool prefix_of(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

}  // namespace

void HeadTrim::decide_field(std::string& out) {
  out += pending_;
  state_ = base::ascii_lower(pending_) == kField ? State::value : State::pass;
  pending_.clear();
  kept_any_ = false;
}

// A cookie's name is decided at its '=' (or its end): the share's own is
// kept, with the separator the kept ones need.
void HeadTrim::decide_pair(std::string& out, bool ended) {
  std::string_view name = pending_;
  if (name.ends_with('=')) name.remove_suffix(1);
  const bool own = name.size() > kOwn.size() && name.starts_with(kOwn);
  if (own) {
    out += kept_any_ ? "; " : " ";
    out += pending_;
    kept_any_ = true;
  }
  pending_.clear();
  state_ = ended ? State::pair : own ? State::kept : State::dropped;
}

void HeadTrim::feed(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    switch (state_) {
      case State::after:
        out.append(in.substr(i));
        return;
      case State::line:
        if (c == '\r') {
          out += c;
          state_ = State::line_cr;
          break;
        }
        if (c == '\n') {
          out += c;
          state_ = State::after;
          break;
        }
        state_ = State::field;
        [[fallthrough]];
      case State::field:
        pending_ += c;
        if (c == ':' || c == '\r' || c == '\n' || !prefix_of(base::ascii_lower(pending_), kField))
          decide_field(out);
        if (c == '\n') state_ = State::line;
        break;
      case State::line_cr:
        out += c;
        state_ = c == '\n' ? State::after : State::pass;
        break;
      case State::pass:
        out += c;
        if (c == '\n') state_ = State::line;
        break;
      case State::value:
      case State::pair:
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == ';') {
          // A cookie without a value ends its name.
          if (!pending_.empty()) decide_pair(out, true);
          if (c == '\r' || c == '\n') out += c;
          state_ = c == '\n' ? State::line : State::value;
          break;
        }
        state_ = State::pair;
        pending_ += c;
        if (c == '=') {
          decide_pair(out, false);
        } else if (!prefix_of(pending_, kOwn) &&
                   (!pending_.starts_with(kOwn) || pending_.size() > kNameMax)) {
          // A name that is not ours is dropped as soon as that shows, and
          // never held.
          pending_.clear();
          state_ = State::dropped;
        }
        break;
      case State::kept:
      case State::dropped:
        if (c == ';' || c == '\r' || c == '\n') {
          state_ = State::value;
          --i;  // the separator or the line's end, read as between cookies
          break;
        }
        if (state_ == State::kept) out += c;
        break;
    }
  }
}

}  // namespace qv::api
