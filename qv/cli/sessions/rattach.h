// Remote attach: this terminal on a session of another machine of the
// account, through its share's terminal socket, until the user leaves with
// the tilde escape (~.) or the connection ends.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::cli {

// "<machine>/<session>" with both parts non-empty: (machine, session).
std::optional<std::pair<std::string, std::string>> remoteTarget(std::string_view arg);

// Attaches; every refusal goes to standard error and ends the verb with 1.
int attachRemote(const std::string& machine, const std::string& session, int window);

// The tilde escape across reads: "~." at the start of a line leaves, "~?"
// shows the help, "~~" types one tilde. Bytes inside escape sequences (an
// arrow key, the Insert key's ESC [ 2 ~) never count.
struct Escaper {
  bool lineStart = true;
  bool tilde = false;
  enum class Seq { none, afterEsc, oneMore, csi, str, strEsc } seq = Seq::none;

  struct Fed {
    std::string send;
    bool leave = false;
    bool help = false;
  };
  Fed feed(std::string_view read);

 private:
  void advance(unsigned char b);
};

// The end reason of a terminal socket that closed with `code` ("" reason),
// or failed with `error` when no close came (code 0).
std::string closeWords(uint16_t code, const std::string& reason, const std::string& error,
                       bool cancelled);

// "cli" and 12 lower-case hexadecimal digits.
std::string newClientID();
// "qv attach · <host>" for a usable host name, else "qv attach".
std::string deviceName(std::string_view host);
// The age of a Unix-milliseconds time: "59s", "1m", "2h" ("0s" for the future).
std::string since(int64_t unix_ms, int64_t now_ms);
std::string since(int64_t unix_ms);

// Calls `first` once, before the first write.
class OnFirstWrite {
 public:
  OnFirstWrite(std::function<void(std::string_view)> w, std::function<void()> first)
      : w_(std::move(w)), first_(std::move(first)) {}
  void Write(std::string_view bytes) {
    std::call_once(once_, [&] {
      if (first_) first_();
    });
    w_(bytes);
  }

 private:
  std::function<void(std::string_view)> w_;
  std::function<void()> first_;
  std::once_flag once_;
};

}  // namespace qv::cli
