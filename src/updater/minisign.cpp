/*
 * Parses the text of minisign public keys and signatures into fixed-size arrays and checks their
 * Ed25519 signatures with libsodium. It also hashes a package file with BLAKE2b-512, which is what
 * the pre-hashed signature covers. Callers parse the key and the signature, call
 * verify_trusted_comment, which needs no file, and later pass file_digest's result to
 * verify_digest. verify_digest checks the comment again before the package signature.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "crypto/encoding.hpp"

namespace qm::updater {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim(std::string_view s) {
    // Only ASCII space, tab, CR and LF are trimmed.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Decodes standard base64 that must give exactly `size` bytes.
bool decode(std::string_view text, std::uint8_t* out, std::size_t size) {
    auto bytes = crypto::base64_decode(text);
    // Base64 that decodes to any other length is refused, so the fixed-size copy never overruns
    // `out`.
    if (!bytes || bytes->size() != size) return false;
    std::copy(bytes->begin(), bytes->end(), out);
    return true;
}

// Splits on LF and drops one CR before it; a final newline adds no empty line. For example,
// "a\r\nb\n" gives {"a", "b"}, while blank lines in the middle are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

Result<PublicKey, std::string> parse_public_key(std::string_view base64_line) {
    // 2 + 8 + 32 = 42 bytes: the "Ed" tag, the key id and the Ed25519 key.
    std::array<std::uint8_t, 2 + kKeyIdSize + 32> raw{};
    if (!decode(trim(base64_line), raw.data(), raw.size()) || raw[0] != 'E' || raw[1] != 'd')
        return Err_text("clé publique de mise à jour illisible");
    PublicKey key;
    std::copy_n(raw.begin() + 2, kKeyIdSize, key.key_id.begin());
    std::copy_n(raw.begin() + 2 + kKeyIdSize, 32, key.key.begin());
    return key;
}

Result<Signature, std::string> parse_signature(std::string_view file_text) {
    // The trim keeps a trailing newline from adding a fifth line. The untrusted comment in the
    // first line is never read.
    auto lines = lines_of(trim(file_text));
    if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix)) return Err_text("signature illisible");
    // 2 + 8 + 64 = 74 bytes.
    std::array<std::uint8_t, 2 + kKeyIdSize + 64> raw{};
    if (!decode(trim(lines[1]), raw.data(), raw.size())) return Err_text("signature illisible");
    // The legacy "Ed" tag gets its own refusal text.
    if (raw[0] != 'E' || raw[1] != 'D') return Err_text("signature refusée : seule la forme pré-hachée est admise");
    Signature sig;
    std::copy_n(raw.begin() + 2, kKeyIdSize, sig.key_id.begin());
    std::copy_n(raw.begin() + 2 + kKeyIdSize, 64, sig.signature.begin());
    // The comment line is not trimmed beyond a CR, so its trailing blanks stay part of the signed
    // text.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!decode(trim(lines[3]), sig.global_signature.data(), sig.global_signature.size()))
        return Err_text("signature illisible");
    return sig;
}

Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    if (key.key_id != sig.key_id) return Err_text("signature faite avec une autre clé");
    // The global signature covers the 64 signature bytes followed by the comment bytes.
    std::vector<std::uint8_t> signed_text(sig.signature.begin(), sig.signature.end());
    signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_text.data(), signed_text.size(),
                                    key.key.data()) != 0)
        return Err_text("commentaire de confiance de la signature invalide");
    return {};
}

Status verify_digest(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t, 64> digest) {
    // The comment and the key id are checked first, so a signature from another key fails before
    // the digest is compared.
    if (auto s = verify_trusted_comment(key, sig); !s) return s;
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return Err_text("signature invalide");
    return {};
}

Result<std::array<std::uint8_t, 64>, std::string> file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err_text("paquet illisible");
    crypto_generichash_state state;
    // With no key and a 64-byte output, this is plain BLAKE2b-512.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = in.gcount();
        // A short last read is still hashed, and end of file ends the loop.
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(got));
    }
    // Only bad() counts as a read error, because reaching end of file also sets failbit.
    if (in.bad()) return Err_text("paquet illisible");
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

}  // namespace qm::updater
