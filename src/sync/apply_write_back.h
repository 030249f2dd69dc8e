// Apply's write-back of a page directory's own files. Apply reads each
// "index.md" and ".velmora.json" once before its first remote change and
// later writes one back only when it must change it and the file is still
// exactly what it read: an edit saved while apply runs is never replaced,
// and an untouched "index.md" keeps its comments, unknown keys and mode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "records/error.h"
#include "sync/page_dir.h"

namespace velmora {

// One page directory's files as apply read them: each file by the digest
// of its bytes (a page's files may be large, and only whether they still
// hold those bytes is asked), and what they parse to.
struct PageFilesRead {
  std::optional<std::string> index_digest;    // absent: no file
  std::optional<std::string> sidecar_digest;  // absent: no file
  TextFileForm index_form{};                  // line ends and byte-order mark of "index.md"
  mode_t index_mode = 0644;
  mode_t sidecar_mode = 0600;
  Frontmatter frontmatter;  // what the bytes parse to
  std::string body_digest;  // sha256_hex of the body
  // The body and the sidecar's Markdown as pulled, for a document that let
  // go of them; the caller takes them, and the write-back reads neither.
  std::string body;
  std::optional<std::string> last_pulled_body_markdown;
};

// Reads the files of a loaded document, unchanged since it was loaded;
// `loaded` is what they held then. A Conflict when they no longer hold
// that (edited since). Read after the preflight, which may change the
// document in memory: what is recorded is what the files hold.
Result<PageFilesRead> read_page_files(const LocalDocument& document, const PageFileDigests& loaded);

// Writes the sidecar, only over the bytes read (else a Conflict, nothing
// written); then "index.md" only when the document's front matter or body
// differ from what was read, and only over the bytes read (an edited file
// is left as it is, with a warning). Each file keeps its mode. `read`
// becomes what was written.
Status write_back_page_dir(const LocalDocument& document, PageFilesRead& read);

}  // namespace velmora
