#include "qv/cli/orch/worker/send_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/docs/text.h"
#include "qv/orch/sent.h"

namespace qv::cli {

namespace {

[[noreturn]] void stop(bool asJSON, const std::string& text) {
  die(asJSON, nlohmann::json::object(), text);
}

// At most `cap` bytes from the descriptor.
base::Result<std::string> readUpTo(int fd, size_t cap) {
  std::string out;
  char buf[65536];
  while (out.size() < cap) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::Error(std::strerror(errno)));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string readNamedFile(const std::string& path, bool json) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) stop(json, path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) stop(json, path + " is not a file");
  if (static_cast<size_t>(st.st_size) > docs::kMaxText)
    stop(json, "not sent: " + path + " is larger than 1 MB");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) stop(json, path + ": " + std::strerror(errno));
  // A file that grew since it was examined is still read one byte past the
  // limit, so that the check below sees it too large.
  auto got = readUpTo(fd, docs::kMaxText + 1);
  ::close(fd);
  if (!got) stop(json, path + ": " + got.error().text());
  return *got;
}

}  // namespace

SendFile readSendFile(const state::Agent& share, const std::string& fileArg, bool hasFile,
                      const std::string& docArg, const std::string& titleArg, bool json) {
  SendFile f;
  std::string docTitle, what;
  if (hasFile) {
    if (!docArg.empty()) stop(json, "--file or --doc, not both");
    if (fileArg == "-") {
      if (::isatty(STDIN_FILENO))
        stop(json, "--file - reads standard input: cat brief.md | qv worker send <id> --file -");
      auto got = readUpTo(STDIN_FILENO, docs::kMaxText + 1);
      if (!got) stop(json, "read standard input: " + got.error().text());
      f.content = std::move(*got);
      what = "the file";
    } else {
      if (fileArg.empty()) stop(json, "--file takes a file, or - for standard input");
      f.content = readNamedFile(fileArg, json);
      f.name = std::string(docs::lastElement(fileArg));
      what = fileArg;
    }
  } else {
    auto doc = getDoc(share, docArg);
    if (!doc) stop(json, "no document " + base::quoted(docArg) + " (qv doc ls)");
    f.content = std::move(doc->Content);
    f.doc = doc->meta.ID;
    docTitle = doc->meta.Title;
    what = "the document";
  }
  if (auto ok = docs::Check(f.content); !ok) {
    if (ok.error().is(base::ErrorKind::Empty)) stop(json, "not sent: " + what + " is empty");
    stop(json, "not sent: " + what + " is " + ok.error().text());
  }
  f.title = docs::CleanTitle(titleArg);
  if (f.title.empty()) f.title = docTitle;
  if (f.title.empty()) f.title = docs::TitleFor(f.content, f.name);
  return f;
}

void keep(SendFile& f, const state::Agent& share, const std::string& run,
          const std::string& fromPane, const std::string& label, bool json) {
  auto copy = orch::WriteSent(run, label, f.content, std::chrono::system_clock::now());
  if (!copy) stop(json, "not sent: keep the copy: " + copy.error().text());
  f.file = *copy;
  if (!f.doc.empty()) return;
  const nlohmann::json body = base::records::write<nlohmann::json>(
      base::wire::DocBody{.title = f.title,
                          .content = f.content,
                          .name = f.name,
                          .paneId = fromPane,
                          .source = "brief",
                          .folder = run.empty() ? "briefs" : "briefs/" + run});
  nlohmann::ordered_json answer;
  auto r = apiDo(share, base::wire::routes::docs_new, &body, &answer);
  if (auto added = base::records::read<base::wire::DocAdded>(answer);
      r.status == 201 && added && added->id) {
    f.doc = *added->id;
    return;
  }
  // A refusal's text, even an empty one, over the status line.
  std::string why;
  if (auto refused = base::records::read<base::wire::ErrorText>(answer); refused && refused->error)
    why = *refused->error;
  else
    why = std::to_string(r.status) + " " + (r.error.empty() ? "<nil>" : r.error);
  std::fprintf(stderr, "  (not kept as a document: %s; the copy is %s)\n", why.c_str(),
               f.file.c_str());
}

}  // namespace qv::cli
