// The small state files beside the vault, read while every vault may be
// locked. The first byte says which file the rest is:
//   0 "registry.json" (the file managers' entry), 1 "appearance.json",
//   2 "photo_policy.json", 3 "throttle.json".
// What a reader accepts, its writer must write back to the same record.
#include "context_menu/context_menu.hpp"
#include "features/appearance.hpp"
#include "features/photo_policy.hpp"
#include "fuzz_common.hpp"
#include "platform/linux/file_registry.hpp"
#include "vault/throttle.hpp"

using namespace qm;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::text_of(data + 1, size - 1);
    const fs::path dir = fuzz::fresh_folder("state");

    switch (data[0] % 4) {
        case 0: {
            const fs::path file = dir / "registry.json";
            fuzz::write_file(file, rest);
            platform::FileRegistry registry(file, nullptr);
            (void)context_menu::shell_status(registry, std::string("/opt/other/quillmere"));
            (void)registry.read_value(context_menu::kFileVerbKey, "");
            context_menu::remove_stale_entries(registry);
            context_menu::set_menu_label(registry, context_menu::kMenuLabel);
            const std::optional<std::string> exe("/opt/quillmere/quillmere");
            if (context_menu::shell_register(registry, exe) && !context_menu::shell_status(registry, exe))
                fuzz::broken("a registered entry does not read back");
            return 0;
        }
        case 1: {
            fuzz::write_file(dir / "appearance.json", rest);
            const vault::Disguise d = features::load_appearance(dir);
            (void)features::disguise_look(features::normalize_preset(d));
            return 0;
        }
        case 2: {
            fuzz::write_file(dir / features::kPhotoPolicyFile, rest);
            const features::PhotoPolicies p = features::load_photo_policy(dir);
            for (std::uint32_t failures : {0u, 1u, 3u, 4'000'000'000u}) (void)features::photo_due(p, failures);
            fuzz::write_file(dir / features::kPhotoPolicyFile, features::serialize_photo_policy(p));
            if (!(features::load_photo_policy(dir) == p)) fuzz::broken("photo policy does not read back");
            return 0;
        }
        case 3: {
            fuzz::write_file(dir / "throttle.json", rest);
            const vault::Throttle t = vault::load_throttle(dir);
            fuzz::write_file(dir / "throttle.json", vault::serialize_throttle(t));
            if (!(vault::load_throttle(dir) == t)) fuzz::broken("throttle does not read back");
            return 0;
        }
    }
    return 0;
}
