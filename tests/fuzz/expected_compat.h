#pragma once
// Forced into every fuzz translation unit (-include). libFuzzer needs clang, and clang 14 cannot
// use libstdc++ 12's <expected> (it needs concepts at 202002L; clang 14 reports 201907L), so
// that header comes out empty. The code under fuzzing only names std::expected in declarations
// and builds errors with std::unexpected, so a declaration of the one and a plain definition of
// the other are enough. With a library that has std::expected this header adds nothing.

#include <version>

#if !defined(__cpp_lib_expected)
#include <utility>

namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }

 private:
  E error_;
};

template <class T, class E>
class expected;

}  // namespace std
#endif
