// A large JSON answer that is asked again and again (the list, the
// snapshot): its runs of records kept as zstd frames, a seventh of their
// text, between requests. A client that takes zstd is sent the frames as
// they are kept, one after another (frames back to back are one zstd
// stream), with the answer's own parts as small frames of their own; any
// other is sent the text decoded. Either way the text is the same.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/api/http.h"

namespace qv::docs {

// A run's text as one zstd frame of just its size.
class CodedRun {
 public:
  explicit CodedRun(std::string_view text);
  size_t size() const { return plain_; }  // the text's
  bool empty() const { return plain_ == 0; }
  const std::string& frame() const { return frame_; }

 private:
  std::string frame_;
  size_t plain_ = 0;
};

// The answer, part by part: its own bytes and kept runs, in order.
class CodedAnswer {
 public:
  void add(std::string_view bytes);
  void add(std::shared_ptr<const CodedRun> run);
  // Status 200, JSON, "cache-control: no-store", the body and its end of line.
  void write(api::ResponseWriter& w, const api::Request& r) &&;

 private:
  std::vector<std::variant<std::string, std::shared_ptr<const CodedRun>>> parts_;
  size_t size_ = 0;
};

}  // namespace qv::docs
