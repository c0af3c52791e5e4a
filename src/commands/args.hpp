#pragma once
// Reading a command's arguments with the command bridge's rule: a key is
// looked up in the arguments object and decoded to the command's type; a
// missing required key or a value of the wrong type is refused with the
// bridge's text before the command's body runs.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "common/secret.hpp"

namespace qm::commands {

// A path holding a NUL names a file the system would cut short while every
// join of ours keeps the rest: such a path is refused before any work.
inline constexpr const char* kNulInPathText =
    "Chemin refusé : un nom de fichier ne peut pas contenir le caractère nul.";

// True when `path` could name a file: it holds no NUL.
bool is_path_text(std::string_view path);

class Args {
public:
    Args(std::string command, nlohmann::json args) : command_(std::move(command)), args_(std::move(args)) {}
    ~Args();
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    Args(Args&&) = default;

    const std::string& command() const { return command_; }

    app::Outcome<std::string> string(std::string_view key) const;
    app::Outcome<std::optional<std::string>> optional_string(std::string_view key) const;
    app::Outcome<bool> boolean(std::string_view key) const;
    app::Outcome<std::optional<bool>> optional_boolean(std::string_view key) const;
    app::Outcome<std::vector<std::string>> strings(std::string_view key) const;
    // The same for paths: a path holding a NUL is refused with kNulInPathText.
    app::Outcome<std::string> path(std::string_view key) const;
    app::Outcome<std::optional<std::string>> optional_path(std::string_view key) const;
    app::Outcome<std::vector<std::string>> paths(std::string_view key) const;
    // The raw value of a required key of object type (records read it by their own rule).
    app::Outcome<nlohmann::json> object(std::string_view key) const;
    // The raw value of a required key of any type (a record in object or array form).
    app::Outcome<nlohmann::json> value(std::string_view key) const;
    // A secret text: the copy inside the arguments is zeroed once read.
    app::Outcome<SecretString> secret(std::string_view key);
    app::Outcome<std::optional<SecretString>> optional_secret(std::string_view key);

    // The refusal text for `key`, with the given detail.
    std::string refusal(std::string_view key, std::string_view detail) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    app::Outcome<const nlohmann::json*> required(std::string_view key, nlohmann::json::value_t type,
                                            std::string_view expected) const;
    app::Outcome<const nlohmann::json*> optional(std::string_view key, nlohmann::json::value_t type,
                                            std::string_view expected) const;

    std::string command_;
    nlohmann::json args_;
};

}  // namespace qm::commands
