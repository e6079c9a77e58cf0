// Media types and multipart/form-data bodies, as far as document uploads
// need them: the whole body is in memory already, within the route's limit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::docs {

// "type/subtype; key=value; key="quoted"": the type lower-cased and the
// parameters with lower-cased keys; nothing when it is malformed.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view header);

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set for a file part
  std::string contentType;
  std::string body;
};

// The parts of a multipart body; nothing when it is malformed.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view boundary);

}  // namespace qv::docs
