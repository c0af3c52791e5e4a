#pragma once
// The one JSON layer behind every persisted record. A record describes its
// members once, in declaration order, as a table of `Field`s; the same table
// drives reading (object or array form) and both written forms.
//
// Reading rule: an object's members are matched by exact key in any order,
// unknown keys are skipped, a missing required member is an error and a
// missing defaulted one keeps the value of the default-constructed record;
// null is accepted only for optional members (which then are absent); an
// array is read by position, may stop after the required members and may not
// be longer than the table. Text input goes through `parse`, which refuses a
// key repeated in any object (nlohmann's DOM would silently keep the last).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qm::record {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One JSON value; only white space may follow it; a repeated key in any
// object refuses the whole text ("duplicate field `key`").
Result<Json, std::string> parse(std::string_view text);

// Members in insertion order; no white space (compact) or two-space
// indentation with ": " after keys and no final line break (pretty).
std::string dump_compact(const OrderedJson& v);
std::string dump_pretty(const OrderedJson& v);

// serde-like wording, so that the bridge can show the reader's message.
std::string describe(const Json& v);
Status invalid_type(const Json& v, std::string_view expected);

template <class T>
struct Codec;  // static Status read(const Json&, T&); static OrderedJson write(const T&);

enum class Presence { required, defaulted, optional };

template <class R>
struct Field {
    const char* key;
    Presence presence;
    Status (*read)(const Json& v, R& r);  // v is not null
    void (*clear)(R& r);                  // null for an optional member
    bool (*present)(const R& r);          // absent optional members are not written
    OrderedJson (*write)(const R& r);
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

// A member of the table. std::optional members are always `optional`.
template <auto M>
constexpr auto field(const char* key, Presence presence = Presence::required) {
    using R = typename member_of<decltype(M)>::record;
    using T = typename member_of<decltype(M)>::type;
    Field<R> f{};
    f.key = key;
    if constexpr (is_optional<T>::value) {
        using V = typename T::value_type;
        f.presence = Presence::optional;
        f.read = [](const Json& v, R& r) -> Status {
            V x{};
            auto s = Codec<V>::read(v, x);
            if (!s) return s;
            r.*M = std::move(x);
            return {};
        };
        f.clear = [](R& r) { (r.*M).reset(); };
        f.present = [](const R& r) { return (r.*M).has_value(); };
        f.write = [](const R& r) { return Codec<V>::write(*(r.*M)); };
    } else {
        f.presence = presence;
        f.read = [](const Json& v, R& r) { return Codec<T>::read(v, r.*M); };
        f.clear = nullptr;
        f.present = [](const R&) { return true; };
        f.write = [](const R& r) { return Codec<T>::write(r.*M); };
    }
    return f;
}

// Specialised by each record: `static constexpr const char* name` (as in
// "struct AppSettings") and `static std::span<const Field<R>> fields()`.
template <class R>
struct RecordTable;

template <class R>
concept Record = requires {
    RecordTable<R>::name;
    RecordTable<R>::fields();
};

template <class R>
Status read_record(const Json& v, R& out) {
    const std::span<const Field<R>> fields = RecordTable<R>::fields();
    const std::string what = std::string("struct ") + RecordTable<R>::name;
    auto member = [](const Field<R>& f, const Json& val, R& r) -> Status {
        if (val.is_null()) {
            if (f.presence != Presence::optional) return Err(std::string("invalid type: null, expected a value for `") + f.key + "`");
            f.clear(r);
            return {};
        }
        return f.read(val, r);
    };
    R r{};
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (it.key() != fields[i].key) continue;
                seen[i] = true;
                if (auto s = member(fields[i], it.value(), r); !s) return s;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].presence == Presence::required)
                return Err(std::string("missing field `") + fields[i].key + "`");
    } else if (v.is_array()) {
        const auto length_error = [&] {
            return Status(Err("invalid length " + std::to_string(v.size()) + ", expected " + what + " with " +
                              std::to_string(fields.size()) + " elements"));
        };
        if (v.size() > fields.size()) return length_error();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (auto s = member(fields[i], v[i], r); !s) return s;
            } else if (fields[i].presence == Presence::required) {
                return length_error();
            }
        }
    } else {
        return invalid_type(v, what);
    }
    out = std::move(r);
    return {};
}

template <class R>
OrderedJson write_record(const R& r) {
    OrderedJson o = OrderedJson::object();
    for (const Field<R>& f : RecordTable<R>::fields())
        if (f.present(r)) o.emplace(f.key, f.write(r));
    return o;
}

template <Record R>
struct Codec<R> {
    static Status read(const Json& v, R& r) { return read_record(v, r); }
    static OrderedJson write(const R& r) { return write_record(r); }
};

template <>
struct Codec<bool> {
    static Status read(const Json& v, bool& out);
    static OrderedJson write(bool b) { return b; }
};
template <>
struct Codec<std::uint32_t> {
    static Status read(const Json& v, std::uint32_t& out);
    static OrderedJson write(std::uint32_t n) { return n; }
};
template <>
struct Codec<std::uint64_t> {
    static Status read(const Json& v, std::uint64_t& out);
    static OrderedJson write(std::uint64_t n) { return n; }
};
template <>
struct Codec<std::int64_t> {
    static Status read(const Json& v, std::int64_t& out);
    static OrderedJson write(std::int64_t n) { return n; }
};
template <>
struct Codec<std::string> {
    static Status read(const Json& v, std::string& out);
    static OrderedJson write(const std::string& s) { return s; }
};

template <class T>
struct Codec<std::vector<T>> {
    static Status read(const Json& v, std::vector<T>& out) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<T> items;
        items.reserve(v.size());
        for (const Json& e : v) {
            T x{};
            if (auto s = Codec<T>::read(e, x); !s) return s;
            items.push_back(std::move(x));
        }
        out = std::move(items);
        return {};
    }
    static OrderedJson write(const std::vector<T>& items) {
        OrderedJson a = OrderedJson::array();
        for (const T& x : items) a.push_back(Codec<T>::write(x));
        return a;
    }
};

template <class T>
Result<T, std::string> from_json(const Json& v) {
    T out{};
    if (auto s = Codec<T>::read(v, out); !s) return Err(std::string(s.error()));
    return out;
}

template <class T>
Result<T, std::string> from_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return Err(std::move(v).error());
    return from_json<T>(*v);
}

template <class T>
std::string to_compact(const T& value) {
    return dump_compact(Codec<T>::write(value));
}

template <class T>
std::string to_pretty(const T& value) {
    return dump_pretty(Codec<T>::write(value));
}

}  // namespace qm::record
