#include "qv/tunnel/cloudflared.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/archive/archive_loader.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/http/http_client.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

namespace qv::tunnel {

namespace {

struct Asset {
  const char* name;
  const char* sha256;  // of the pinned release; empty where not known
};

// The pinned release's assets. Digests come from the release's published
// checksums; QUORVEL_CLOUDFLARED_SHA256 supplies this platform's where the
// table has none, and nothing is downloaded without one.
const std::map<std::string, Asset>& assets() {
  static const std::map<std::string, Asset> table = {
      {"darwin-arm64", {"cloudflared-darwin-arm64.tgz", ""}},
      {"darwin-amd64", {"cloudflared-darwin-amd64.tgz", ""}},
      {"linux-arm64", {"cloudflared-linux-arm64", ""}},
      {"linux-amd64", {"cloudflared-linux-amd64", ""}},
      {"windows-amd64", {"cloudflared-windows-amd64.exe", ""}},
  };
  return table;
}

// The release's own download site.
constexpr const char* kReleaseBase = "https://github.com/cloudflare/cloudflared/releases/download";

// cloudflared is some 40 MB; anything far larger is not the release.
constexpr size_t kMaxDownload = 128u << 20;

bool is_digest(const std::string& d) {
  return d.size() == 64 && d.find_first_not_of("0123456789abcdef") == std::string::npos;
}

base::Result<std::string> read_capped(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::fail(base::sys_error(errno, path));
  if (static_cast<size_t>(st.st_size) > kMaxDownload) return base::fail(path + " is too large");
  return base::read_file(path);
}

// The writer's pid of a temporary copy, "cloudflared-<y>.<m>.<p>.<pid>", else 0.
int writer_pid(const std::string& name) {
  std::string rest = name.substr(std::string("cloudflared-").size());
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = rest.find('.', start);
    parts.push_back(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return 0;
  for (auto& p : parts)
    if (p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string::npos)
      return 0;
  int pid = std::atoi(parts[3].c_str());
  return pid > 1 ? pid : 0;
}

std::string platform_key() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-amd64";
#endif
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = base::join(dir, program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string cloudflaredPath() {
  return base::join(home::Dir(), std::string("bin/cloudflared-") + kCloudflaredVersion);
}

base::Result<std::string> untarOne(std::string_view bytes, const std::string& name) {
  const base::libarchive::Api* la = base::libarchive::api();
  if (!la) return base::fail("libarchive is not installed");
  archive* a = la->read_new();
  la->read_support_filter_gzip(a);
  la->read_support_format_tar(a);
  struct Closer {
    const base::libarchive::Api* la;
    archive* a;
    ~Closer() { la->read_free(a); }
  } closer{la, a};
  auto why = [&](const char* fallback) {
    const char* e = la->error_string(a);
    return base::fail(e ? e : fallback);
  };
  if (la->read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return why("not a tar archive");
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = la->read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return base::fail(name + " not in archive");
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return why("bad archive");
    const char* path = la->entry_pathname(entry);
    if (!path || la->entry_filetype(entry) != AE_IFREG || base::basename(path) != name) continue;
    std::string out;
    char buf[65536];
    for (;;) {
      la_ssize_t n = la->read_data(a, buf, sizeof buf);
      if (n < 0) return why("bad archive");
      if (n == 0) break;
      if (out.size() + static_cast<size_t>(n) > kMaxDownload)
        return base::fail(name + " is too large");
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
}

void pruneCloudflared(const std::string& folder, const std::string& keep) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (!n.starts_with("cloudflared-") || n == keep) continue;
    // "<kept name>.<pid>" is a copy another share is still writing.
    if (int writer = writer_pid(n); writer > 0 && proc::Alive(writer)) continue;
    doomed.push_back(n);
  }
  ::closedir(d);
  for (auto& n : doomed) (void)base::remove_all(base::join(folder, n));
}

std::string CloudflaredUnavailable() {
  if (!on_path("cloudflared").empty()) return {};
  auto it = assets().find(platform_key());
  if (it == assets().end()) return "there is no cloudflared release for this platform";
  if (!is_digest(env_or(kCloudflaredDigestSetting, it->second.sha256)))
    return "cloudflared is not installed, and no checksum is known to fetch it safely";
  return {};
}

std::string CloudflaredAsset() {
  auto it = assets().find(platform_key());
  std::string asset = it == assets().end() ? std::string("cloudflared") : it->second.name;
  return asset + " " + kCloudflaredVersion;
}

std::string EnsureCloudflared(const std::function<void(const std::string&)>& line) {
  if (std::string found = on_path("cloudflared"); !found.empty()) return found;

  auto it = assets().find(platform_key());
  if (it == assets().end()) return {};
  std::string digest = env_or(kCloudflaredDigestSetting, it->second.sha256);
  if (!is_digest(digest)) {
    line("  " + CloudflaredUnavailable() +
         " (set QUORVEL_CLOUDFLARED_SHA256 to 64 lower-case hex digits, or install "
         "cloudflared)");
    return {};
  }

  // The kept copy is checked before every run, not only when it was fetched.
  std::string kept = cloudflaredPath();
  if (base::exists(kept)) {
    auto bytes = read_capped(kept);
    std::string computed = bytes ? base::sha256_hex(*bytes) : std::string("(unreadable)");
    if (computed == digest) return kept;
    line("  cloudflared checksum mismatch -- not running it\n    want " + digest + "\n    got  " +
         computed);
    // Gone, the next attempt fetches a good copy.
    (void)base::remove_all(kept);
    return {};
  }
  std::string asset = it->second.name;

  line(std::string("  fetching cloudflared ") + kCloudflaredVersion + " (once)...");
  std::string base_url = env_or("QUORVEL_CLOUDFLARED_BASE", kReleaseBase);
  auto got = base::http::fetch({.method = "GET",
                                .url = base_url + "/" + kCloudflaredVersion + "/" + asset,
                                .headers = {},
                                .body = {},
                                .timeout = std::chrono::seconds(300),
                                .max_body = kMaxDownload,
                                .follow_redirects = true});
  if (!got) {
    if (got.error().is(base::ErrorKind::TooLarge))
      line("  could not download cloudflared: " + got.error().text());
    else
      line("  could not download cloudflared: no network");
    return {};
  }
  if (got->status != 200) {
    line("  could not download cloudflared: HTTP " + std::to_string(got->status));
    return {};
  }
  std::string computed = base::sha256_hex(got->body);
  if (computed != digest) {
    line("  cloudflared checksum mismatch -- not running it\n    want " + digest + "\n    got  " +
         computed);
    return {};
  }

  std::string folder = base::dirname(kept);
  if (auto r = base::make_dirs(folder, 0755); !r) {
    line("  could not unpack cloudflared: " + r.error().text());
    return {};
  }
  std::string bytes = std::move(got->body);
  if (asset.ends_with(".tgz")) {
    auto one = untarOne(bytes, "cloudflared");
    if (!one) {
      line("  could not unpack cloudflared: " + one.error().text());
      return {};
    }
    bytes = std::move(*one);
  }
  std::string tmp = kept + "." + std::to_string(::getpid());
  if (auto r = base::write_file(tmp, bytes, 0755); !r) {
    std::remove(tmp.c_str());
    line("  could not unpack cloudflared: " + r.error().text());
    return {};
  }
  if (std::rename(tmp.c_str(), kept.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    line("  could not unpack cloudflared: " + base::errno_text(err));
    return {};
  }
  pruneCloudflared(folder, base::basename(kept));
  if (base::exists(kept)) return kept;
  line("  cloudflared went missing after unpacking -- no tunnel");
  return {};
}

}  // namespace qv::tunnel
