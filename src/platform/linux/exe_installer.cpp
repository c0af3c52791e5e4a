/*
 * Replaces the program file with an update package after checking that it starts with the ELF
 * magic. The file is written executable through replace_file's temporary-and-rename.
 */
#include "platform/linux/exe_installer.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/desktop_files.hpp"

namespace qm::platform {

Status ExecutableInstaller::install(const std::filesystem::path& package) {
    if (target_.empty()) return Err_text("emplacement du programme inconnu : installation impossible");
    std::ifstream in(package, std::ios::binary);
    if (!in) return Err_text("paquet de mise à jour illisible");
    // The whole package is read into memory; bad() tells a read error apart from simply reaching
    // the end.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err_text("paquet de mise à jour illisible");
    if (!bytes.starts_with("\x7f" "ELF")) return Err_text("le paquet de mise à jour n'est pas un programme Linux");
    return replace_file(target_, bytes, 0755);
}

}  // namespace qm::platform
