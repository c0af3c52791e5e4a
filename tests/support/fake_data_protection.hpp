#pragma once
// In-memory stand-in for the user-bound protection: the real blob format
// over per-user keys held in memory, with switches for acting as another
// user and for a protection service that refuses everything.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/data_protection.hpp"

namespace qm::test {

class FakeDataProtection final : public platform::DataProtection {
public:
    FakeDataProtection();
    Result<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> data) override;
    Result<SecretBytes, std::string> unprotect(std::span<const std::uint8_t> blob) override;

    void set_user(const std::string& user);  // "owner" at first
    void set_failing(bool failing);

private:
    class Keys;
    std::shared_ptr<Keys> keys_;
    std::unique_ptr<platform::UserKeyProtection> inner_;
};

// Installs a FakeDataProtection for the scope, then restores the previous one.
class ScopedDataProtection {
public:
    ScopedDataProtection();
    ~ScopedDataProtection();
    ScopedDataProtection(const ScopedDataProtection&) = delete;
    ScopedDataProtection& operator=(const ScopedDataProtection&) = delete;
    FakeDataProtection& fake() { return *fake_; }

private:
    std::shared_ptr<FakeDataProtection> fake_;
    std::shared_ptr<platform::DataProtection> previous_;
};

}  // namespace qm::test
