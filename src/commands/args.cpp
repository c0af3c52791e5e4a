/*
 * Reads typed values from a command's JSON arguments and answers each missing or mistyped key with
 * a message naming the key and the command. Every typed getter is built on required or optional.
 * optional treats a missing key and an explicit null alike as absent. The path getters also refuse
 * embedded NUL characters. The secret getters hand the argument's own string to
 * SecretString::take. When an Args is destroyed, every string still in its arguments is wiped.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qm::commands {
namespace {

// Zeroes every string held anywhere in a JSON value: the arguments of the
// unlock and set-up commands carry passwords and keys.
void wipe_json(nlohmann::json& j) {
    // Objects and arrays are walked down to their leaves. Numbers, booleans and null hold no text
    // and are left as they are.
    if (j.is_string()) {
        wipe_string(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
        for (auto& v : j) wipe_json(v);
    }
}

std::string type_detail(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", v.type_name(), expected);
}

}  // namespace

// Text containing a NUL character anywhere is not accepted as a path.
bool is_path_text(std::string_view path) { return path.find('\0') == std::string_view::npos; }

Args::~Args() { wipe_json(args_); }

std::string Args::refusal(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

const nlohmann::json* Args::find(std::string_view key) const {
    // Arguments that are not an object, null included, have no keys, so every getter reports the
    // key as missing.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

app::Outcome<const nlohmann::json*> Args::required(std::string_view key, nlohmann::json::value_t type,
                                              std::string_view expected) const {
    const nlohmann::json* v = find(key);
    // Example: a missing key "path" in command "open" gives "invalid args `path` for command
    // `open`: command open missing required key path".
    if (!v) return Err{refusal(key, fmt::format("command {} missing required key {}", command_, key))};
    if (v->type() != type)
        return Err{refusal(key, type_detail(*v, expected))};
    return v;
}

app::Outcome<const nlohmann::json*> Args::optional(std::string_view key, nlohmann::json::value_t type,
                                              std::string_view expected) const {
    const nlohmann::json* v = find(key);
    // A missing key and an explicit null both yield a null pointer, which the optional getters
    // turn into an empty optional. Only a present value of the wrong type is refused.
    if (!v || v->is_null()) return static_cast<const nlohmann::json*>(nullptr);
    if (v->type() != type) return Err{refusal(key, type_detail(*v, expected))};
    return v;
}

app::Outcome<std::string> Args::string(std::string_view key) const {
    auto v = required(key, nlohmann::json::value_t::string, "a string");
    if (!v) return Err{std::move(v).error()};
    return (*v)->get<std::string>();
}

app::Outcome<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    auto v = optional(key, nlohmann::json::value_t::string, "a string");
    if (!v) return Err{std::move(v).error()};
    if (!*v) return std::optional<std::string>{};
    return std::optional<std::string>((*v)->get<std::string>());
}

app::Outcome<bool> Args::boolean(std::string_view key) const {
    auto v = required(key, nlohmann::json::value_t::boolean, "a boolean");
    if (!v) return Err{std::move(v).error()};
    return (*v)->get<bool>();
}

app::Outcome<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
    auto v = optional(key, nlohmann::json::value_t::boolean, "a boolean");
    if (!v) return Err{std::move(v).error()};
    if (!*v) return std::optional<bool>{};
    return std::optional<bool>((*v)->get<bool>());
}

app::Outcome<std::vector<std::string>> Args::strings(std::string_view key) const {
    auto v = required(key, nlohmann::json::value_t::array, "a sequence");
    if (!v) return Err{std::move(v).error()};
    std::vector<std::string> out;
    std::size_t i = 0;
    // i counts elements so the refusal names the first one that is not a string. Example: ["a", 3]
    // is refused at index 1 and returns no partial list.
    for (const auto& e : **v) {
        if (!e.is_string())
            return Err{refusal(key, fmt::format("{} at index {}", type_detail(e, "a string"), i))};
        out.push_back(e.get<std::string>());
        ++i;
    }
    return out;
}

app::Outcome<std::string> Args::path(std::string_view key) const {
    auto p = string(key);
    // A missing or mistyped key keeps its own error. Only a string that was found is checked for
    // NUL.
    if (p && !is_path_text(*p)) return Err{std::string(kNulInPathText)};
    return p;
}

app::Outcome<std::optional<std::string>> Args::optional_path(std::string_view key) const {
    auto p = optional_string(key);
    if (p && *p && !is_path_text(**p)) return Err{std::string(kNulInPathText)};
    return p;
}

app::Outcome<std::vector<std::string>> Args::paths(std::string_view key) const {
    auto list = strings(key);
    // A single path containing a NUL refuses the whole list.
    if (list && !std::all_of(list->begin(), list->end(), is_path_text)) return Err{std::string(kNulInPathText)};
    return list;
}

app::Outcome<nlohmann::json> Args::object(std::string_view key) const {
    auto v = required(key, nlohmann::json::value_t::object, "a map");
    if (!v) return Err{std::move(v).error()};
    return **v;
}

// Any type is accepted, null included. Only a missing key is refused.
app::Outcome<nlohmann::json> Args::value(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) return Err{refusal(key, fmt::format("command {} missing required key {}", command_, key))};
    return *v;
}

app::Outcome<SecretString> Args::secret(std::string_view key) {
    auto v = required(key, nlohmann::json::value_t::string, "a string");
    if (!v) return Err{std::move(v).error()};
    // The const_cast gives take the argument's own string rather than a copy. Whatever remains in
    // it is wiped with the rest of the arguments when the Args is destroyed.
    auto& s = const_cast<nlohmann::json*>(*v)->get_ref<std::string&>();
    return SecretString::take(s);
}

app::Outcome<std::optional<SecretString>> Args::optional_secret(std::string_view key) {
    auto v = optional(key, nlohmann::json::value_t::string, "a string");
    if (!v) return Err{std::move(v).error()};
    if (!*v) return std::optional<SecretString>{};
    // This works as secret does, except that an absent or null key yields an empty optional
    // instead of a refusal.
    auto& s = const_cast<nlohmann::json*>(*v)->get_ref<std::string&>();
    return std::optional<SecretString>(SecretString::take(s));
}

}  // namespace qm::commands
