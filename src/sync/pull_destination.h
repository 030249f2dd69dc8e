// The guards a pull runs on its destination before anything is read from
// Confluence, and the swap that puts a finished snapshot in its place.
//
// A pull never writes into its destination: the new tree is built beside it
// and swapped in, with the old entries kept aside until the swap worked.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "sync/pull_swap.h"

namespace velmora {

// May a pull replace `destination`? A missing destination, an empty
// directory, or a pulled tree without local changes and without unmanaged
// files may be replaced; with `force` anything but a symbolic link may.
// Changes nothing but to finish first a swap a stopped pull of it left.
Status check_pull_destination(const std::filesystem::path& destination, bool force);

// A filtered pull (`pull space --since`) holds only part of a space, so it
// may only go to a missing or empty destination, whatever --force says.
Status check_filtered_pull_destination(const std::filesystem::path& destination);

// How a swap is made.
struct SwapOptions {
  // The destination's top-level entries that pull wrote: the swap replaces
  // these and every entry of the snapshot, and leaves the others in place.
  // When absent, every entry is replaced.
  std::optional<std::set<std::string>> written;
  // The renames; std::rename when empty.
  RenameFn rename;
};

// Puts the tree staged at `staged` in the place of `destination`. A missing
// destination becomes `staged` by one rename. An existing folder stays
// itself (same inode, same mode): its entries are replaced one by one, each
// old one moved into ".velmora-backup-.../previous" beside it, then the new
// one in from `staged`, after the swap was recorded in that backup's
// journal; the old entries are deleted with the backup once all are in.
// When a move fails the moves made are undone; only when that fails too is
// the journal kept, and the next pull, plan, apply or doctor of the
// destination finishes the swap (`finish_stopped_pull_swap`). An old entry
// that changed while the swap ran is kept in the backup, and named in a
// warning. `staged` must be a staging folder's entry beside the destination
// (".velmora-pull-.../snapshot", on its file system) and should already be
// flushed (sync_tree or sync_file_system_of). A destination that is not a
// folder is refused.
Status install_pull_snapshot(const std::filesystem::path& staged, const std::filesystem::path& destination,
                             const SwapOptions& options = {});

// Carries a swap that a stopped pull of `destination` left (its journal in
// a backup beside it) on to the new tree, from wherever it stopped, and says
// so on stderr; waits a while for a pull that is swapping right now. Where
// it cannot (the journal unreadable, the entries not where any step of the
// swap puts them), a Conflict naming the folders that hold them. Every
// command that reads a pulled tree runs it first, so none reads a tree half
// swapped.
Status finish_stopped_pull_swap(const std::filesystem::path& destination);

// Whether a swap of `destination` was left unfinished beside it.
bool pull_swap_pending(const std::filesystem::path& destination);

// Flushes every file and directory below and including `root`, and its
// parent, to disk (links are not followed), so that a crash after the swap
// cannot leave a renamed tree with empty or missing files.
Status sync_tree(const std::filesystem::path& root);

// The same guarantee at the cost of one call: flushes the whole file system
// `root` lies on (syncfs), then `root` and its parent directory.
Status sync_file_system_of(const std::filesystem::path& root);

// A folder a running pull works in beside its destination: a staging
// folder (".velmora-pull-") or a backup (".velmora-backup-"), named for the
// destination (its prefix, twelve hex digits of the destination's name
// hashed, "-" and six random characters) and locked with flock for as long as
// the object lives, so other pulls, plan and doctor never take it for a
// leftover; the kernel drops the lock when the process dies. Removed with
// everything in it when the object goes, unless kept.
class PullWorkFolder {
 public:
  enum class Kind { Staging, Backup };
  // Creates and locks a new folder in the destination's parent directory.
  // Returns the operating-system error unchanged.
  static Result<PullWorkFolder> create(const std::filesystem::path& destination, Kind kind);

  PullWorkFolder(PullWorkFolder&& other) noexcept;
  PullWorkFolder& operator=(PullWorkFolder&&) = delete;
  PullWorkFolder(const PullWorkFolder&) = delete;
  ~PullWorkFolder();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place when the object goes (unlocked once this
  // process ends).
  void keep() { keep_ = true; }
  // Removes the folder now, still locked, kept or not; errors are ignored.
  void remove();

 private:
  PullWorkFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// Whose a leftover folder is, by its name: a pull of this destination, of
// another folder beside it, or an older name that tells no destination.
enum class LeftoverOwner { ThisDestination, OtherDestination, Unknown };

// A ".velmora-pull-*" or ".velmora-backup-*" folder beside a destination,
// left by a pull that was stopped before it could remove it. A folder a
// running pull holds locked is never one.
struct LeftoverPullFolder {
  std::filesystem::path path;
  // A backup with the tree, or the entries, that were in the destination
  // before the swap.
  bool holds_previous_tree = false;
  // A backup whose journal records a swap that was not finished, or the
  // staging folder holding that swap's new entries.
  bool unfinished_swap = false;
  // A backup kept because entries changed while the swap replaced them.
  bool changed_during_swap = false;
  LeftoverOwner owner = LeftoverOwner::Unknown;
  // Of another destination: that folder, when the backup names it or it
  // exists beside this one.
  std::optional<std::filesystem::path> owner_path;
};

// The leftover folders in the destination's parent directory, by name.
Result<std::vector<LeftoverPullFolder>> find_leftover_pull_folders(const std::filesystem::path& destination);

// One sentence on a leftover folder and the command that deals with it.
std::string describe_leftover_pull_folder(const LeftoverPullFolder& leftover,
                                          const std::filesystem::path& destination);

// Finishes first a swap a stopped pull of `destination` left
// (`finish_stopped_pull_swap`). Then: a backup holding a previous tree may
// be the only copy of the user's files, so pull and plan refuse until the
// user restored or removed it (a
// backup of another destination beside it is reported, as it does not
// stand in this one's way); other leftovers are reported as warnings on
// stderr. `refuse_always` (pull) refuses on such a backup even when the
// destination exists, and leaves out this destination's other leftovers,
// which its writer removes (`remove_own_leftover_pull_folders`).
Status check_leftover_pull_folders(const std::filesystem::path& destination, bool refuse_always);

// Removes this destination's leftovers, except a backup holding a previous
// tree: staging folders and empty backups of its stopped pulls. Each removal
// is noted on stderr, since a staging folder stopped after the swap holds the
// tree it replaced. A folder that cannot be removed is reported and left.
void remove_own_leftover_pull_folders(const std::filesystem::path& destination);

// The directory a pull stages in: the destination's parent, or "." when it
// has none; ".." for "." (the folder a command runs in).
std::filesystem::path pull_parent_directory(const std::filesystem::path& destination);

// Creates a new directory in `parent` named `prefix` plus six random letters
// or digits (another name is tried when one exists already). Returns the
// operating-system error unchanged.
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, std::string_view prefix);

// True when `path` is `prefix` or lies below it, compared component by
// component ("a/bc" does not lie below "a/b").
bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace velmora
