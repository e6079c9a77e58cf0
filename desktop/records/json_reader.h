// The one JSON reader of the desktop program: strict RFC 8259 text read in
// one pass, straight into records, with fixed failure texts and the line and
// column where reading stood. Readers of values, records and lists stand on
// it (values.h, record.h); nothing here builds a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop::records {

// A JSON number as the text held it: a whole number without sign, one with
// a minus sign, or anything with a fraction or an exponent (and whole
// numbers beyond 64 bits).
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// What a failure names as found: "integer `5`", "floating point `1.0`".
std::string describe(const Number& n);
// A float as failures print it: the shortest text that reads back, never
// with an exponent, ".0" added to a whole number.
std::string float_text(double f);
// A text in double quotes with its special characters escaped.
std::string quoted(std::string_view s);

// Where the text being read came from. Records read the same way on every
// path but for the array form with elements left over: the text path says
// "trailing characters", the buffered path (a value parsed whole first and
// kept, repeated keys included) and the value path (a JSON tree, repeated
// keys already folded into their last value) give the invalid-length error.
enum class ReadPath { Text, Buffered, Value };

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, ReadPath path = ReadPath::Text)
      : s_(text), path_(path) {}

  ReadPath path() const { return path_; }

  // Skips white space (space, tab, line feed, carriage return); the byte
  // that follows, or -1 at the end.
  int skip_ws();
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  void advance() { ++pos_; }
  size_t index() const { return pos_; }

  // A failure placed at the byte ahead (syntax faults point at the byte
  // that is wrong), where reading stands (after a value of the wrong type),
  // or left unplaced until the record around it has ended. Each returns
  // false so that readers can `return r.fail_...`.
  bool fail_peek(std::string message);
  bool fail_here(std::string message);
  bool fail_later(std::string message);
  // Places an unplaced failure where reading stands now.
  void settle_position();
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  // "<message> at line L column C".
  std::string error_text() const;

  // The rest of true, false or null after its first letter.
  bool ident(std::string_view rest);
  // A string after its opening quote; escapes resolved, UTF-8 checked.
  bool string(std::string& out);
  // The same into `scratch` when needed; `out` views the input or scratch.
  bool string_view(std::string& scratch, std::string_view& out);
  // A number from its first digit (after the minus sign when negative).
  bool number(bool positive, Number& out);
  // The wrong value found where `expected` belongs: reads it when it is a
  // scalar and fails with "invalid type: <found>, expected <expected>".
  bool invalid_type(std::string_view expected);
  // Checks one value's syntax and drops it, without recursion and without a
  // depth limit.
  bool skip_value();

  // Takes an opening bracket or brace, counting the depth (127 levels).
  bool enter();
  void leave() { ++depth_left_; }

  // Arrays: 1 when an element follows, 0 at the closing bracket (left for
  // end_array), -1 on failure.
  int next_element(bool& first);
  bool end_array();
  // Objects: 1 with `key` set, 0 at the closing brace, -1 on failure.
  int next_key(bool& first, std::string& scratch, std::string_view& key);
  bool colon();
  bool end_object();
  // What ending a record does to the position after its fields failed.
  void end_array_after_failure();
  void end_object_after_failure();

  // Only white space may follow the value.
  bool finish();

 private:
  bool escape(std::string& out);
  bool hex4(uint16_t& out);
  bool float_number(size_t start, Number& out);
  bool digits_after_point();
  bool exponent();
  bool skip_string();
  bool skip_number();
  bool fail_at(size_t index, std::string message);

  std::string_view s_;
  ReadPath path_ = ReadPath::Text;
  size_t pos_ = 0;
  int depth_left_ = 128;
  bool failed_ = false;
  bool placed_ = false;
  size_t error_index_ = 0;
  std::string message_;
};

}  // namespace desktop::records
