// The web front's files: confined to the dist folder, typed by extension,
// cached by kind, answered with conditional and range requests, and from the
// zstd or gzip copy the build made beside a file when the client takes that
// coding (zstd first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/api/http.h"

namespace qv::agent {

// Serves <dist>/<path>; false (nothing written) when the path is refused or
// is not a regular file inside the folder. A page is never a static file.
bool ServeStatic(api::ResponseWriter& w, const api::Request& r, const std::string& dist,
                 std::string_view path);

// A page of the web front (an HTML file, or its zstd or gzip copy): served
// only through its route, with its configuration and its policy.
bool IsPageFile(std::string_view path);

// Whether an Accept-Encoding header takes a content coding ("gzip" also as
// "x-gzip"): listed (or "*") with a quality above zero.
bool AcceptsCoding(std::string_view header, std::string_view coding);
bool AcceptsGzip(std::string_view header);

// A text answer made as it is asked for (a page, a JSON reply), compressed
// with zstd for a client that takes it and when that makes it smaller: true
// when `body` was replaced and the content coding set. Either way the answer
// varies on Accept-Encoding.
bool CompressAnswer(const api::Request& r, api::Headers& h, std::string& body);

// The content type of a file name by its extension; empty when unknown.
std::string MimeByExtension(std::string_view name);

}  // namespace qv::agent
