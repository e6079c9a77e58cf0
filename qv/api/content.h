// Answers from a file: HTTP dates, byte ranges, and a file's content
// served with conditional and range requests and streamed from the open
// file, never read whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/api/http.h"

namespace qv::api {

// Whether an Accept-Encoding header takes a content coding ("gzip" also as
// "x-gzip"): listed (or "*") with a quality above zero.
bool AcceptsCoding(std::string_view header, std::string_view coding);

// HTTP dates (IMF-fixdate).
std::string HttpDate(int64_t unix_seconds);
bool ParseHttpDate(std::string_view text, int64_t& unix_seconds);

struct Range {
  int64_t start = 0, length = 0;
};
// Parses "bytes=a-b,..."; nullopt when malformed; the satisfiable ranges otherwise.
std::optional<std::vector<Range>> ParseRanges(std::string_view h, int64_t size);

// Answers GET or HEAD with the content of an open regular file (taken over
// and closed by the answer) of `size` bytes last modified at `mtime` (Unix
// seconds): "last-modified" and "accept-ranges"; "if-modified-since" gives
// 304, "range" (checked against "if-range") one range as 206 or 416;
// several ranges the whole file. The content type and other headers are the
// caller's, set before. The bytes are streamed from the file when the
// writer can, else read into the answer.
void ServeContent(ResponseWriter& w, const Request& r, int fd, int64_t size, int64_t mtime);

}  // namespace qv::api
