#pragma once
// Buffers for keys, passwords and decrypted records: their memory is zeroed
// whenever it is released, replaced or moved from.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// Growable secret bytes. A vector never keeps its contents inline, so the
// allocator sees (and zeroes) every byte it ever held.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecretBytes secret_bytes(std::span<const std::uint8_t> b) { return SecretBytes(b.begin(), b.end()); }

// Fixed-size secret, e.g. a 32-byte key.
template <std::size_t N>
class SecretArray {
public:
    SecretArray() noexcept { data_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> src) noexcept { std::memcpy(data_.data(), src.data(), N); }
    SecretArray(const SecretArray& o) noexcept : data_(o.data_) {}
    SecretArray(SecretArray&& o) noexcept : data_(o.data_) { o.wipe(); }
    SecretArray& operator=(const SecretArray& o) noexcept {
        if (this != &o) data_ = o.data_;
        return *this;
    }
    SecretArray& operator=(SecretArray&& o) noexcept {
        if (this != &o) {
            data_ = o.data_;
            o.wipe();
        }
        return *this;
    }
    ~SecretArray() { wipe(); }

    void wipe() noexcept { sodium_memzero(data_.data(), N); }
    std::uint8_t* data() noexcept { return data_.data(); }
    const std::uint8_t* data() const noexcept { return data_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(data_); }
    std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(data_); }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    bool operator==(const SecretArray& o) const noexcept { return sodium_memcmp(data_.data(), o.data_.data(), N) == 0; }

private:
    std::array<std::uint8_t, N> data_;
};

using Key32 = SecretArray<32>;

// Secret text (password, PIN, recovery key text). Not a std::string: small
// strings live inside the object, where no allocator would zero them.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view s) : buf_(s.begin(), s.end()) {}
    // Takes the text and zeroes the source.
    static SecretString take(std::string& s) {
        SecretString r(s);
        sodium_memzero(s.data(), s.size());
        s.clear();
        return r;
    }
    SecretString(const SecretString&) = default;
    SecretString(SecretString&& o) noexcept : buf_(std::move(o.buf_)) { o.buf_.clear(); }
    SecretString& operator=(const SecretString&) = default;
    SecretString& operator=(SecretString&& o) noexcept {
        buf_ = std::move(o.buf_);
        o.buf_.clear();
        return *this;
    }

    std::string_view view() const noexcept { return {buf_.data(), buf_.size()}; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size()};
    }
    std::size_t size() const noexcept { return buf_.size(); }
    bool empty() const noexcept { return buf_.empty(); }
    void clear() noexcept { buf_ = {}; }
    bool operator==(const SecretString& o) const noexcept { return view() == o.view(); }

private:
    std::vector<char, ZeroingAllocator<char>> buf_;
};

// Zeroes a plain std::string that briefly held a secret.
inline void wipe_string(std::string& s) noexcept {
    sodium_memzero(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}

}  // namespace qm
