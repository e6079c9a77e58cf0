/*
 * Serves the HTTP side of uploads: ServeHTTP matches a request to its route and calls the Service
 * method behind it, and the JSON answers leave through answer or refuse so that they carry
 * "no-store". An upload has its pane and paste wish checked first, then streams through a bounded
 * reader into SaveSized, and is pasted only once it is stored. A later paste names a stored file
 * by path, which Kept must accept. The constructor settles the options once, and the limits, the
 * clock and the free-disk floor are then used without further defaults.
 */
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/uploads.h"
#include "base/wire/version.h"
#include "qv/api/wire_routes.h"
#include "qv/diskfree/diskfree.h"
#include "qv/upload/days.h"
#include "qv/upload/json.h"
#include "qv/upload/upload.h"

namespace qv::upload {

// What GET /api/version tells of the uploads.
struct Caps {
  int64_t max = 0, maxVideo = 0;
  int days = 0;
  // Info sets paste from whether a Paste callback exists and leaves browse at its default, so
  // browse is reported as true.
  bool paste = false, browse = true;
  int64_t floor = 0;
};

}  // namespace qv::upload

// The specialization must stand in a namespace enclosing base::records and before Info first uses
// it, so qv::upload is closed and reopened around it.
template <>
struct base::records::Decl<qv::upload::Caps> {
  using R = qv::upload::Caps;
  static constexpr auto fields =
      std::tuple_cat(base::wire::upload_caps_fields<base::wire::UploadCapsNamesOf<R>>(),
                     base::wire::upload_caps_more_fields<base::wire::UploadCapsMoreNamesOf<R>>());
};

namespace qv::upload {

using namespace std::chrono_literals;

namespace {

// "%12" and "work:%12" pass. Only the first colon splits, so "a:b:%1" leaves "b:%1", which fails
// for not starting with '%'.
bool validPane(std::string_view pane) {
  // ^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$
  size_t colon = pane.find(':');
  if (colon != std::string_view::npos) {
    std::string_view session = pane.substr(0, colon);
    if (session.empty() || session.size() > 64) return false;
    for (char c : session)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    pane.remove_prefix(colon + 1);
  }
  // Two to ten characters are the '%' and one to nine digits.
  if (pane.size() < 2 || pane.size() > 10 || pane[0] != '%') return false;
  for (char c : pane.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void answer(api::ResponseWriter& w, int status, const nlohmann::ordered_json& v) {
  w.header().set("cache-control", "no-store");
  api::writeOrderedJSON(w, status, v);
}

void refuse(api::ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

nlohmann::ordered_json toJSON(const Result& r) {
  return base::records::write(r);
}

std::string KeepFile(const std::string& home) {
  return base::join(home, "uploads.json");
}

Options ForHome(const std::string& home) {
  Options o;
  o.Dir = base::join(home, "uploads");
  o.Settings = KeepFile(home);
  // A failure here makes Service::space try the parent directory, so an uploads folder not yet
  // created is measured at its nearest ancestor that can be.
  o.Space = [](const std::string& path) -> base::Result<DiskSpace> {
    auto s = diskfree::Of(path);
    if (!s) return base::fail(s.error());
    return DiskSpace{s->free, s->total};
  };
  return o;
}

Service::Service(Options o) : o_(std::move(o)) {
  if (o_.Max <= 0) o_.Max = 20 << 20;
  if (o_.MaxVideo <= 0) o_.MaxVideo = 500 << 20;
  // Runs after both defaults: a Max of 600 MiB with MaxVideo unset first gives 500 MiB, then 600.
  // The whole body is bounded by MaxVideo, so a smaller one would cut other files short of their
  // own limit.
  if (o_.MaxVideo < o_.Max) o_.MaxVideo = o_.Max;
  // Zero means unset; a negative floor stays and turns the free-disk check off, as free() then
  // measures nothing. The 64-bit operand is needed because 2 << 30 does not fit an int.
  if (o_.Floor == 0) o_.Floor = int64_t{2} << 30;
  // SaveSized calls o_.Now() untested, and an empty std::function would throw.
  if (!o_.Now) o_.Now = [] { return Clock::now(); };
}

nlohmann::json Service::Info() const {
  return base::records::write<nlohmann::json>(Caps{.max = o_.Max,
                                                   .maxVideo = o_.MaxVideo,
                                                   .days = KeepDays(),
                                                   .paste = static_cast<bool>(o_.Paste),
                                                   .floor = o_.Floor < 0 ? 0 : o_.Floor});
}

bool Service::promptOpen(const std::string& pane) const {
  return o_.PromptOpen && o_.PromptOpen(pane);
}

// The path must already be in its clean form and lie exactly two levels below Dir's parent's
// child: Dir, a day folder, then the file. A file straight in Dir fails, as its grandparent is not
// Dir.
bool Service::Kept(const std::string& path) const {
  if (path.empty() || path[0] != '/' || base::clean_path(path) != path) return false;
  std::string day = base::dirname(path);
  if (base::dirname(day) != base::clean_path(o_.Dir) || !isDay(base::basename(day))) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link in a day folder is no kept upload.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup& miss) { refuse(w, 405, miss.message()); },
      .before_ask =
          [this](api::ResponseWriter& w, const api::Request&) {
            if (!o_.Settings.empty()) return true;
            refuse(w, 400, "this qv keeps no settings");
            return false;
          },
      // The first 4096 bytes.
      .body =
          [](const api::Request& r) {
            // With exceptions off, malformed JSON, or an object cut off by the limit, gives a
            // discarded value instead of a throw.
            return nlohmann::json::parse(std::string_view(r.body).substr(0, 4096), nullptr, false);
          },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { refuse(w, 400, "bad request"); },
  };
  auto plain = [this](void (Service::*f)(api::ResponseWriter&, api::Request&)) {
    return [this, f](api::ResponseWriter& w, api::Request& r) { (this->*f)(w, r); };
  };
  return api::Serve(w, r, how, api::on(routes::upload, plain(&Service::upload)),
                    api::on(routes::upload_paste, plain(&Service::paste)),
                    api::on(routes::uploads, plain(&Service::list)),
                    api::on(routes::uploads_file, plain(&Service::serveFile)),
                    api::on(routes::uploads_file_head, plain(&Service::serveFile)),
                    api::on(routes::uploads_file_remove, plain(&Service::remove)),
                    api::on(routes::uploads_keep,
                            [this](api::ResponseWriter& w, api::Request&) { keep(w, nullptr); }),
                    api::on(routes::uploads_keep_put,
                            [this](api::ResponseWriter& w, api::Request&,
                                   const base::wire::UploadKeepAsk& asked) { keep(w, &asked); }));
}

void Service::upload(api::ResponseWriter& w, api::Request& r) {
  std::string pane = r.query.get("pane"), name = r.query.get("name");
  std::string pasteWord = r.query.get("paste");
  bool wantPaste = pasteWord == "1" || pasteWord == "true";
  if (!pane.empty() && !validPane(pane)) return refuse(w, 400, "bad pane");
  // Refused pastes store nothing: these come before any byte of the body.
  if (wantPaste) {
    if (pane.empty()) return refuse(w, 400, "paste needs a pane");
    if (!o_.Paste) return refuse(w, 400, "this multiplexer cannot paste");
    if (promptOpen(pane)) return refuse(w, 409, "a prompt is open in that pane");
  }
  // The body as it comes, or the one the server read (an internal caller).
  api::StringBody held(r.body, static_cast<int64_t>(r.body.size()));
  // Without a reader the body held in the request is used, so held must outlive the SaveSized
  // call.
  api::BodyReader& body = r.body_reader ? *r.body_reader : held;
  // SaveSized takes a value of zero or less as an unknown length and then measures the disk again
  // as the body comes.
  int64_t declared = body.Declared();
  // The whole body is bounded by the video limit.
  class Bounded : public api::BodyReader {
   public:
    Bounded(api::BodyReader& in, int64_t max) : in_(in), left_(max) {}
    // Asks for one byte more than is left, to tell a body ending at the limit from a longer one:
    // with 10 left it asks for 11, and 10 bytes pass while an eleventh makes left_ -1 and fails.
    // left_ then stays negative, so later reads fail too.
    base::Result<size_t> Read(char* buf, size_t n) override {
      if (left_ < 0) return base::fail(base::ErrorKind::TooLarge, std::string(api::kBodyTooLarge));
      auto got =
          in_.Read(buf, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_ + 1)));
      if (!got) return got;
      left_ -= static_cast<int64_t>(*got);
      if (left_ < 0) return base::fail(base::ErrorKind::TooLarge, std::string(api::kBodyTooLarge));
      return got;
    }
    int64_t Declared() const override { return in_.Declared(); }

   private:
    api::BodyReader& in_;
    int64_t left_;
  } bounded(body, o_.MaxVideo);

  auto [result, err] = SaveSized(name, r.headers.get("content-type"), declared, bounded);
  if (err) {
    base::wire::UploadRefusal refusal{.error = err->error.text()};
    // Only a measured shortage has these numbers; a 507 from a failed write carries no measure.
    if (err->diskFree) {
      refusal.free = *err->diskFree;
      refusal.floor = o_.Floor;
    }
    if (err->status == 413) {
      // A failure of Bounded arrives as a 413 without a limit of its own, hence MaxVideo.
      refusal.max = err->tooLargeMax ? *err->tooLargeMax : o_.MaxVideo;
      refusal.maxVideo = o_.MaxVideo;
    }
    return answer(w, err->status, base::records::write(refusal));
  }
  if (wantPaste) {
    // The request's end does not cut the paste short; 5 s do.
    auto s = o_.Paste(base::Context::WithTimeout(5s), pane, result.path + " ");
    if (s) {
      result.pasted = true;
    } else {
      // The file is stored by now, so a failed paste still answers 200 and only reports its error.
      result.pasteError = s.error().text();
    }
  }
  answer(w, 200, toJSON(result));
}

void Service::paste(api::ResponseWriter& w, api::Request& r) {
  auto j = nlohmann::json::parse(std::string_view(r.body).substr(0, 8192), nullptr, false);
  // A missing or null field gives an empty string, a field of another type gives nothing. So with
  // a valid pane, a missing path goes on to Kept and gets 404, while a path of 5 gets 400.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::optional<std::string> pane, path;
  if (j.is_object()) {
    pane = str("pane");
    path = str("path");
  }
  if (!pane || !path || !validPane(*pane)) return refuse(w, 400, "bad request");
  if (!o_.Paste) return refuse(w, 400, "this multiplexer cannot paste");
  if (!Kept(*path)) return refuse(w, 404, std::string(kNoUpload));
  if (promptOpen(*pane)) return refuse(w, 409, "a prompt is open in that pane");
  // Here the paste is the whole request, so its failure is a refusal, unlike in upload.
  if (auto s = o_.Paste(base::Context::WithTimeout(5s), *pane, *path + " "); !s)
    return refuse(w, 409, s.error().text());
  answer(w, 200, base::records::write(base::wire::UploadPasted{}));
}

}  // namespace qv::upload
