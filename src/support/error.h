#pragma once
// Errors as values: the text is final (causes already formatted in), the kind lets callers tell
// the few cases apart that they must treat differently.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace vorrin::support {

enum class ErrorKind {
  kGeneric,
  kCanceled,          // a scope was cancelled: "context canceled"
  kDeadlineExceeded,  // a scope's deadline passed: "context deadline exceeded"
  kIo,                // the operating system refused an operation
  kReply,             // the peer answered with an error: its code and message are kept
};

// What the peer said when it refused a request: its own code and message, as sent.
struct ReplyCode {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const ReplyCode&, const ReplyCode&) = default;
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric)
      : kind_(kind), text_(std::move(text)) {}

  // An error reply: `text` as the tool words it, `reply` as the peer sent it.
  Error(std::string text, ReplyCode reply)
      : kind_(ErrorKind::kReply), text_(std::move(text)), reply_(std::move(reply)) {}

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The peer's code and message, for an error reply (also when wrapped); nothing otherwise.
  const std::optional<ReplyCode>& reply() const { return reply_; }
  bool has_code(std::int64_t code) const { return reply_ && reply_->code == code; }

  // True for the two errors a scope ends with.
  bool is_scope_end() const {
    return kind_ == ErrorKind::kCanceled || kind_ == ErrorKind::kDeadlineExceeded;
  }

  // A new error whose text is `prefix` followed by this one's, keeping the kind: the
  // "could not dial %q: %w" way of adding context.
  Error wrapped(std::string_view prefix) const {
    Error error = *this;
    error.text_ = std::string(prefix) + text_;
    return error;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string text_;
  std::optional<ReplyCode> reply_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vorrin::support
