#include "sync/pull_swap.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "records/utf8.h"
#include "sync/fault_point.h"
#include "sync/page_dir.h"
#include "sync/pull_fingerprint.h"

namespace velmora {

namespace fs = std::filesystem;

const json::RecordDesc<SwapEntry>& json_record(const SwapEntry*) {
  static const auto desc = json::RecordDesc<SwapEntry>("struct SwapEntry")
                               .required("name", &SwapEntry::name)
                               .optional("old_inode", &SwapEntry::old_inode)
                               .omit_when_empty()
                               .optional("old_state", &SwapEntry::old_state)
                               .omit_when_empty()
                               .optional("new_inode", &SwapEntry::new_inode)
                               .omit_when_empty();
  return desc;
}

const json::RecordDesc<SwapJournal>& json_record(const SwapJournal*) {
  static const auto desc = json::RecordDesc<SwapJournal>("struct SwapJournal")
                               .required("destination", &SwapJournal::destination)
                               .required("snapshot", &SwapJournal::snapshot)
                               .required("entries", &SwapJournal::entries);
  return desc;
}

namespace {

constexpr std::string_view kStagingPrefix = ".velmora-pull-";

std::optional<std::uint64_t> inode_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// The names directly in `dir` with their inodes.
Result<std::map<std::string, std::uint64_t>> names_in(const fs::path& dir) {
  std::map<std::string, std::uint64_t> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error::io(errno).context(fmt::format("failed to read {}", path_text(dir)));
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace(name, 0);
  }
  const int read_error = errno;
  ::closedir(d);
  if (read_error != 0) return Error::io(read_error).context(fmt::format("failed to read {}", path_text(dir)));
  for (auto& [name, inode] : out) {
    const auto found = inode_at(dir / name);
    if (!found) return Error::io(errno).context(fmt::format("failed to read {}", path_text(dir / name)));
    inode = *found;
  }
  return out;
}

Result<std::string> state_hash(const fs::path& base, const std::string& name) {
  VM_TRY(state, entries_state(base, {fs::path(name)}));
  return sha256_hex(state);
}

// One plain component: a journal never names a path elsewhere.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool staged_snapshot_path(std::string_view snapshot) {
  const auto slash = snapshot.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = snapshot.substr(0, slash);
  return plain_name(folder) && folder.starts_with(kStagingPrefix) && snapshot.substr(slash + 1) == "snapshot";
}

Status move(const RenameFn& rename, const fs::path& from, const fs::path& to, std::vector<SwapMove>& done) {
  if (int e = rename(from, to); e != 0)
    return Error::io(e).context(fmt::format("failed to move {} to {}", path_text(from), path_text(to)));
  done.push_back({from, to});
  return {};
}

}  // namespace

Result<std::vector<SwapEntry>> swap_entries(const SwapPlaces& places,
                                            const std::optional<std::set<std::string>>& written) {
  VM_TRY(fresh, names_in(places.snapshot));
  VM_TRY(old, names_in(places.destination));
  std::map<std::string, SwapEntry> by_name;
  for (const auto& [name, inode] : fresh) {
    SwapEntry& entry = by_name[name];
    entry.name = name;
    entry.new_inode = inode;
  }
  for (const auto& [name, inode] : old) {
    // An entry pull did not write stays, unless the new tree has one of its
    // name (its own entries were linked into that one).
    if (written && !written->contains(name) && !fresh.contains(name)) continue;
    SwapEntry& entry = by_name[name];
    entry.name = name;
    entry.old_inode = inode;
    VM_TRY(state, state_hash(places.destination, name));
    entry.old_state = std::move(state);
  }
  std::vector<SwapEntry> out;
  out.reserve(by_name.size());
  for (auto& [name, entry] : by_name) out.push_back(std::move(entry));
  return out;
}

Status write_swap_journal(const fs::path& file, const SwapJournal& journal) {
  // The journal is read back strictly, as UTF-8: a name it could not give
  // back stops the swap before its first move.
  for (const auto& entry : journal.entries)
    if (!is_valid_utf8(entry.name))
      return Error::cli(CliErrorKind::Conflict,
                        fmt::format("pull cannot replace `{}`: its name is not valid UTF-8", path_text(entry.name)),
                        "rename it, then pull again");
  VM_TRY(text, json::to_pretty_json(journal));
  return write_staged_durable(file, text + "\n", 0600);
}

Result<SwapJournal> read_swap_journal(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (!text.ok()) return std::move(text).error().context(fmt::format("failed to read {}", path_text(file)));
  auto journal = json::from_json<SwapJournal>(*text);
  if (!journal.ok()) return std::move(journal).error().context(fmt::format("failed to parse {}", path_text(file)));
  bool sound = plain_name(journal->destination) && staged_snapshot_path(journal->snapshot);
  for (const auto& entry : journal->entries) sound = sound && plain_name(entry.name);
  if (!sound) return Error(fmt::format("{} names a path outside the destination's folders", path_text(file)));
  return journal;
}

Status move_swap_entries(const std::vector<SwapEntry>& entries, const SwapPlaces& places, const RenameFn& rename,
                         std::vector<SwapMove>& done) {
  for (const auto& entry : entries) {
    const fs::path in_place = places.destination / entry.name;
    const fs::path staged = places.snapshot / entry.name;
    const fs::path aside = places.previous / entry.name;
    const auto there = inode_at(in_place);
    if (entry.new_inode && there == entry.new_inode) continue;
    if (entry.new_inode && inode_at(staged) != entry.new_inode)
      return Error::cli(CliErrorKind::Conflict,
                        fmt::format("the pulled `{}` is gone from `{}`", entry.name, path_text(places.snapshot)));
    if (there) {
      if (inode_at(aside))
        return Error::cli(CliErrorKind::Conflict, fmt::format("`{}` and `{}` both exist", path_text(in_place),
                                                              path_text(aside)));
      VM_CHECK(move(rename, in_place, aside, done));
      fault_point("pull:entry-aside");
    }
    if (entry.new_inode) {
      VM_CHECK(move(rename, staged, in_place, done));
      fault_point("pull:entry-in");
    }
  }
  return {};
}

int undo_swap_moves(const std::vector<SwapMove>& done, const RenameFn& rename) {
  for (auto it = done.rbegin(); it != done.rend(); ++it)
    if (int e = rename(it->to, it->from); e != 0) return e;
  return 0;
}

std::vector<std::string> changed_swap_entries(const std::vector<SwapEntry>& entries, const SwapPlaces& places) {
  std::vector<std::string> changed;
  for (const auto& entry : entries) {
    const auto aside = inode_at(places.previous / entry.name);
    if (!aside) continue;
    // An entry that cannot be read is kept, as one that changed.
    bool same = aside == entry.old_inode;
    if (same) {
      auto state = state_hash(places.previous, entry.name);
      same = state.ok() && *state == entry.old_state;
    }
    if (!same) changed.push_back(entry.name);
  }
  return changed;
}

bool swap_untouched(const std::vector<SwapEntry>& entries, const SwapPlaces& places) {
  for (const auto& entry : entries) {
    const auto there = inode_at(places.destination / entry.name);
    if (inode_at(places.previous / entry.name)) return false;
    if (entry.old_inode && there != entry.old_inode) return false;
    if (entry.new_inode && there == entry.new_inode) return false;
  }
  return true;
}

}  // namespace velmora
