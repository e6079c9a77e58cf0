// The one error value of the vault store: a chain of context texts over the
// system's failure, and one failure set apart, a save over a note that
// changed on disk since it was read.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace desktop::vault {

class VaultError {
 public:
  enum class Kind { Io, Context, Message, Conflict };

  static VaultError io(std::string system_text) {
    return VaultError(Kind::Io, std::move(system_text));
  }
  static VaultError io_errno(int err);
  static VaultError context(std::string text, VaultError cause) {
    VaultError e(Kind::Context, std::move(text));
    e.cause_ = std::make_shared<VaultError>(std::move(cause));
    return e;
  }
  static VaultError message(std::string text) { return VaultError(Kind::Message, std::move(text)); }
  static VaultError conflict() {
    return VaultError(Kind::Conflict, "the note changed on disk since it was opened");
  }

  Kind kind() const { return kind_; }
  bool is_conflict() const { return kind_ == Kind::Conflict; }
  const std::string& own_text() const { return text_; }
  const VaultError* cause() const { return cause_.get(); }
  // Its own text, then ": " and each cause's text down the chain.
  std::string full_text() const { return cause_ ? text_ + ": " + cause_->full_text() : text_; }

 private:
  VaultError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<const VaultError> cause_;
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

inline std::unexpected<VaultError> vault_fail(VaultError e) {
  return std::unexpected<VaultError>(std::move(e));
}

}  // namespace desktop::vault
