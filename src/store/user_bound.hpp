#pragma once
// Texts that only this user can turn back into bytes, and the per-user
// device key kept in "device.qmd", which enters the PIN slot key so that a
// copied vault file cannot be opened with the PIN elsewhere.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::store {

inline constexpr const char* kDeviceKeyFile = "device.qmd";
// Its text is the Base64 of a 76-byte blob: 104 characters and a line break.
inline constexpr std::size_t kDeviceKeyFileMaxBytes = 4096;

inline constexpr const char* kInvalidBlobText = "Données liées au compte illisibles (texte Base64 invalide).";

// Base64 of the user-bound blob ("QMDP" ‖ sealed bytes under the key the
// platform keeps for this user); "Protection liée à votre compte
// impossible : ..." on failure.
Result<std::string, std::string> bind_to_user(std::span<const std::uint8_t> bytes);
// kInvalidBlobText when not Base64, "Lecture des données liées à votre
// compte impossible : ..." when refused.
Result<SecretBytes, std::string> open_user_bound(std::string_view text);

// Start-up: records the data folder as the home of "device.qmd" and empties
// the device-key cache, zeroing the key it held.
void set_device_key_folder(const std::filesystem::path& data_dir);
// The recorded folder, or a per-user folder in the system temporary folder
// when none was recorded (tests).
std::filesystem::path device_key_folder();
// Empties the cache (zeroing it) without changing the folder.
void clear_device_key_cache();
// Back to no recorded folder, cache emptied (tests).
void forget_device_key_folder();

// The 32-byte device key: from the cache, else read from "device.qmd" and
// unprotected, else — only when the file does not exist — made, protected and
// written. A file that exists but cannot be read or unprotected is an error
// and is never replaced: a new key would disable every PIN.
Result<SecretBytes, std::string> device_key();

// The work of reading and unprotecting "device.qmd" once more, with nothing
// created, cached or reported: a PIN attempt on a half without PIN record
// costs what one with a record costs.
void device_key_equal_work();

}  // namespace qm::store
