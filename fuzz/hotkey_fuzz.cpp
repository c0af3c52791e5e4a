// The panic hotkey's text as the owner writes it in the settings.
#include "panic/hotkey.hpp"
#include "fuzz_common.hpp"

using namespace qm;

// Any text may parse; a parsed key must be an uppercase letter, a digit or one of the 24 function
// keys counted from F1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    auto hotkey = panic::parse_hotkey(text);
    if (hotkey && hotkey->key) {
        const std::uint32_t k = *hotkey->key;
        const bool letter = k >= 'A' && k <= 'Z', digit = k >= '0' && k <= '9';
        const bool function = k >= panic::kKeyF1 && k < panic::kKeyF1 + 24;
        if (!letter && !digit && !function) fuzz::broken("a key outside the grammar");
    }
    // Only the low four bits may carry modifiers.
    if (hotkey && (hotkey->modifiers & ~0xFu) != 0) fuzz::broken("a modifier outside the grammar");
    return 0;
}
