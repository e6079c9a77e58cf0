// A stand-in for the maker's download site: files at their paths (release
// feeds, the newest version of qv, desktop releases), and a release key
// pair made when the site is, whose private half never leaves the object.
// Loopback only. Any answer can be scripted ahead of the files through
// http().script(...), and http().requests(...) gives every request.
//
//   GET <path>                                 -> a file put there, else 404
//   GET /apps/desktop/<version>/SHA256SUMS     -> the checksums of a published release
//   GET /apps/desktop/<version>/SHA256SUMS.sig -> their signature (base64 Ed25519)
//   GET /apps/desktop/<version>/<archive>      -> the archive, streamed from its file
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/fake_http.h"

namespace qvtest {

// One entry of a test archive.
struct ArchiveEntry {
  enum Type { File, Folder, Link, HardLink };
  std::string path = {};
  Type type = File;
  std::string data = {};       // a file's bytes, or where a link points
  std::string from_file = {};  // a file's bytes read from here instead (streamed)
  int mode = 0644;
};

// Writes a tar archive of the entries, gzipped unless told otherwise.
void write_archive(const std::string& out, const std::vector<ArchiveEntry>& entries,
                   bool gzip = true);

class FakeDownloadSite {
 public:
  FakeDownloadSite();
  ~FakeDownloadSite();

  FakeHttpServer& http() { return *http_; }
  std::string address() const { return http_->address(); }

  // The public half of the release key: base64 of the raw Ed25519 key.
  std::string release_key() const;
  // The base64 Ed25519 signature of the bytes under the release key.
  std::string sign(std::string_view bytes) const;

  // GET <path> answers the bytes (or the file, streamed).
  void put(const std::string& path, std::string bytes);
  void put_file(const std::string& path, std::string file);

  // A desktop release at /apps/desktop/<version>: the archive under `asset`,
  // SHA256SUMS with a line for it and one for a neighbour, and its signature.
  struct Release {
    std::string version = {};
    std::string asset = {};
    std::string archive = {};   // the archive's file
    bool wrong_digest = false;  // the line gives another digest
    bool without_line = false;  // no line names the asset
    bool forged = false;        // the signature is made by another key
    bool unsigned_ = false;     // no SHA256SUMS.sig at all
  };
  void publish(const Release& release);
  // The path of a release's file on the site.
  static std::string release_path(const std::string& version, const std::string& name);

 private:
  Answer handle(const Recorded& r);

  void* key_ = nullptr;  // EVP_PKEY*, Ed25519
  mutable std::mutex mu_;
  std::map<std::string, Answer> files_;
  std::unique_ptr<FakeHttpServer> http_;
};

}  // namespace qvtest
