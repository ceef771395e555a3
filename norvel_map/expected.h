#pragma once
// A value or the reason there is none. Expected failures (bad input, a
// duplicate key, a lost connection) travel as values; exceptions are kept for
// what the program cannot go on from. Same shape as C++23 std::expected.

#include <utility>
#include <variant>

namespace norvel {

// The value of an operation that returns nothing but may fail.
struct Bos {
  friend bool operator==(const Bos&, const Bos&) = default;
};

template <class E>
struct Beklenmeyen {
  E hata;
};
template <class E>
Beklenmeyen(E) -> Beklenmeyen<E>;

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T deger) : v_(std::in_place_index<0>, std::move(deger)) {}
  Expected(E hata) : v_(std::in_place_index<1>, std::move(hata)) {}
  template <class F>
  Expected(Beklenmeyen<F> b) : v_(std::in_place_index<1>, E(std::move(b.hata))) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace norvel
