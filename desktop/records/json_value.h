// Values read whole: a JSON value that a record keeps as it came (objects in
// document order, a repeated key keeping its last value in its first place),
// and the buffered copy of a value that is matched against several shapes,
// which keeps every member, repeated ones too. Both come from the record
// reader's own tokenizer, with its failure texts and its depth limit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/json_reader.h"

namespace desktop::records {

using Json = nlohmann::ordered_json;

bool read(JsonReader& r, Json& out);

// A buffered value.
struct Content {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> items;
  std::vector<std::pair<std::string, Content>> entries;
};

bool read(JsonReader& r, Content& out);

// A buffered value written back as JSON text that reads as the same value:
// numbers keep their kind (a float always with a point), repeated keys stay.
void write_json(const Content& v, std::string& out);
// Buffered members written as one JSON object, in their order.
std::string object_text(const std::vector<std::pair<std::string, Content>>& members);

}  // namespace desktop::records
