#pragma once
// Errors of the vault store: protected files and every sealed record.
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace qm::crypto {

// An operating-system style I/O error: a kind, an optional errno and a text.
// From the system, its text is the French one of common/os_error
// ("fichier ou dossier introuvable"); otherwise the bare message.
enum class IoKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidData,
    InvalidInput,
    UnexpectedEof,
    Interrupted,
    StorageFull,
    Other,
};

class IoError {
public:
    IoError() = default;
    IoError(IoKind kind, std::string message, int os_code = 0)
        : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

    static IoError from_errno(int err);
    static IoError from(const std::error_code& ec);
    static IoError other(std::string message) { return {IoKind::Other, std::move(message)}; }
    static IoError invalid_data(std::string message) { return {IoKind::InvalidData, std::move(message)}; }

    IoKind kind() const noexcept { return kind_; }
    int os_code() const noexcept { return os_code_; }  // 0 when not from the system
    const std::string& message() const noexcept { return message_; }
    std::string text() const;  // the message

    bool operator==(const IoError&) const = default;

private:
    IoKind kind_ = IoKind::Other;
    int os_code_ = 0;
    std::string message_;
};

// The reader's authentication failure travels as an I/O error with this text,
// so byte-stream consumers (decompressor, tar reader) pass it on unchanged.
inline constexpr const char* kAuthFailureText = "qmre-auth-failure";
IoError auth_failure_io();

class CryptoError {
public:
    enum class Kind { Io, BadMagic, BadVersion, Auth, WrongVault, Meta, Verify, Other };

    static CryptoError io(IoError e) { return CryptoError(Kind::Io, std::move(e)); }
    static CryptoError bad_magic() { return CryptoError(Kind::BadMagic, std::monostate{}); }
    static CryptoError bad_version(std::uint8_t v) { return CryptoError(Kind::BadVersion, v); }
    static CryptoError auth() { return CryptoError(Kind::Auth, std::monostate{}); }
    static CryptoError wrong_vault() { return CryptoError(Kind::WrongVault, std::monostate{}); }
    static CryptoError meta() { return CryptoError(Kind::Meta, std::monostate{}); }
    static CryptoError verify() { return CryptoError(Kind::Verify, std::monostate{}); }
    static CryptoError other(std::string text) { return CryptoError(Kind::Other, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // The French text shown to the user.
    std::string text() const;

    // The I/O error of an Io error, else nothing.
    const IoError* io_error() const noexcept { return std::get_if<IoError>(&payload_); }

    bool operator==(const CryptoError&) const = default;

private:
    using Payload = std::variant<std::monostate, IoError, std::uint8_t, std::string>;
    CryptoError(Kind k, Payload p) : kind_(k), payload_(std::move(p)) {}
    Kind kind_;
    Payload payload_;
};

// "qmre-auth-failure" of kind InvalidData becomes Auth; anything else Io.
CryptoError map_io_error(IoError e);

}  // namespace qm::crypto
