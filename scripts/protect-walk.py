#!/usr/bin/env python3
"""The road a `protect` request takes, from the command to the wipe of one
file, as a list of the functions it passes through, and what the road does
between folders.

The road is kept by hand below (one per revision worth comparing); the script
checks it against the source, so that it cannot drift from the code unseen:
every function must be defined in the file named, and the file of its caller
(or of the function that hands it on as a callback) must name it. The walk
descends into a lower folder's own callees only where they lead on: the
crypto streams and the store's writes are one step each.

The walk goes down a floor with each call into a lower folder. It "climbs
back up" where a function calls one on a higher floor (a callback handed
down and called from below), and it "returns to a room it had left" where a
call enters a folder that is still open further up the road, below another
folder (the road went out of that folder and comes back into it before it
is done). Calls through a stream interface (ByteSource, ByteSink) that a
lower folder declares are not followed: that folder does not know who is
behind it. For comparison, the script also prints the folders in the order
the road enters them.

    scripts/protect-walk.py            the road of the working tree
    scripts/protect-walk.py --before   the road at 8bc2342, before items/
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BEFORE = "8bc2342"

# depth, function, file[, file that names it when not its caller's]
NOW = [
    (0, "commands::protect", "src/commands/cmd_protect.cpp"),
    (1, "commands::Args::paths", "src/commands/args.cpp"),
    (1, "items::protect", "src/items/protect.cpp"),
    (2, "app::require_unlocked", "src/app/app_state.cpp"),
    (2, "app::Runtime::blocking", "src/app/runtime.hpp"),
    (3, "items::protect_paths", "src/items/protect.cpp", "src/items/protect.cpp"),
    (4, "items::run_batch", "src/items/protect.cpp"),
    (5, "app::require_unlocked_in", "src/app/app_state.cpp"),
    (5, "items::Batch::protect", "src/items/protect.cpp", "src/items/protect.cpp"),
    (6, "items::Batch::guarded", "src/items/batch.cpp", "src/items/protect.cpp"),
    (7, "items::Batch::protect_one", "src/items/protect.cpp", "src/items/protect.cpp"),
    (8, "items::Batch::hold_step", "src/items/batch.cpp", "src/items/protect.cpp"),
    (8, "ops::without_final_separators", "src/ops/names.cpp", "src/items/protect.cpp"),
    (8, "items::Batch::make_room_for", "src/items/batch.cpp", "src/items/protect.cpp"),
    (8, "items::touches_own_folder", "src/items/own_folders.cpp", "src/items/protect.cpp"),
    (8, "store::is_recovery_document", "src/store/recovery_doc.cpp", "src/items/protect.cpp"),
    (8, "items::Batch::make_room_on_disk", "src/items/batch.cpp", "src/items/protect.cpp"),
    (8, "items::Batch::index_opens", "src/items/batch.cpp", "src/items/protect.cpp"),
    (9, "store::refresh_index", "src/store/index.cpp"),
    (8, "items::reserve_blob", "src/items/blob.cpp", "src/items/protect.cpp"),
    (9, "store::init_store", "src/store/vault_file.cpp"),
    (9, "crypto::new_id", "src/crypto/encoding.cpp"),
    (9, "store::blob_path", "src/store/paths.cpp"),
    (8, "ops::progress_reporter", "src/ops/progress.cpp", "src/items/protect.cpp"),
    (8, "items::protect_file", "src/items/source.cpp", "src/items/protect.cpp"),
    (9, "items::open_regular_file", "src/items/source.cpp"),
    (9, "items::write_and_read_back", "src/items/blob.cpp"),
    (10, "items::write_temp", "src/items/blob.cpp"),
    (11, "crypto::write_protected_header", "src/crypto/protected_file.cpp"),
    (11, "items::copy", "src/items/source.cpp", "src/items/source.cpp"),
    (12, "crypto::copy_stream", "src/crypto/stream.cpp"),
    (10, "items::read_back", "src/items/blob.cpp"),
    (11, "crypto::read_header", "src/crypto/protected_file.cpp"),
    (11, "items::whole_plaintext", "src/items/blob.cpp"),
    (12, "ops::drain", "src/ops/streams.cpp"),
    (9, "items::place_blob", "src/items/blob.cpp"),
    (10, "ops::rename_no_replace", "src/ops/names.cpp"),
    (8, "items::Batch::place", "src/items/batch.cpp", "src/items/protect.cpp"),
    (7, "items::Batch::after_path", "src/items/batch.cpp", "src/items/batch.cpp"),
    (5, "items::Batch::finish", "src/items/batch.cpp", "src/items/protect.cpp"),
    (6, "items::Batch::end_step", "src/items/batch.cpp"),
    (7, "items::Batch::record_and_wipe", "src/items/batch.cpp"),
    (8, "items::Batch::drop_lost", "src/items/batch.cpp"),
    (8, "items::Batch::keep_what_fits", "src/items/batch.cpp"),
    (8, "store::change_index_and_journal", "src/store/index.cpp"),
    (8, "items::wipe_source", "src/items/source.cpp"),
    (9, "items::wipe_file_source", "src/items/source.cpp"),
    (10, "ops::wipe_file_if_unchanged", "src/ops/wipe.cpp"),
]

THEN = [
    (0, "commands::protect", "src/commands/cmd_protect.cpp"),
    (1, "commands::Args::strings", "src/commands/args.cpp"),
    (1, "app::require_unlocked", "src/app/app_state.cpp"),
    (1, "app::Runtime::blocking", "src/app/runtime.hpp"),
    (2, "commands::protect_task", "src/commands/cmd_protect.cpp", "src/commands/cmd_protect.cpp"),
    (3, "commands::run_batch", "src/commands/cmd_protect.cpp"),
    (4, "app::require_unlocked_in", "src/app/app_state.cpp"),
    (4, "commands::protect_path", "src/commands/cmd_protect.cpp", "src/commands/cmd_protect.cpp"),
    (5, "commands::touches_own_folder", "src/commands/cmd_items.cpp"),
    (5, "store::is_recovery_document", "src/store/recovery_doc.cpp"),
    (5, "commands::check_index_opens", "src/commands/cmd_protect.cpp"),
    (6, "store::load_index", "src/store/index.cpp"),
    (5, "store::init_store", "src/store/vault_file.cpp"),
    (5, "crypto::new_id", "src/crypto/encoding.cpp"),
    (5, "store::blob_path", "src/store/paths.cpp"),
    (5, "ops::progress_reporter", "src/ops/progress.cpp"),
    (5, "ops::protect_file", "src/ops/protect.cpp"),
    (6, "ops::open_regular_file", "src/ops/protect.cpp"),
    (6, "ops::write_and_read_back", "src/ops/protect.cpp"),
    (7, "ops::write_temp", "src/ops/protect.cpp"),
    (8, "crypto::write_protected_header", "src/crypto/protected_file.cpp"),
    (8, "ops::copy", "src/ops/protect.cpp", "src/ops/protect.cpp"),
    (9, "crypto::copy_stream", "src/crypto/stream.cpp"),
    (7, "ops::read_back", "src/ops/protect.cpp"),
    (8, "crypto::read_header", "src/crypto/protected_file.cpp"),
    (8, "ops::whole_plaintext", "src/ops/protect.cpp"),
    (9, "ops::drain", "src/ops/streams.cpp"),
    (6, "ops::place_blob", "src/ops/protect.cpp"),
    (7, "ops::rename_no_replace", "src/ops/names.cpp"),
    (5, "commands::record_blob", "src/commands/cmd_protect.cpp"),
    (6, "store::load_index", "src/store/index.cpp"),
    (6, "store::save_index", "src/store/index.cpp"),
    (5, "ops::wipe_source", "src/ops/protect.cpp"),
    (6, "ops::wipe_file_source", "src/ops/protect.cpp"),
    (7, "ops::wipe_file_if_unchanged", "src/ops/wipe.cpp"),
]


def source(commit, path):
    if commit is None:
        return (ROOT / path).read_text()
    return subprocess.run(["git", "-C", str(ROOT), "show", f"{commit}:{path}"],
                          check=True, capture_output=True, text=True).stdout


def floors():
    # The floors as the build reads them now; every folder of the older road
    # still has its line there.
    out = {}
    for line in (ROOT / "src/floors.txt").read_text().splitlines():
        words = line.split("#")[0].split()
        if len(words) >= 2:
            out[words[0]] = words[1]
    return out


def floor_key(floor):
    return (int(floor[0]), floor[1:])


def defines(text, name):
    *owner, short = name.split("::")[1:]
    if owner and not re.search(rf"\b{owner[-1]}\b", text):
        return False
    # A function, a method written in its class, or a lambda kept in a name.
    return re.search(rf"\b{short}\s*(\(|=\s*\[)", text) is not None


def walk(road, commit):
    floor_of = floors()
    problems, rows, stack = [], [], []
    for depth, name, path, *named_in in road:
        folder = str(Path(path).parent.relative_to("src"))
        floor = floor_of[folder]
        text = source(commit, path)
        if not defines(text, name):
            problems.append(f"{name} is not defined in {path}")
        del stack[depth:]
        caller_file = named_in[0] if named_in else (stack[-1][2] if stack else None)
        short = name.split("::")[-1]
        if caller_file and not re.search(rf"\b{short}\b", source(commit, caller_file)):
            problems.append(f"{caller_file} never names {short}")
        climbs = bool(stack) and floor_key(floor) > floor_key(stack[-1][3])
        returns = bool(stack) and folder != stack[-1][1] and any(f == folder for _, f, _, _ in stack)
        stack.append((name, folder, path, floor))
        rows.append((depth, name, path, folder, floor, climbs, returns))
    return rows, problems


def entered(rows):
    visits = []
    for row in rows:
        if not visits or visits[-1] != row[3]:
            visits.append(row[3])
    return visits


def main():
    before = "--before" in sys.argv[1:]
    road, commit = (THEN, BEFORE) if before else (NOW, None)
    rows, problems = walk(road, commit)
    print(f"protect, one file, {'at ' + BEFORE if before else 'working tree'}:")
    for depth, name, path, folder, floor, climbs, returns in rows:
        marks = ("  <- climbs back up" if climbs else "") + ("  <- returns to " + folder if returns else "")
        print(f"{'  ' * depth}{name} ({path}, {folder}, {floor}){marks}")
    print(f"climbs back up a floor: {sum(r[5] for r in rows)}")
    print(f"returns to a room it had left: {sum(r[6] for r in rows)}")
    counts = {}
    for row in rows:
        counts[row[3]] = counts.get(row[3], 0) + 1
    print("functions per folder: " + ", ".join(f"{f} {n}" for f, n in counts.items()))
    print("folders in the order entered: " + " > ".join(entered(rows)))
    for p in problems:
        print(f"road out of date: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
