#pragma once
// The desktop's file manager through GIO: the FileManager1 D-Bus interface
// on the session bus, and the default application of a folder.
#include "shell/reveal.hpp"

namespace qm::shell {

class GioFileManager final : public FileManager {
public:
    void show_items(const std::vector<std::string>& paths, std::function<void(bool shown)> done) override;
    Status open_folder(const std::string& folder) override;
};

}  // namespace qm::shell
