/*
 * Supplies the record layer's text parser, its two dump styles, its error wording and its scalar
 * codecs. `parse` rejects a byte-order mark or NUL byte up front. It then feeds the text to a SAX
 * builder that assembles the DOM and stops at the first repeated key. `read_integer` range-checks
 * numbers for the integer codecs. `describe` and `invalid_type` word every "invalid type" message.
 */
#include "common/record.hpp"

#include <limits>
#include <vector>

namespace qm::record {
namespace {

// Builds the DOM like nlohmann's own parser, but sees every key, so a key
// met twice in one object stops the parse instead of replacing the first.
class StrictDomBuilder final : public nlohmann::json_sax<Json> {
public:
    // `stack_` holds the containers still open. `slot_` is the object member `key` just created,
    // which receives the next value. Only the innermost container grows, so the pointers to its
    // ancestors stay valid.
    explicit StrictDomBuilder(Json& root) : root_(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool b) override { return put(b); }
    bool number_integer(number_integer_t n) override { return put(n); }
    bool number_unsigned(number_unsigned_t n) override { return put(n); }
    bool number_float(number_float_t n, const string_t&) override { return put(n); }
    bool string(string_t& s) override { return put(std::move(s)); }
    // JSON text never yields a binary value; this only completes the interface.
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        Json* p = place(Json::object());
        stack_.push_back(p);
        return true;
    }
    bool key(string_t& k) override {
        Json& obj = *stack_.back();
        // Example: {"a":1,"a":2} fails with "duplicate field `a`". `obj[k]` inserts the member at
        // once, so a later repeat is seen by `contains`.
        if (obj.contains(k)) return fail("duplicate field `" + k + "`");
        slot_ = &obj[k];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Json* p = place(Json::array());
        stack_.push_back(p);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // The lexer's message becomes the error unless the builder already recorded one.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

    const std::string& error() const { return error_; }

private:
    template <class V>
    bool put(V&& v) {
        place(Json(std::forward<V>(v)));
        return true;
    }
    Json* place(Json&& v) {
        // An empty stack means a top-level value, which becomes the root.
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool fail(std::string e) {
        // Only the first error is kept; later failures while the parse unwinds do not overwrite
        // it.
        if (error_.empty()) error_ = std::move(e);
        return false;
    }

    Json& root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::string error_;
};

std::string dump(const OrderedJson& v, int indent) {
    // Linux paths need not be UTF-8; a record must still be writable.
    return v.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
Status read_integer(const Json& v, T& out, std::string_view expected) {
    using nlohmann::json;
    // The parser stores non-negative numbers as unsigned. Example for u32: 4294967296 gives
    // "invalid value: integer `4294967296`, expected u32".
    if (v.type() == json::value_t::number_unsigned) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
        out = static_cast<T>(n);
        return {};
    }
    if (v.type() == json::value_t::number_integer) {
        const auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0) return Err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
        }
        out = static_cast<T>(n);
        return {};
    }
    // A float lands here, for example "invalid type: floating point `1.0`, expected u32".
    return invalid_type(v, expected);
}

}  // namespace

Result<Json, std::string> parse(std::string_view text) {
    // nlohmann's lexer skips a leading byte-order mark and takes a NUL byte
    // for the end of the input, so "{…}\0junk" would read as a whole record.
    // A NUL is never valid JSON (inside a string it must be escaped).
    if (text.starts_with("\xEF\xBB\xBF")) return Err(std::string("parse error at byte 1: byte-order mark"));
    // Example: "{}\0x" gives "parse error at byte 3: NUL byte"; byte positions count from 1.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return Err("parse error at byte " + std::to_string(nul + 1) + ": NUL byte");
    Json root;
    StrictDomBuilder builder(root);
    // The final `true` is strict mode: anything but white space after the value fails the parse.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    // A failure that left no message still returns a non-empty error.
    if (!ok) return Err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return root;
}

std::string dump_compact(const OrderedJson& v) { return dump(v, -1); }
std::string dump_pretty(const OrderedJson& v) { return dump(v, 2); }

std::string describe(const Json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // The string is shown quoted as JSON, with invalid bytes replaced.
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

Status invalid_type(const Json& v, std::string_view expected) {
    return Err("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Status Codec<bool>::read(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status Codec<std::uint32_t>::read(const Json& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status Codec<std::uint64_t>::read(const Json& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status Codec<std::int64_t>::read(const Json& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Status Codec<std::string>::read(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

}  // namespace qm::record
