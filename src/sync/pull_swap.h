// The moves that put a pulled snapshot into an existing destination entry by
// entry, and the journal that records them, so that whoever meets a swap a
// stopped pull left can carry it on to the new tree from wherever it stopped.
//
// The destination folder itself is never moved: its shell sessions, editors
// and mode stay. Each top-level entry the swap replaces is moved aside into
// the backup's "previous" folder and the snapshot's entry of that name is
// moved in. Every entry is known by its inode, so where each one is tells how
// far the swap got; the orchestration (backup folder, locks, messages) is in
// `pull_destination`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/error.h"
#include "records/json.h"

namespace velmora {

// A rename, 0 or an errno value; tests make a chosen move fail.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// One top-level name the swap replaces: the destination's entry of that name
// ("old"), the snapshot's ("new"), or both.
struct SwapEntry {
  std::string name;
  std::optional<std::uint64_t> old_inode;
  // SHA-256 of the old entry's `entries_state`, to tell whether it changed
  // while the swap ran.
  std::optional<std::string> old_state;
  std::optional<std::uint64_t> new_inode;

  bool operator==(const SwapEntry&) const = default;
};

struct SwapJournal {
  std::string destination;  // the destination's name, as its backup records it
  // The staged snapshot, relative to the destination's parent: its staging
  // folder's name and "snapshot".
  std::string snapshot;
  std::vector<SwapEntry> entries;

  bool operator==(const SwapJournal&) const = default;
};

const json::RecordDesc<SwapEntry>& json_record(const SwapEntry*);
const json::RecordDesc<SwapJournal>& json_record(const SwapJournal*);

// Where one swap's entries live.
struct SwapPlaces {
  std::filesystem::path destination;
  std::filesystem::path snapshot;
  std::filesystem::path previous;  // in the backup, where old entries go
};

// The entries a swap replaces: every entry of the snapshot, and every entry
// of the destination named in `written` (all of them when it is absent), in
// name order.
Result<std::vector<SwapEntry>> swap_entries(const SwapPlaces& places,
                                            const std::optional<std::set<std::string>>& written);

// Written durably (flushed, then its folder), before the first move.
Status write_swap_journal(const std::filesystem::path& file, const SwapJournal& journal);

// Read strictly; a name that is not one plain component, or a snapshot that
// is not a staging folder's "snapshot" beside the destination, is refused,
// so a journal never moves anything outside the destination's folders.
Result<SwapJournal> read_swap_journal(const std::filesystem::path& file);

// One rename the swap made.
struct SwapMove {
  std::filesystem::path from;
  std::filesystem::path to;
};

// Brings every entry to its place in the new tree, from wherever a stopped
// swap left it: whatever stands at an entry's name in the destination goes
// into `previous`, then the new entry comes in from the snapshot. Each move
// is appended to `done` and followed by a fault point ("pull:entry-aside",
// "pull:entry-in"). Fails on the first rename that fails, or with a
// Conflict where the entries are not where any step of the swap puts them
// (a new entry gone from the snapshot, a name taken in `previous`).
Status move_swap_entries(const std::vector<SwapEntry>& entries, const SwapPlaces& places, const RenameFn& rename,
                         std::vector<SwapMove>& done);

// Undoes `done`, last move first; 0 or the errno of the first undo that
// failed (the moves before it are then left as they are).
int undo_swap_moves(const std::vector<SwapMove>& done, const RenameFn& rename);

// The names whose entry in `previous` is not what the destination held when
// the journal was written: changed since, or put at that name after it.
std::vector<std::string> changed_swap_entries(const std::vector<SwapEntry>& entries, const SwapPlaces& places);

// True when no entry has moved yet: every old one in the destination, no
// new one there, nothing in `previous`.
bool swap_untouched(const std::vector<SwapEntry>& entries, const SwapPlaces& places);

}  // namespace velmora
