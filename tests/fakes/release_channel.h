// A stand-in for the download site of qv's own releases: the newest version
// of each channel, the changelogs, and releases (a build of qv, the SHA-256
// list of the release's files and its Ed25519 signature by the test release
// key, which the test builds of qv trust). Loopback only; any answer can be
// scripted ahead of the files through http() (404, a stall, a drop).
//
//   GET /latest/version.txt, /rc/version.txt          -> the channel's newest
//   GET /changelog/qv.json, /changelog/qv-rc.json     -> {"releases": [...]}
//   GET /releases/<version>/SHA256SUMS(.sig)          -> the list, its signature
//   GET /releases/<version>/qv-linux-<machine>        -> the build, streamed
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tests/fakes/fake_http.h"

namespace qvtest {

// The test release key's public half (base64 of the raw Ed25519 key); the
// build passes the same text to the test programs of qv.
inline constexpr const char* kTestReleaseKey = "xS5+dQUcRh5o1kzKMjRW8UcZPeEfVzS6kJcTCKDVW0M=";

class FakeReleaseChannel {
 public:
  FakeReleaseChannel();
  ~FakeReleaseChannel();

  FakeHttpServer& http() { return *http_; }
  // QV_BASE_URL for the qv under test.
  std::string address() const { return http_->address(); }

  // The newest version of "stable" or "rc".
  void newest(const std::string& channel, const std::string& version);
  // The changelog of "stable" or "rc": a list of release records.
  void changelog(const std::string& channel, const nlohmann::json& releases);

  // A release: the build file under this machine's build name, the list and
  // its signature. The damages make a release that must be refused.
  struct Release {
    std::string version;
    std::string build;             // the file served as the build
    bool tamperedBuild = false;    // the build served differs from the listed one
    bool forgedSignature = false;  // signed by another key
  };
  void publish(const Release& r);

  // The build name qv asks for here.
  static std::string buildName();
  // The base64 signature of the bytes under the test key.
  static std::string sign(std::string_view bytes, bool forged = false);

 private:
  Answer handle(const Recorded& r);

  mutable std::mutex mu_;
  std::map<std::string, Answer> files_;
  std::unique_ptr<FakeHttpServer> http_;
};

}  // namespace qvtest
