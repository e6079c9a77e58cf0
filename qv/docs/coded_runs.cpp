#include "qv/docs/coded_runs.h"

#include <atomic>

#include "qv/api/content.h"
#include "qv/docs/few_threads.h"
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
  // Decoded run by run on a few threads (a vault's list is tens of MB),
  // each run a held piece of the answer, not copied again.
  std::vector<std::shared_ptr<const std::string>> texts(parts_.size());
  std::atomic<bool> whole{true};
  onFew(
      parts_.size(),
      [&](size_t i) {
        auto* run = std::get_if<std::shared_ptr<const CodedRun>>(&parts_[i]);
        if (!run) {
          texts[i] =
              std::make_shared<const std::string>(std::move(std::get<std::string>(parts_[i])));
          return;
        }
        std::string text;
        text.resize_and_overwrite((*run)->size(), [&](char* out, size_t n) {
          if (!pack::DecompressInto((*run)->frame(), out, n)) whole = false;
          return n;
        });
        texts[i] = std::make_shared<const std::string>(std::move(text));
      },
      16);
  // (a frame of its own that it cannot decode would be this process's
  // fault: no part of the answer is sent for the whole)
  if (!whole) return api::writeError(w, 500, "the answer could not be decoded");
  w.WriteHeader(200);
  for (auto& t : texts) w.WriteShared({*t, t});
}

}  // namespace qv::docs
