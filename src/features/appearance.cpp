/*
 * Keeps the fixed table of disguise presets and reads and writes "appearance.json" in the data
 * folder, passing the record through normalize_preset on both the read and the write, so an
 * unknown preset id becomes "calculator".
 */
#include "features/appearance.hpp"

#include <fstream>
#include <iterator>

#include "store/atomic.hpp"

namespace qm::features {

namespace {
constexpr DisguisePreset kPresets[] = {
    {"calculator", "Calculatrice", "Calculatrice", "Calculatrice", "Ouvrir avec Calculatrice"},
    {"notes", "Notes", "Bloc-notes", "Notes", "Ouvrir avec Notes"},
    {"updater", "Mises à jour", "Mises à jour système", "Mises à jour", "Vérifier les mises à jour"},
    {"helper", "Assistant", "Assistant Windows", "Assistant", "Ouvrir avec l'assistant"},
};
constexpr const char* kAppearanceFile = "appearance.json";
}  // namespace

std::span<const DisguisePreset> disguise_presets() { return kPresets; }

// The id must match exactly, so "Calculator" with a capital is unknown and replaced.
vault::Disguise normalize_preset(vault::Disguise d) {
    for (const auto& p : kPresets)
        if (d.preset == p.id) return d;
    d.preset = "calculator";
    return d;
}

vault::Disguise load_appearance(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / kAppearanceFile, std::ios::binary);
    // A file that cannot be opened and a text that does not parse both give the default record.
    if (!in) return vault::Disguise{};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto d = vault::read_disguise(text);
    return d ? normalize_preset(std::move(d).value()) : vault::Disguise{};
}

Status save_appearance(const std::filesystem::path& data_dir, const vault::Disguise& d) {
    // Normalised before serialising, so the file is never written with an unknown preset.
    const std::string text = vault::serialize_disguise_pretty(normalize_preset(d));
    auto written = store::write_atomic(data_dir / kAppearanceFile, text);
    if (!written) return Err{written.error().text()};
    return {};
}

}  // namespace qm::features
