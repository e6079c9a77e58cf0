// The web front's files: confined to the dist folder, typed by extension,
// cached by kind, answered with conditional and range requests, and from the
// zstd or gzip copy the build made beside a file when the client takes that
// coding (zstd first).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

// Whether an Accept-Encoding header takes gzip (api::AcceptsCoding).
bool AcceptsGzip(std::string_view header);

// A text answer made as it is asked for (a page, a JSON reply), compressed
// with zstd for a client that takes it, else with gzip for one that takes
// that, when that makes it smaller: true when `body` was replaced and the
// content coding set. Either way the answer varies on Accept-Encoding.
bool CompressAnswer(const api::Request& r, api::Headers& h, std::string& body);
// The same for a body in pieces: the coded bytes are those of the whole body
// in one string.
bool CompressAnswer(const api::Request& r, api::Headers& h, api::Body& body);

// An answer whose body is made once and sent many times (the version reply,
// the agents' snapshot): sent with status 200 as CompressAnswer would, but
// each body is compressed once per coding, for the last body given (the
// same pointer is the same body), and held by the answer, not copied. The
// caller sets the other headers. Safe to use from any thread.
class KeptAnswer {
 public:
  void Send(api::ResponseWriter& w, const api::Request& r, std::shared_ptr<const std::string> body);
  // How many compressed copies were made (for tests).
  uint64_t packings();

 private:
  std::mutex mu_;
  std::shared_ptr<const std::string> body_;
  // zstd, gzip: made (a null copy when compressing saved nothing).
  std::shared_ptr<const std::string> packed_[2];
  bool made_[2] = {false, false};
  uint64_t packings_ = 0;
};

// A service's answers held until it is done, then its JSON answers of 1 KB
// and more compressed as the client takes them (CompressAnswer); other
// answers, answers already in a coding, feeds and take-overs go out as they
// are. The router passes every answer through one.
class PackedJSONWriter : public api::ResponseWriter {
 public:
  PackedJSONWriter(api::ResponseWriter& w, const api::Request& r) : w_(w), r_(r) {}
  api::Headers& header() override { return w_.header(); }
  void WriteHeader(int status) override;
  bool Write(std::string_view bytes) override;
  bool WriteShared(api::Body::Piece piece) override;
  bool wrote_header() const override { return status_ != 0 || w_.wrote_header(); }
  bool CanStream() const override { return w_.CanStream(); }
  bool Stream(std::unique_ptr<api::Feed> feed) override;
  api::ConnectionPtr TakeOver() override { return w_.TakeOver(); }
  // Sends what was held; called once the service has answered.
  void finish() { send(true); }

 private:
  void send(bool pack);

  api::ResponseWriter& w_;
  const api::Request& r_;
  int status_ = 0;
  bool sent_ = false;
  api::Body body_;
};

// The content type of a file name by its extension; empty when unknown.
std::string MimeByExtension(std::string_view name);

}  // namespace qv::agent
