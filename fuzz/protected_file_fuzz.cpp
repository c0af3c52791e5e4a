// The protected-file reader: header, sealed metadata and chunk stream, as
// inspection, restore and verification read them.
#include <array>

#include "crypto/protected_file.hpp"
#include "fuzz_common.hpp"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key32 key = fuzz::session_key();
    for (const auto& binding : {std::optional<crypto::Binding>(crypto::FILE_BINDING), std::optional<crypto::Binding>()}) {
        crypto::MemorySource src({data, size});
        auto header = crypto::read_header(src, key, binding);
        if (!header) continue;
        if (src.position() > size) fuzz::broken("the header reader went past the input");
        crypto::DecryptReader reader(std::move(header).value(), src);
        std::array<std::uint8_t, 4096> out{};
        std::uint64_t total = 0;
        for (;;) {
            auto n = reader.read(out);
            if (!n || *n == 0) break;
            total += *n;
            if (total > size) fuzz::broken("more plaintext than ciphertext");
        }
    }
    return 0;
}
