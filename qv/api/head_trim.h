// A request's head as the share reads it: the cookies of its Cookie fields
// that are not the share's own ("quorvel_" and on) are left out as the bytes
// come, before the head is parsed or held. Every page of this host, whatever
// its port, may set cookies the browser then sends here: they never count
// against the head's limit, and the share never reads them.
#pragma once

#include <string>
#include <string_view>

namespace qv::api {

class HeadTrim {
 public:
  // Appends to `out` what is kept of the next bytes of the request; from
  // the head's end on, every byte is kept.
  void feed(std::string_view in, std::string& out);
  // Whether the head's end has come.
  bool ended() const { return state_ == State::after; }

 private:
  enum class State { line, line_cr, field, pass, value, pair, kept, dropped, after };
  void decide_field(std::string& out);
  void decide_pair(std::string& out, bool ended);

  State state_ = State::line;
  std::string pending_;  // a field's or a cookie's name not yet decided
  bool kept_any_ = false;
};

}  // namespace qv::api
