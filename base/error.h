// Failures as values: an Error is one sentence with the chain of causes
// beneath it, rendered "context: cause: cause", and optionally a kind, by
// which callers tell failures apart without reading their sentences.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// What kind of failure an error is, where callers act on it. The kind is set
// where the error is made (or where another program's text enters), so that
// no caller reads a sentence to decide.
enum class ErrorKind : uint8_t {
  None,
  TimedOut,     // a time limit passed first
  Cancelled,    // the caller called it off
  NotFound,     // what was asked for is not there
  TooLarge,     // an answer, body or file over its limit
  Offline,      // the other machine is not online
  Unreachable,  // the other side did not answer where it was (refused, its tunnel down)
  SignedOut,    // no sign-in to act with
  Revoked,      // this machine was taken off the account
  Changed,      // changed since the version the caller had
  Conflict,     // the folder is not empty, or one of that name is there already
  InTheWay,     // a file or folder stands where one was to be made
  Invalid,      // what was given or named is not of the form the call takes
  NotRegular,   // the path names something other than a regular file
  Empty,        // the content is empty
  NotText,      // the content is not UTF-8 text
  Outside,      // the path leads outside the folder it must stay in
  Secret,       // the file may hold a secret and is withheld
  NotAllowed,   // a rule of the place forbids it (critic has no folders)
  Unsupported,  // this program, version or multiplexer cannot do it
  Exhausted,    // a resource of the machine is used up (no free pty)
  Replaced,     // the file is no longer the one being read
  Exited,       // the server meant to answer has ended
  Killed,       // a signal ended the program
  Broken,       // the exchange broke off after the connection was made
  NotMigrated,  // the documents are still kept flat, not yet moved into the vault
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}
  Error(ErrorKind kind, std::string message, Error cause)
      : message_(std::move(message)),
        cause_(std::make_shared<Error>(std::move(cause))),
        kind_(kind) {}

  // The sentence of this level alone, without its causes.
  const std::string& message() const { return message_; }
  // The innermost cause's sentence (callers test sentinels such as "no such window").
  const std::string& root() const { return cause_ ? cause_->root() : message_; }
  const Error* cause() const { return cause_.get(); }

  // The whole chain joined by ": ".
  std::string text() const {
    if (!cause_) return message_;
    if (message_.empty()) return cause_->text();
    return message_ + ": " + cause_->text();
  }

  // This error as the cause of a new sentence.
  Error wrap(std::string context) const& { return Error(std::move(context), *this); }

  // Whether the innermost sentence is this one; for tests. The product
  // decides by kind.
  bool is(std::string_view sentence) const { return root() == sentence; }

  // This level's kind, else its cause's: a wrap without a kind of its own
  // keeps the kind of what it wraps.
  ErrorKind kind() const {
    if (kind_ != ErrorKind::None || !cause_) return kind_;
    return cause_->kind();
  }
  bool is(ErrorKind kind) const { return this->kind() == kind; }

  // The HTTP status of the answer this level alone reports, 0 when it
  // reports none. Set where an answer's status becomes an error, so that
  // callers read the number, never the sentence; a wrap does not take it.
  int http_status() const { return http_status_; }
  Error with_http_status(int status) && {
    http_status_ = static_cast<uint16_t>(status);
    return std::move(*this);
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::None;
  uint16_t http_status_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// The value-less result; `return {};` is success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

// The system's own text for an errno value ("No such file or directory").
std::string errno_text(int err);
// An Error carrying the errno text, optionally after a context ("open x: No such file").
Error sys_error(int err, std::string_view context = {});

}  // namespace base
