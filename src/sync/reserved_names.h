// The file names a sync tree keeps for itself.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

// True for "index.md", ".velmora.json", every ".velmora-" name, and ".git",
// ".gitignore" and ".gitattributes" in any case, which git reads in every
// folder (a ".git" file points it at another repository): a remote
// attachment called so is never written into a page directory, and a local
// file called so in an attachments folder is never an attachment.
bool is_reserved_sync_name(std::string_view name);

// True for a remote attachment name pull never writes into a page
// directory: a reserved sync name, or one longer than a file name may be.
// Pull skips such an attachment with a warning, and plan and apply never
// take it for one removed locally or added remotely.
bool is_skipped_attachment_name(std::string_view name);

// A local file in an attachments folder named like a sync file is never
// uploaded; plan and apply say so once a run for each such path on standard
// error, as pull does for a remote one, unless the warnings are muted (the
// terminal interface owns the screen).
void warn_reserved_local_attachment(const std::filesystem::path& path);
void mute_reserved_attachment_warnings();

}  // namespace velmora
