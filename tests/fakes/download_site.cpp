#include "tests/fakes/download_site.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"

namespace qvtest {

namespace {

EVP_PKEY* pkey(void* k) {
  return static_cast<EVP_PKEY*>(k);
}

std::string signWith(EVP_PKEY* key, std::string_view bytes) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 64;
  std::string sig(len, '\0');
  if (EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    sig.clear();
  EVP_MD_CTX_free(md);
  sig.resize(len);
  return base::base64_encode(sig);
}

std::string fileDigest(const std::string& path) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buf(1 << 18, '\0');
  ssize_t n;
  while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
    EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  unsigned char out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  return base::hex_encode(std::string_view(reinterpret_cast<char*>(out), len));
}

}  // namespace

void write_archive(const std::string& out, const std::vector<ArchiveEntry>& entries, bool gzip) {
  archive* a = archive_write_new();
  if (gzip) {
    archive_write_add_filter_gzip(a);
    archive_write_set_options(a, "gzip:compression-level=1");
  }
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("test archive: cannot write " + out);
  for (auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    int64_t size = 0;
    switch (e.type) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        if (!e.from_file.empty()) {
          struct stat st {};
          ::stat(e.from_file.c_str(), &st);
          size = st.st_size;
        } else {
          size = static_cast<int64_t>(e.data.size());
        }
        break;
      case ArchiveEntry::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::HardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_entry_set_size(entry, size);
    archive_write_header(a, entry);
    if (e.type == ArchiveEntry::File) {
      if (!e.from_file.empty()) {
        int fd = ::open(e.from_file.c_str(), O_RDONLY | O_CLOEXEC);
        std::string buf(1 << 18, '\0');
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
          archive_write_data(a, buf.data(), static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
      } else {
        archive_write_data(a, e.data.data(), e.data.size());
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

FakeDownloadSite::FakeDownloadSite() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* k = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1)
    throw std::runtime_error("fake download site: no key");
  EVP_PKEY_CTX_free(ctx);
  key_ = k;
  http_ = std::make_unique<FakeHttpServer>([this](const Recorded& r) { return handle(r); });
}

FakeDownloadSite::~FakeDownloadSite() {
  http_.reset();  // no request runs past here
  EVP_PKEY_free(pkey(key_));
}

std::string FakeDownloadSite::release_key() const {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(pkey(key_), raw, &len) != 1) return {};
  return base::base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
}

std::string FakeDownloadSite::sign(std::string_view bytes) const {
  return signWith(pkey(key_), bytes);
}

void FakeDownloadSite::put(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> l(mu_);
  files_[path] = Answer{200, std::move(bytes), {}};
}

void FakeDownloadSite::put_file(const std::string& path, std::string file) {
  std::lock_guard<std::mutex> l(mu_);
  files_[path] = Answer::from_file(200, std::move(file));
}

std::string FakeDownloadSite::release_path(const std::string& version, const std::string& name) {
  return "/apps/desktop/" + version + "/" + name;
}

void FakeDownloadSite::publish(const Release& r) {
  std::string digest = fileDigest(r.archive);
  if (r.wrong_digest) digest = base::sha256_hex("something else");
  std::string sums =
      base::sha256_hex("neighbour") + "  quorvel-terminal-" + r.version + "-other.zip\n";
  if (!r.without_line) sums += digest + "  " + r.asset + "\n";
  put_file(release_path(r.version, r.asset), r.archive);
  put(release_path(r.version, "SHA256SUMS"), sums);
  if (r.unsigned_) {
    std::lock_guard<std::mutex> l(mu_);
    files_.erase(release_path(r.version, "SHA256SUMS.sig"));
    return;
  }
  std::string signature;
  if (r.forged) {
    FakeDownloadSite other;
    signature = other.sign(sums);
  } else {
    signature = sign(sums);
  }
  put(release_path(r.version, "SHA256SUMS.sig"), signature + "\n");
}

Answer FakeDownloadSite::handle(const Recorded& r) {
  if (r.method != "GET") return Answer::empty(405);
  std::lock_guard<std::mutex> l(mu_);
  auto it = files_.find(r.path);
  if (it == files_.end()) return Answer{404, "not found", {}};
  return it->second;
}

}  // namespace qvtest
