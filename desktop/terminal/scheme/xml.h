// A small XML reader for property lists: elements, attributes, text with the
// five named and the numeric character references, CDATA, comments,
// processing instructions and a document type declaration (skipped, its
// internal subset included). Well-formedness errors are reported with the
// line they were found on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace desktop::terminal::xml {

struct Node {
  enum class Kind { Element, Text };
  Kind kind = Kind::Element;
  std::string name;  // elements
  std::string text;  // text nodes
  std::vector<std::unique_ptr<Node>> children;

  // The child elements, in order.
  std::vector<const Node*> elements() const;
  // The text of the first child when that is text, else empty.
  std::string first_text() const;
};

// The document's root element.
base::Result<std::unique_ptr<Node>> parse(std::string_view text);

// The first element named `name` in document order, or null.
const Node* find_first(const Node& root, std::string_view name);

}  // namespace desktop::terminal::xml
