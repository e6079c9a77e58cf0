#include "qv/docs/coded_runs.h"

#include "qv/api/content.h"
#include "qv/pack/pack.h"

namespace qv::docs {

namespace {

// (quick: a run is tens of KB, and the first answer after a start codes
// every run)
constexpr int kLevel = 3;
// Below this an answer is sent as it is, as the share sends any small JSON.
constexpr size_t kCodedFrom = 1024;

std::string frameOf(std::string_view text) {
  std::string frame = pack::Compress(text, kLevel).value_or("");
  frame.shrink_to_fit();  // (kept while the run stands)
  return frame;
}

}  // namespace

CodedRun::CodedRun(std::string_view text) : frame_(frameOf(text)), plain_(text.size()) {}

void CodedRun::textInto(std::string& out) const {
  if (plain_ > 0) out += pack::Decompress(frame_).value_or("");
}

void CodedAnswer::add(std::string_view bytes) {
  size_ += bytes.size();
  if (parts_.empty() || !std::holds_alternative<std::string>(parts_.back()))
    parts_.emplace_back("");
  std::get<std::string>(parts_.back()) += bytes;
}

void CodedAnswer::add(std::shared_ptr<const CodedRun> run) {
  if (!run || run->empty()) return;
  size_ += run->size();
  parts_.emplace_back(std::move(run));
}

void CodedAnswer::write(api::ResponseWriter& w, const api::Request& r) && {
  add("\n");
  auto& h = w.header();
  h.set("cache-control", "no-store");
  h.set("content-type", "application/json;charset=utf-8");
  if (size_ >= kCodedFrom && api::AcceptsCoding(r.headers.get("accept-encoding"), "zstd")) {
    h.set("vary", "Accept-Encoding");
    h.set("content-encoding", "zstd");
    w.WriteHeader(200);
    // Each run's frame a held piece: the answer is not copied.
    for (auto& part : parts_) {
      if (auto* run = std::get_if<std::shared_ptr<const CodedRun>>(&part)) {
        w.WriteShared({(*run)->frame(), *run});
      } else {
        auto frame = std::make_shared<const std::string>(frameOf(std::get<std::string>(part)));
        w.WriteShared({*frame, frame});
      }
    }
    return;
  }
  std::string text;
  text.reserve(size_);
  for (auto& part : parts_) {
    if (auto* run = std::get_if<std::shared_ptr<const CodedRun>>(&part))
      (*run)->textInto(text);
    else
      text += std::get<std::string>(part);
  }
  w.WriteHeader(200);
  w.Write(text);
}

}  // namespace qv::docs
