// What a pull keeps in its destination: every file and folder it did not
// write. The version-control files at the root of a pulled folder (".git"
// and the files git reads beside it) are kept by every pull; with --force,
// so is anything else a user put there, while the pages themselves are
// replaced by the server's.
//
// Kept entries at the destination's root stay where they are; those inside
// an entry the swap replaces reach the new tree as hard links (folders
// rebuilt, links copied as links, never followed) before the swap, so the
// destination or the backup holds them at every moment: a pull stopped
// anywhere loses none of them, and removing a stopped pull's snapshot takes
// none away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace velmora {

// ".git", ".gitignore" or ".gitattributes": never pull's, and never in its
// way, at the root of a destination.
bool is_version_control_name(std::string_view name);

// An entry of a destination that pull did not write. A folder is one entry,
// whole.
struct KeptEntry {
  std::filesystem::path path;  // relative to the destination
  bool version_control = false;  // one of the root's version-control entries
};

// The entries of `destination` that pull did not write, in walk order.
// Written by pull: a page directory holding both "index.md" and
// ".velmora.json" (and the folders above it), those two files and apply's
// create record in it, its "attachments" folder and the regular files
// directly inside that. Nothing when the destination is missing or is no
// directory. With `written_at_root`, the names of the destination's own
// entries pull wrote are added to it, from the same walk.
Result<std::vector<KeptEntry>> entries_pull_did_not_write(const std::filesystem::path& destination,
                                                          std::vector<std::string>* written_at_root = nullptr);

// Puts each kept entry of `destination` into `snapshot` at the same place:
// files as hard links (a copy where the file system refuses one), folders
// created with their mode and times, links and FIFOs made anew. A Conflict
// when the snapshot already has a file at such a place; nothing in
// `destination` changes either way.
Status keep_in_snapshot(const std::filesystem::path& destination, const std::filesystem::path& snapshot,
                        const std::vector<KeptEntry>& kept);

// One line for standard error naming the kept entries that are not
// version control (as `destination` joined with each), or nothing.
std::string kept_entries_warning(const std::filesystem::path& destination, const std::vector<KeptEntry>& kept);

}  // namespace velmora
