#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qm::test {

// The whole content of a file, bytes unchanged ("" when it cannot be read).
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qm::test
