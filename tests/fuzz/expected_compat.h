#pragma once
// Forced into every fuzz translation unit (-include). libFuzzer needs clang, and clang 14 cannot
// use libstdc++ 12's <expected> (it needs concepts at 202002L; clang 14 reports 201907L), so
// that header comes out empty. What follows is the part of std::expected that the fuzzed code
// uses: construction from a value or a std::unexpected, the checks, the accessors. With a library
// that has std::expected this header adds nothing.

#include <version>

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

namespace expected_compat {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_compat

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}

  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !expected_compat::is_unexpected<std::remove_cvref_t<U>> &&
           std::is_constructible_v<T, U&&>) constexpr expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G>
  constexpr expected(const unexpected<G>& failure)
      : state_(std::in_place_index<1>, failure.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& failure)
      : state_(std::in_place_index<1>, std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& operator*() & { return *get_value(); }
  constexpr const T& operator*() const& { return *get_value(); }
  constexpr T&& operator*() && { return std::move(*get_value()); }
  constexpr T* operator->() { return get_value(); }
  constexpr const T* operator->() const { return get_value(); }
  constexpr T& value() & { return *get_value(); }
  constexpr const T& value() const& { return *get_value(); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? *get_value() : static_cast<T>(std::forward<U>(fallback));
  }

  constexpr E& error() & { return *get_error(); }
  constexpr const E& error() const& { return *get_error(); }
  constexpr E&& error() && { return std::move(*get_error()); }

 private:
  // A wrong access is a bug in the fuzzed code: stop there, as the real type's checks would.
  constexpr T* get_value() {
    if (!has_value()) std::abort();
    return &std::get<0>(state_);
  }
  constexpr const T* get_value() const {
    if (!has_value()) std::abort();
    return &std::get<0>(state_);
  }
  constexpr E* get_error() {
    if (has_value()) std::abort();
    return &std::get<1>(state_);
  }
  constexpr const E* get_error() const {
    if (has_value()) std::abort();
    return &std::get<1>(state_);
  }

  std::variant<T, E> state_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& failure) : error_(failure.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& failure) : error_(std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!has_value()) std::abort();
  }

  constexpr E& error() & { return checked_error(); }
  constexpr const E& error() const& { return const_cast<expected*>(this)->checked_error(); }
  constexpr E&& error() && { return std::move(checked_error()); }

 private:
  constexpr E& checked_error() {
    if (has_value()) std::abort();
    return *error_;
  }

  std::optional<E> error_;
};

}  // namespace std
#endif
