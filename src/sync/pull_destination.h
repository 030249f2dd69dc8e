// The guards a pull runs on its destination before anything is read from
// Confluence, and the swap that puts a finished snapshot in its place.
//
// A pull never writes into its destination: the new tree is built beside it
// and swapped in whole, with the old tree kept aside until the swap worked.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/error.h"

namespace velmora {

// May a pull replace `destination`? A missing destination, an empty
// directory, or a pulled tree without local changes and without unmanaged
// files may be replaced; with `force` anything but a symbolic link may.
// Read-only.
Status check_pull_destination(const std::filesystem::path& destination, bool force);

// A filtered pull (`pull space --since`) holds only part of a space, so it
// may only go to a missing or empty destination, whatever --force says.
Status check_filtered_pull_destination(const std::filesystem::path& destination);

// Moves an existing destination aside into ".velmora-backup-XXXXXX/previous"
// beside it, renames `staged` into its place and deletes the old tree; when
// the rename fails the old tree is moved back. Only when that fails too is
// the backup kept, and the error names the path to recover from. `staged`
// must be on the destination's file system (stage in its parent directory).
Status install_pull_snapshot(const std::filesystem::path& staged, const std::filesystem::path& destination);

// The same with the rename used for the three moves given; returns 0 or an
// errno value. Tests use it to make a chosen move fail.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
Status install_pull_snapshot(const std::filesystem::path& staged, const std::filesystem::path& destination,
                             const RenameFn& rename_fn);

// The directory a pull stages in: the destination's parent, or "." when it
// has none.
std::filesystem::path pull_parent_directory(const std::filesystem::path& destination);

// Creates a new directory in `parent` named `prefix` plus six random letters
// or digits (another name is tried when one exists already). Returns the
// operating-system error unchanged.
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, std::string_view prefix);

// True when `path` is `prefix` or lies below it, compared component by
// component ("a/bc" does not lie below "a/b").
bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace velmora
