#include "tests/fakes/release_channel.h"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <stdexcept>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"

namespace qvtest {

namespace {

// The private half of the test release key (the raw 32-byte seed). It signs
// only test releases; no build but the test programs trusts it.
constexpr const char* kTestSeed = "G0a9by3IFxZNwfWHXtEbw7A8dcV9xYSBPw5Tai2hoWg=";
// Another key, for forged signatures.
constexpr const char* kOtherSeed = "PZhrkFUhXoG+0/JnufsB9T0oViMuu9/dI567QTd2eKQ=";

std::string signWith(const char* seedB64, std::string_view bytes) {
  auto seed = base::base64_decode(seedB64);
  if (!seed || seed->size() != 32) throw std::runtime_error("bad test seed");
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  bool ok = key && md && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("signing failed");
  return base::base64_encode(sig.substr(0, len));
}

}  // namespace

FakeReleaseChannel::FakeReleaseChannel()
    : http_(std::make_unique<FakeHttpServer>([this](const Recorded& r) { return handle(r); })) {}

FakeReleaseChannel::~FakeReleaseChannel() {
  http_.reset();
}

std::string FakeReleaseChannel::buildName() {
  struct utsname u {};
  return std::string("qv-linux-") + (::uname(&u) == 0 ? u.machine : "unknown");
}

std::string FakeReleaseChannel::sign(std::string_view bytes, bool forged) {
  return signWith(forged ? kOtherSeed : kTestSeed, bytes);
}

void FakeReleaseChannel::newest(const std::string& channel, const std::string& version) {
  std::lock_guard l(mu_);
  files_[(channel == "rc" ? "/rc" : "/latest") + std::string("/version.txt")] =
      Answer{200, version + "\n", {}};
}

void FakeReleaseChannel::changelog(const std::string& channel, const nlohmann::json& releases) {
  std::lock_guard l(mu_);
  files_[channel == "rc" ? "/changelog/qv-rc.json" : "/changelog/qv.json"] =
      Answer::json(200, {{"releases", releases}});
}

void FakeReleaseChannel::publish(const Release& r) {
  auto bytes = base::read_file(r.build);
  if (!bytes) throw std::runtime_error("reading " + r.build);
  std::string sums = base::sha256_hex(*bytes) + "  " + buildName() + "\n" +
                     base::sha256_hex("the notes") + "  NOTES.md\n";
  std::string folder = "/releases/" + r.version + "/";
  std::lock_guard l(mu_);
  files_[folder + "SHA256SUMS"] = Answer{200, sums, {}};
  files_[folder + "SHA256SUMS.sig"] = Answer{200, sign(sums, r.forgedSignature) + "\n", {}};
  if (r.tamperedBuild)
    files_[folder + buildName()] = Answer{200, *bytes + "tampered", {}};
  else
    files_[folder + buildName()] = Answer::from_file(200, r.build);
}

Answer FakeReleaseChannel::handle(const Recorded& r) {
  std::lock_guard l(mu_);
  if (r.method == "GET")
    if (auto it = files_.find(r.path); it != files_.end()) return it->second;
  return Answer{404, "not found\n", {}};
}

}  // namespace qvtest
