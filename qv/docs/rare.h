// A record's field that most records leave empty (a document's session,
// pane and agent fields, for the notes of a vault): 8 bytes in the record,
// its value in a block of its own only when it holds one. A vault's hundred
// thousand records would otherwise hold 32 bytes of nothing for each.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/record.h"

namespace qv::docs {

class RareString {
 public:
  RareString() = default;
  RareString(std::string v) { set(std::move(v)); }                // NOLINT: as a string
  RareString(std::string_view v) : RareString(std::string(v)) {}  // NOLINT
  RareString(const char* v) : RareString(std::string(v)) {}       // NOLINT
  RareString(const RareString& o) : RareString(o.str()) {}
  RareString(RareString&&) noexcept = default;
  RareString& operator=(const RareString& o) {
    set(o.str());
    return *this;
  }
  RareString& operator=(RareString&&) noexcept = default;
  RareString& operator=(std::string v) {
    set(std::move(v));
    return *this;
  }
  RareString& operator=(std::string_view v) { return *this = std::string(v); }
  RareString& operator=(const char* v) { return *this = std::string(v); }

  const std::string& str() const { return v_ ? *v_ : none(); }
  operator const std::string&() const { return str(); }  // NOLINT: read as a string
  operator std::string_view() const { return str(); }    // NOLINT
  bool empty() const { return !v_; }
  size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  void clear() { v_.reset(); }

  friend bool operator==(const RareString& a, const RareString& b) { return a.str() == b.str(); }
  friend bool operator==(const RareString& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const RareString& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const RareString& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& o, const RareString& s) { return o << s.str(); }
  friend std::string operator+(const RareString& a, std::string_view b) {
    return a.str() + std::string(b);
  }
  friend std::string operator+(std::string_view a, const RareString& b) {
    return std::string(a) + b.str();
  }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  void set(std::string v) {
    if (v.empty())
      v_.reset();
    else if (v_)
      *v_ = std::move(v);
    else
      v_ = std::make_unique<std::string>(std::move(v));
  }
  std::unique_ptr<std::string> v_;
};

}  // namespace qv::docs

// Read and written as the string it holds.
template <>
struct base::records::Value<qv::docs::RareString> {
  template <class J>
  static Got read(const J& v, qv::docs::RareString& out, Reading& r, const Place& at) {
    std::string s;
    const Got got = Value<std::string>::read(v, s, r, at);
    if (got == Got::Ok) out = std::move(s);
    return got;
  }
  template <class J>
  static J write(const qv::docs::RareString& v) {
    return Value<std::string>::template write<J>(v.str());
  }
  static bool empty(const qv::docs::RareString& v) { return v.empty(); }
};
