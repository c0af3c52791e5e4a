#pragma once
// The current user's registry hive as far as the program uses it: keys named
// by backslash-separated paths ("Software\Classes\.qmre"), each holding text
// values by name, "" being the key's default value. Key paths and value names
// compare without regard to ASCII case, as the registry does.
//
// On Linux (linux/file_registry) the tree is a small file in the data folder,
// and the file managers' context menus are made from it; the in-memory
// `MemoryRegistry` stands in for it in tests and headless hosts.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::platform {

class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    virtual bool key_exists(std::string_view key) = 0;
    // Creates the key and any missing parent; an existing key is kept.
    virtual Status create_key(std::string_view key) = 0;
    // None when the key or the value is absent.
    virtual Result<std::optional<std::string>, std::string> read_value(std::string_view key,
                                                                       std::string_view name) = 0;
    // Fails when the key does not exist.
    virtual Status set_value(std::string_view key, std::string_view name, std::string_view data) = 0;
    // True when a value was removed; an absent key or value is no error.
    virtual Result<bool, std::string> delete_value(std::string_view key, std::string_view name) = 0;
    // The key and everything below it; true when anything was removed.
    virtual Result<bool, std::string> delete_tree(std::string_view key) = 0;
    // Tells the desktop that associations changed, so that its menus are
    // made again from the tree.
    virtual void notify_associations_changed() = 0;
};

// The tree itself, without storage or locking.
class RegistryTree {
public:
    struct Key {
        std::string path;                                           // as first spelt
        std::map<std::string, std::pair<std::string, std::string>> values;  // folded name -> (name, data)
    };

    bool exists(std::string_view key) const;
    void create(std::string_view key);
    std::optional<std::string> value(std::string_view key, std::string_view name) const;
    bool set(std::string_view key, std::string_view name, std::string_view data);  // false: no such key
    bool erase_value(std::string_view key, std::string_view name);
    bool erase_tree(std::string_view key);

    // Every key, keyed by its folded path.
    const std::map<std::string, Key>& keys() const { return keys_; }
    void insert(Key key);

private:
    std::map<std::string, Key> keys_;
};

// Key paths as the tree stores them: ASCII lower case, no empty parts.
std::string fold_key(std::string_view key);

// A tree in memory, counting the notifications it receives.
class MemoryRegistry final : public UserRegistry {
public:
    bool key_exists(std::string_view key) override;
    Status create_key(std::string_view key) override;
    Result<std::optional<std::string>, std::string> read_value(std::string_view key, std::string_view name) override;
    Status set_value(std::string_view key, std::string_view name, std::string_view data) override;
    Result<bool, std::string> delete_value(std::string_view key, std::string_view name) override;
    Result<bool, std::string> delete_tree(std::string_view key) override;
    void notify_associations_changed() override;

    std::size_t notifications() const;
    // Every following change fails with `text` (empty: changes work again).
    void fail_changes_with(std::string text);

private:
    mutable std::mutex mutex_;
    RegistryTree tree_;
    std::size_t notifications_ = 0;
    std::string failure_;
};

}  // namespace qm::platform
