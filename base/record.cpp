#include "base/record.h"

namespace base::records {

std::string Place::text() const {
  std::string out = up ? up->text() : std::string();
  if (element) {
    out += '[';
    out += std::to_string(index);
    out += ']';
  } else {
    if (up) out += '.';
    out += name;
  }
  return out;
}

namespace detail {

std::string wrong_text(const Place& at, bool record) {
  return at.text() + (record ? " is not an object" : " has the wrong type");
}

}  // namespace detail

}  // namespace base::records
