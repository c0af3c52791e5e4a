#pragma once
// The one reader of the files the program keeps in its data folder. Whoever
// can write that folder can put a pipe, a folder, a device, a link to one or
// a huge sparse file in a file's place: such a file is refused at once, never
// waited on and never allocated for. Each caller names the largest size a
// valid file of its kind can have.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm {

enum class FileRefusal {
    Missing,     // nothing under that name
    NotRegular,  // a folder, pipe, socket or device in its place, or a link to one
    TooLarge,    // longer than any valid file of its kind
    Unreadable,  // the system would not open or read it
};

struct FileReadError {
    FileRefusal why = FileRefusal::Unreadable;
    int os_error = 0;  // the errno it stands for: ENOENT, EISDIR, EINVAL, EFBIG or the system's own
    bool operator==(const FileReadError&) const = default;
};

// The whole content of a regular file of at most `max_bytes` bytes. Links are
// followed; what they lead to must be a regular file. Never blocks on a pipe
// or device, which are not even opened.
Result<std::string, FileReadError> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);
Result<std::vector<std::uint8_t>, FileReadError> read_bytes_capped(const std::filesystem::path& path,
                                                                    std::size_t max_bytes);

// The French sentence for a refusal of the file named `name` that is not
// one of the system's own errors (NotRegular, TooLarge); empty otherwise.
std::string refusal_text(const FileReadError& e, std::string_view name);

// The same, nothing on any refusal, for readers whose file has a default.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace qm
