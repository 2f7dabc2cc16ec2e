#pragma once
// Errors as values: the text is final (causes already formatted in), the kind lets callers tell
// the few cases apart that they must treat differently.

#include <expected>
#include <string>
#include <utility>

namespace vorrin::support {

enum class ErrorKind {
  kGeneric,
  kCanceled,          // a scope was cancelled: "context canceled"
  kDeadlineExceeded,  // a scope's deadline passed: "context deadline exceeded"
  kIo,                // the operating system refused an operation
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric)
      : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // True for the two errors a scope ends with.
  bool is_scope_end() const {
    return kind_ == ErrorKind::kCanceled || kind_ == ErrorKind::kDeadlineExceeded;
  }

  // A new error whose text is `prefix` followed by this one's, keeping the kind: the
  // "could not dial %q: %w" way of adding context.
  Error wrapped(std::string_view prefix) const { return Error(std::string(prefix) + text_, kind_); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vorrin::support
