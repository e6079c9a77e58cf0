#include "desktop/core/update/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/archive/archive_loader.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/runes.h"
#include "desktop/core/net/blocking.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/log.h"
#include "desktop/core/share/api.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/update.h"
#include "desktop/core/update/update_check.h"

namespace desktop::core {

namespace {

constexpr std::string_view kLog = "qv_core::update";
constexpr auto kArchiveLimit = std::chrono::seconds(600);
constexpr const char* kUnsigned = "the release's SHA256SUMS is not signed by the release key";

// A path inside the archive as a path below its folder: "./" and empty or
// "." parts dropped; none for an absolute path or one with "..".
std::optional<std::string> inside(std::string_view raw) {
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t slash = raw.find('/', at);
    std::string_view part =
        raw.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".")
      out += out.empty() ? std::string(part) : "/" + std::string(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// The folders above `rel` under `root`, made when missing; a link or a file
// on the way is refused, so that nothing is written through it.
base::Status make_parents(const std::string& root, const std::string& rel, std::string_view raw) {
  std::string at = root;
  size_t from = 0;
  for (;;) {
    size_t slash = rel.find('/', from);
    if (slash == std::string::npos) return {};
    at = base::join(at, rel.substr(from, slash - from));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT || ::mkdir(at.c_str(), 0755) != 0)
        return base::fail(base::sys_error(errno, at));
    } else if (!S_ISDIR(st.st_mode)) {
      return base::fail("the archive puts " + std::string(raw) + " inside a link or a file");
    }
    from = slash + 1;
  }
}

base::Status unpack_entry(const base::libarchive::Api* la, archive* a, archive_entry* entry,
                          const std::string& root) {
  const char* name = la->entry_pathname(entry);
  std::string raw = name ? name : "";
  auto rel = inside(raw);
  if (!rel) return base::fail("the archive holds " + raw + ", which would land outside its folder");
  if (rel->empty()) return {};  // the archive's own top folder
  if (auto made = make_parents(root, *rel, raw); !made) return made;
  std::string target = base::join(root, *rel);
  if (const char* hard = la->entry_hardlink(entry)) {
    auto to = inside(hard);
    if (!to || to->empty())
      return base::fail("the archive links " + raw + " to " + hard + ", outside its folder");
    if (::link(base::join(root, *to).c_str(), target.c_str()) != 0)
      return base::fail(base::sys_error(errno, target));
    return {};
  }
  switch (la->entry_filetype(entry)) {
    case AE_IFDIR: {
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      if (::mkdir(target.c_str(), 0755) != 0) return base::fail(base::sys_error(errno, target));
      return {};
    }
    case AE_IFLNK: {
      const char* to = la->entry_symlink(entry);
      std::string link = to ? to : "";
      size_t slash = rel->rfind('/');
      std::string from = slash == std::string::npos ? "." : rel->substr(0, slash);
      std::string lands = base::clean_path(base::join(from, link));
      if (link.empty() || link.front() == '/' || lands == ".." || lands.starts_with("../"))
        return base::fail("the archive links " + raw + " to " + link + ", outside its folder");
      if (::symlink(link.c_str(), target.c_str()) != 0)
        return base::fail(base::sys_error(errno, target));
      return {};
    }
    case AE_IFREG: {
      mode_t mode = la->entry_perm(entry) & 0777;
      int fd =
          ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
      if (fd < 0) return base::fail(base::sys_error(errno, target));
      (void)::fchmod(fd, mode | 0600);
      std::vector<char> buf(1 << 16);
      base::Status st;
      for (;;) {
        la_ssize_t n = la->read_data(a, buf.data(), buf.size());
        if (n < 0) {
          const char* e = la->error_string(a);
          st = base::fail(e ? e : "the archive breaks off");
          break;
        }
        if (n == 0) break;
        st = base::write_all(fd, std::string_view(buf.data(), static_cast<size_t>(n)));
        if (!st) {
          st = base::fail(st.error().wrap(target));
          break;
        }
      }
      ::close(fd);
      return st;
    }
    default:
      return base::fail("the archive holds " + raw + ", which is no file, folder or link");
  }
}

// Every entry below `folder`, folders before what they hold, by name.
struct Entry {
  std::string rel;
  bool folder = false;
};
void list_release(const std::string& root, const std::string& rel, std::vector<Entry>& out) {
  std::string folder = rel.empty() ? root : base::join(root, rel);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    std::string child = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
    if (::lstat(base::join(root, child).c_str(), &st) != 0)
      continue;  // an entry that cannot be read
    if (S_ISDIR(st.st_mode)) {
      out.push_back({child, true});
      list_release(root, child, out);
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      out.push_back({child, false});
    }
  }
}

base::Status copy_entry(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return base::fail(base::sys_error(errno, from));
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = ::readlink(from.c_str(), buf, sizeof buf - 1);
    if (n < 0) return base::fail(base::sys_error(errno, from));
    buf[n] = '\0';
    if (::symlink(buf, to.c_str()) != 0) return base::fail(base::sys_error(errno));
    return {};
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::fail(base::sys_error(errno, from));
  int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return base::fail(base::sys_error(err));
  }
  std::vector<char> buf(1 << 16);
  base::Status result;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::fail(base::sys_error(errno, from));
      break;
    }
    if (n == 0) break;
    if (result = base::write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)));
        !result)
      break;
  }
  ::close(in);
  if (::close(out) != 0 && result) result = base::fail(base::sys_error(errno));
  return result;
}

base::Status exists_or_gone(const std::string& path, bool* exists) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    *exists = true;
    return {};
  }
  if (errno != ENOENT) return base::fail(base::sys_error(errno));
  *exists = false;
  return {};
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string release_asset_name(std::string_view bare_version) {
  return "quorvel-terminal-" + std::string(bare_version) + "-" + std::string(kReleasePlatform) +
         "." + std::string(kReleaseExtension);
}

std::optional<std::string> checksum_for(std::string_view sums, std::string_view asset) {
  size_t at = 0;
  while (at <= sums.size()) {
    size_t nl = sums.find('\n', at);
    std::string_view line =
        sums.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // The digest ends at the first white-space character of any kind.
    for (size_t i = 0; i < line.size();) {
      base::runes::Rune r = base::runes::decode(line.substr(i));
      if (r.len == 0) break;
      if (base::runes::is_space(r.cp)) {
        if (base::runes::trim(line.substr(i + r.len)) == asset)
          return lower(std::string(line.substr(0, i)));
        break;
      }
      i += r.len;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

boost::asio::awaitable<base::Result<std::string>> download_to_file(
    std::string url, std::string path, std::chrono::milliseconds limit) {
  (void)::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) co_return std::unexpected(base::sys_error(errno, path));
  struct Sink {
    int fd = -1;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::optional<base::Error> failed;
  };
  auto sink = std::make_shared<Sink>();
  sink->fd = fd;
  EVP_DigestInit_ex(sink->md.get(), EVP_sha256(), nullptr);
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = limit;
  request.body_on_success_only = true;
  // Each piece is hashed, then written, as it arrives: the archive is never
  // held whole.
  request.body_sink = [sink, path](std::string_view piece) {
    EVP_DigestUpdate(sink->md.get(), piece.data(), piece.size());
    if (auto written = base::write_all(sink->fd, piece); !written) {
      sink->failed = written.error().wrap(path);
      return false;
    }
    return true;
  };
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  base::Status done;
  if (sink->failed) {
    done = std::unexpected(*sink->failed);
  } else if (!answer) {
    done = std::unexpected(answer.error());
  } else if (answer->status < 200 || answer->status > 299) {
    done = std::unexpected(http_status_error(answer->status));
  } else if (::fsync(fd) != 0) {
    done = std::unexpected(base::sys_error(errno, path));
  }
  if (::close(fd) != 0 && done) done = std::unexpected(base::sys_error(errno, path));
  if (!done) co_return std::unexpected(done.error());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(sink->md.get(), digest, &len);
  co_return base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

base::Status unpack_release(const std::string& archive_path, const std::string& into) {
  const base::libarchive::Api* la = base::libarchive::api();
  if (!la) return base::fail("libarchive is not installed");
  if (auto made = base::make_dirs(into, 0755); !made) return made;
  archive* a = la->read_new();
  std::unique_ptr<archive, int (*)(archive*)> closer(a, la->read_free);
  la->read_support_filter_gzip(a);
  la->read_support_format_tar(a);
  la->read_support_format_zip(a);
  auto why = [&](const char* fallback) {
    const char* e = la->error_string(a);
    return base::fail(e ? e : fallback);
  };
  if (la->read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return why("not an archive");
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = la->read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return why("not an archive");
    if (auto unpacked = unpack_entry(la, a, entry, into); !unpacked) return unpacked;
  }
}

base::Status place_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return base::fail(base::sys_error(errno));
  return copy_entry(from, to);
}

base::Status install_release(const std::string& release, const std::string& app,
                             const PlaceEntry& place) {
  std::vector<Entry> entries;
  list_release(release, "", entries);
  struct Step {
    enum Kind { MovedAside, Placed, MadeFolder } kind;
    std::string target;
  };
  std::vector<Step> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      bool ok = true;
      switch (it->kind) {
        case Step::Placed:
          ok = ::unlink(it->target.c_str()) == 0;
          break;
        case Step::MadeFolder:
          ok = ::rmdir(it->target.c_str()) == 0;
          break;
        case Step::MovedAside:
          ok = ::rename((it->target + kOldSuffix).c_str(), it->target.c_str()) == 0;
          break;
      }
      if (!ok)
        log(LogLevel::Warn, kLog,
            "could not put back " + it->target + ": " + base::errno_text(errno));
    }
  };
  for (auto& e : entries) {
    std::string target = base::join(app, e.rel);
    std::string old = target + kOldSuffix;
    struct stat st {};
    bool present = ::lstat(target.c_str(), &st) == 0;
    if (e.folder && present && S_ISDIR(st.st_mode)) continue;
    if (present) {
      (void)::unlink(old.c_str());
      if (::rename(target.c_str(), old.c_str()) != 0) {
        base::Error why = base::sys_error(errno).wrap("cannot move " + target + " aside");
        undo();
        return base::fail(why);
      }
      done.push_back({Step::MovedAside, target});
    }
    if (e.folder) {
      if (::mkdir(target.c_str(), 0755) != 0) {
        base::Error why = base::sys_error(errno).wrap("cannot write " + target);
        undo();
        return base::fail(why);
      }
      done.push_back({Step::MadeFolder, target});
      continue;
    }
    if (auto placed = place(base::join(release, e.rel), target); !placed) {
      // Whatever part of it got there goes before the old one comes back.
      bool partial = false;
      if (exists_or_gone(target, &partial) && partial) (void)::unlink(target.c_str());
      undo();
      return base::fail(placed.error().wrap("cannot write " + target));
    }
    done.push_back({Step::Placed, target});
  }
  return {};
}

boost::asio::awaitable<base::Result<std::string>> self_update(std::string app, std::string version,
                                                              std::optional<StatusSender> progress,
                                                              UpdateSource source) {
  // The version builds paths and addresses: only a version is taken.
  std::string given(base::runes::trim(version));
  if (!parse_version(given)) co_return std::unexpected(base::Error("not a version: " + given));
  std::string bare = given;
  while (!bare.empty() && bare.front() == 'v') bare.erase(0, 1);
  auto lock = try_lock_app_folder(app);
  if (!lock) co_return std::unexpected(base::Error("another update of " + app + " is under way"));

  std::string update = base::join(app, kUpdateFolder);
  (void)base::remove_all(update);
  if (auto made = base::make_dirs(update, 0755); !made)
    co_return std::unexpected(made.error().wrap("cannot write to " + app));
  report_progress(progress, "downloading");

  std::string release = source.site + "/apps/desktop/" + given;
  auto sums_op = fetch_text(release + "/SHA256SUMS");
  base::Result<std::string> sums = co_await std::move(sums_op);
  if (!sums) co_return std::unexpected(sums.error());
  auto signature_op = fetch_text(release + "/SHA256SUMS.sig");
  base::Result<std::string> signature = co_await std::move(signature_op);
  if (!signature) co_return std::unexpected(signature.error().wrap(kUnsigned));
  if (auto verified = verify_release_signature(*sums, *signature, source.release_key); !verified)
    co_return std::unexpected(verified.error().wrap(kUnsigned));

  std::string asset = release_asset_name(bare);
  auto expected = checksum_for(*sums, asset);
  if (!expected)
    co_return std::unexpected(base::Error(asset + " is not in the release's SHA256SUMS"));
  std::string download = base::join(update, asset);
  auto fetching = download_to_file(release + "/" + asset, download, kArchiveLimit);
  base::Result<std::string> digest = co_await std::move(fetching);
  if (!digest) co_return std::unexpected(digest.error());
  if (*digest != *expected)
    co_return std::unexpected(base::Error("the download does not match its checksum"));
  report_progress(progress, "checking");

  std::string unpacked = base::join(update, "new");
  std::string folder = base::join(unpacked, kReleaseFolder);
  auto unpacking = run_blocking<base::Status>([download, unpacked, folder]() -> base::Status {
    if (auto done = unpack_release(download, unpacked); !done)
      return base::fail(done.error().wrap("cannot unpack the release"));
    for (auto program : kReleasePrograms) {
      struct stat st {};
      std::string path = base::join(folder, program);
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return base::fail(std::string(program) + " is missing from the release");
    }
    return {};
  });
  base::Status ready = co_await std::move(unpacking);
  if (!ready) co_return std::unexpected(ready.error());
  report_progress(progress, "installing");

  auto installing =
      run_blocking<base::Status>([folder, app]() { return install_release(folder, app); });
  base::Status installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(installed.error());
  co_return base::join(app, kReleasePrograms[0]);
}

}  // namespace desktop::core
