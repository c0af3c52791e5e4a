/*
 * Holds either a value or an error. `Result<T, E>` keeps them in a variant at indices 0 and 1.
 * `Err` wraps an error so the constructors can tell the two apart even when T and E are the same
 * type. The void specialisation keeps only an optional error, so it is a success when the error is
 * empty; `Status` is its string form. Each accessor asserts it is reading the side that is
 * actually held.
 */
#pragma once
// A value or an error, in place of std::expected (not in g++ 12's library).
#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

template <class E>
struct Err {
    // A constructor rather than an aggregate: clang 14 has no parenthesised
    // aggregate initialisation, and every caller writes Err(value).
    explicit Err(E e) : error(std::move(e)) {}
    E error;
};
// `Err("text")` deduces `Err<const char*>`. This still converts to a `Result` whose error is
// `std::string`, through the templated constructors.
template <class E>
Err(E) -> Err<E>;
// Yields `Err<std::string>` directly, without deducing from a literal.
inline Err<std::string> Err_text(std::string s) { return Err<std::string>{std::move(s)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // An implicit conversion, so a function can simply return its value.
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Enabled only when E can be built from G, which keeps unrelated `Err` types from converting.
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
    Result(Err<G>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
    Result(const Err<G>& e) : v_(std::in_place_index<1>, e.error) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // With NDEBUG the assert vanishes, and reading the wrong side makes `std::get` throw
    // `std::bad_variant_access`.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // Moves the value out of an rvalue `Result`, as `std::move(r).value()` does.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    // `in_place_index` keeps the value and error slots distinct even when T and E are one type.
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // A default-constructed result is a success.
    Result() = default;
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
    Result(Err<G>&& e) : err_(std::in_place, std::move(e.error)) {}
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
    Result(const Err<G>& e) : err_(std::in_place, e.error) {}

    bool ok() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { assert(!ok()); return *err_; }
    E&& error() && { assert(!ok()); return std::move(*err_); }

private:
    // optional, so that an error type needs no default value
    std::optional<E> err_;
};

using Status = Result<void, std::string>;

}  // namespace qm
