#pragma once
// The desktop's file manager through GIO: the FileManager1 D-Bus interface
// on the session bus, and the default application of a folder.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "shell/reveal.hpp"

namespace qm::shell {

// Hands a URI to the desktop's default application for it. A failure reads
// as our own French sentence naming `what` ("cet élément", "le dossier"…),
// with the reason in French after it: GIO's own text is English under most
// locales.
Status open_with_default_app(const std::string& uri, std::string_view what);

// The French reason for a failed launch (GIO's error, or none).
std::string launch_failure_reason(const GError* error);

std::string file_uri(const std::string& path);

class GioFileManager final : public FileManager {
public:
    void show_items(const std::vector<std::string>& paths, std::function<void(bool shown)> done) override;
    Status open_folder(const std::string& folder) override;
};

}  // namespace qm::shell
