// An order-keeping JSON document for the coding agents' settings files:
// members stay in the order the user wrote them, numbers keep their literal
// text, and every value we did not change is written back exactly as the file
// held it, so that a file we change differs only where we changed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::hooks {

struct Member;

// Where an array item or an object member sat among its neighbours in the
// file: the white space after the comma before it (none when it came first)
// and before the comma after it (none when it came last).
struct Gap {
  std::optional<std::string> before, after;
};

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;             // a number's literal text, or a string's decoded text
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in document order; duplicate keys stay separate
  // The value's text as the file held it; written back unchanged while the
  // value still equals what that text reads as.
  std::string raw;
  // A container that held items in the file: the white space inside its
  // brackets before the first and after the last. With the items' gaps it
  // lets a changed container be written back in the layout it had.
  std::optional<std::string> open;
  std::string close;
  Gap gap;  // as an array item

  static Value Null() { return {}; }
  static Value Bool(bool b);
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items = {});
  static Value Object();

  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }

  // Object operations; each acts on the first member with the key.
  Value* get(std::string_view key);
  const Value* get(std::string_view key) const;
  // Replaces the first member's value, or appends a member at the end.
  void set(std::string_view key, Value v);
  // Removes the first member with the key; false when there was none.
  bool del(std::string_view key);

  bool operator==(const Value& o) const;
};

struct Member {
  std::string key;
  Value val;
  Gap gap;
  std::string colon;  // the text between the key and the value, as the file had it
  bool operator==(const Member& o) const { return key == o.key && val == o.val; }
};

using Object = Value;

// The whole file as one JSON object. Errors: the reader's syntax error,
// "trailing data after the JSON document", "not a JSON object".
base::Result<Object> parseDoc(std::string_view bytes);

// The key that appears twice in one object anywhere in the value, or empty.
std::string duplicateKey(const Value& v);

// Whether the value still equals what its recorded text reads as (then it is
// written back as that text).
bool pristine(const Value& v);

// Drops what the value recorded of the text it was read from, so that it is
// laid out afresh where it is written, not as another file held it.
void forgetLayout(Value& v);

// The indentation unit of the first indented line; two blanks when none.
std::string detectIndent(std::string_view bytes);

// The line break is "\n", or "\r\n" for a file that used those. A container
// that changed keeps the layout the file gave it (one line stays one line,
// with its own spacing); new ones follow the container they are put in, and
// go over several lines indented by `unit` where that is multi-line.
std::string writeDoc(const Object& doc, const std::string& unit, bool final_newline,
                     const std::string& newline = "\n");
void writeValue(std::string& out, const Value& v, const std::string& unit, int depth,
                const std::string& newline = "\n");
// JSON string form without escaping "<", ">" and "&"; invalid UTF-8 bytes
// become \ufffd, U+2028 and U+2029 are escaped.
void writeString(std::string& out, std::string_view s);

}  // namespace qv::hooks
