// The small state files beside the vault, read while every vault may be
// locked. The first byte says which file the rest is:
//   0 "registry.json" (the file managers' entry), 1 "appearance.json",
//   2 "photo_policy.json", 3 "throttle.json", 4 "pending_photos.bin".
// What a reader accepts, its writer must write back to the same record.
#include "file_manager_entry/file_manager_entry.hpp"
#include "disguise/appearance.hpp"
#include "intruder/policy.hpp"
#include "intruder/queue.hpp"
#include "fuzz_common.hpp"
#include "platform/linux/kde_nautilus_entries.hpp"
#include "vault/throttle.hpp"

using namespace qm;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::text_of(data + 1, size - 1);
    const fs::path dir = fuzz::fresh_folder("state");

    switch (data[0] % 5) {
        case 0: {
            const fs::path file = dir / "registry.json";
            fuzz::write_file(file, rest);
            // The record as read, written back, reads as the same entries;
            // and the file through the whole road: status, relabel, register.
            if (const auto parsed = platform::parse_menu_record(rest);
                parsed && platform::parse_menu_record(platform::menu_record_text(*parsed)) != parsed)
                fuzz::broken("a menu record does not read back");
            platform::KdeNautilusEntries entries(file, dir / "share");
            (void)file_manager_entry::shell_status(entries, std::string("/opt/other/quillmere"));
            file_manager_entry::set_menu_label(entries, file_manager_entry::kMenuLabel);
            const std::optional<std::string> exe("/opt/quillmere/quillmere");
            if (file_manager_entry::shell_register(entries, exe) && !file_manager_entry::shell_status(entries, exe))
                fuzz::broken("a registered entry does not read back");
            return 0;
        }
        case 1: {
            fuzz::write_file(dir / "appearance.json", rest);
            const vault::Disguise d = disguise::load_appearance(dir);
            (void)disguise::disguise_look(disguise::normalize_preset(d));
            return 0;
        }
        case 2: {
            fuzz::write_file(dir / intruder::kPhotoPolicyFile, rest);
            const intruder::PhotoPolicies p = intruder::load_photo_policy(dir);
            for (std::uint32_t failures : {0u, 1u, 3u, 4'000'000'000u}) (void)intruder::photo_due(p, failures);
            fuzz::write_file(dir / intruder::kPhotoPolicyFile, intruder::serialize_photo_policy(p));
            if (!(intruder::load_photo_policy(dir) == p)) fuzz::broken("photo policy does not read back");
            return 0;
        }
        case 3: {
            fuzz::write_file(dir / "throttle.json", rest);
            const vault::Throttle t = vault::load_throttle(dir);
            fuzz::write_file(dir / "throttle.json", vault::serialize_throttle(t));
            if (!(vault::load_throttle(dir) == t)) fuzz::broken("throttle does not read back");
            return 0;
        }
        case 4: {
            // Only photos stay, never more than the bound; what stays reads back as it is.
            fuzz::write_file(dir / intruder::kPendingPhotosFile, rest);
            const intruder::QueueRead q = intruder::read_photo_queue(dir);
            if (q.lines.size() > intruder::kMaxPendingPhotos) fuzz::broken("photo queue over its bound");
            for (const auto& line : q.lines)
                if (!intruder::read_photo_line(line) || line.find('\n') != std::string::npos)
                    fuzz::broken("a queued line is no photo");
            fuzz::write_file(dir / intruder::kPendingPhotosFile, intruder::queue_text(q.lines));
            const intruder::QueueRead again = intruder::read_photo_queue(dir);
            if (again.lines != q.lines || again.dropped) fuzz::broken("photo queue does not read back");
            return 0;
        }
    }
    return 0;
}
