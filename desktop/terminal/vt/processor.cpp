#include "desktop/terminal/vt/processor.h"

#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

namespace {

bool is_sync_mode(const EscSequence& seq) {
  if (seq.kind != EscSequence::Kind::Csi || seq.leader != '?' || seq.intermediate) return false;
  if (seq.final != 'h' && seq.final != 'l') return false;
  for (int i = 0; i < seq.count; ++i)
    if (seq.arg(i) == 2026) return true;
  return false;
}

}  // namespace

void Processor::advance(Term& term, std::string_view bytes, Clock::time_point now) {
  size_t done = 0, pos = 0;
  EscSequence seq;
  while (pos < bytes.size()) {
    size_t end = scanner_.next(bytes, pos, seq);
    if (end == EscScanner::npos) break;
    pos = end;
    if (!is_sync_mode(seq)) continue;
    if (seq.final == 'h') {
      if (syncing_) continue;
      term.feed(bytes.substr(done, end - done));
      done = end;
      syncing_ = true;
      deadline_ = now + kSyncTimeout;
    } else if (syncing_) {
      buffer_.append(bytes.substr(done, end - done));
      done = end;
      stop_sync(term);
    }
  }
  std::string_view rest = bytes.substr(done);
  if (!syncing_) {
    term.feed(rest);
    return;
  }
  buffer_.append(rest);
  if (buffer_.size() >= kSyncBufferLimit) stop_sync(term);
}

std::optional<Processor::Clock::time_point> Processor::sync_deadline() const {
  if (!syncing_) return std::nullopt;
  return deadline_;
}

void Processor::stop_sync(Term& term) {
  syncing_ = false;
  std::string pending;
  pending.swap(buffer_);
  if (!pending.empty()) term.feed(pending);
}

}  // namespace desktop::terminal
