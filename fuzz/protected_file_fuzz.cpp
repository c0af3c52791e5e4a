// The protected-file reader: header, sealed metadata and chunk stream, as
// inspection, restore and verification read them, and the check that tells
// a vault's own file by its key.
#include <array>

#include "crypto/protected_file.hpp"
#include "fuzz_common.hpp"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key32 key = fuzz::session_key();
    {
        // Telling a vault's own file reads no further than the wrapped key,
        // and says yes to every file whose whole header opens.
        crypto::MemorySource src({data, size});
        auto own = crypto::file_key_opens(src, key);
        if (!own) fuzz::broken("a read from memory failed");
        if (src.position() > crypto::kHeaderPrefixBytes + 2 + crypto::kMaxWrappedKeyBytes)
            fuzz::broken("the key check read past the wrapped key");
        crypto::MemorySource again({data, size});
        if (crypto::read_header(again, key, std::nullopt) && !*own)
            fuzz::broken("a header that opens was not told as the vault's own");
    }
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
