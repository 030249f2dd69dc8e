// One page directory on disk: index.md framing, the sidecar file, atomic staged writes, directory names and small shared helpers.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/frontmatter.h"
#include "records/sidecar.h"
#include "sync/tree_path.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace velmora {

// One page directory in memory, owned by whoever loaded it.
struct LocalDocument {
  Sidecar sidecar;                    // empty when ".velmora.json" is absent
  TreePath dir;                       // exactly as passed to read_page_dir
  std::filesystem::path index_path;   // dir / "index.md"
  std::filesystem::path sidecar_path; // dir / ".velmora.json"
  Frontmatter frontmatter;
  std::string body;                   // Markdown, leading white space removed
  // `dir` as the user spelt the sync path given (`as_given`); empty: `dir`.
  TreePath shown_dir;
  // Set by a caller that let `body` go, once it found it as last pulled
  // (its hash the sidecar's `last_pulled_hash`): it reads as unedited.
  bool body_released = false;
  // Set by a caller that let go, of a body found as last pulled, what only
  // the page's own write reads: the sidecar's `last_pulled_body_markdown`
  // and the paths of both files. They are read again with the files before
  // anything is written. It reads as unedited, as `body_released` does.
  bool write_state_released = false;

  bool operator==(const LocalDocument&) const = default;
};

inline constexpr std::string_view kIndexFileName = "index.md";
inline constexpr std::string_view kSidecarFileName = ".velmora.json";
inline constexpr std::string_view kAttachmentsDirName = "attachments";
inline constexpr std::string_view kStagedWritePrefix = ".velmora-write-";

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The whole content of a file (no UTF-8 check); I/O failures as IoFailure.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The same relative to the directory open as `dirfd` (AT_FDCWD: the working
// directory).
Result<std::string> read_file_at(const char* path, int dirfd = AT_FDCWD);
// The same into `out`, which keeps its capacity for the next file.
Status read_file_into(const char* path, int dirfd, std::string& out);

// The path of `name` in `dir`, as a path joins them, as text.
std::string joined_path(std::string_view dir, std::string_view name);

// How a text file was saved: with a UTF-8 byte-order mark first, and with
// CRLF line breaks (most of its line breaks are CRLF), as editors on
// Windows and git's core.autocrlf save them.
struct TextFileForm {
  bool byte_order_mark = false;
  bool crlf = false;
  bool operator==(const TextFileForm&) const = default;
};

// Makes a file's bytes the text they hold: a byte-order mark at the start
// is dropped and each CRLF becomes LF; a CR alone is content and stays.
// Returns the form the file was saved in.
TextFileForm read_as_text(std::string& bytes);

// The form of a file's bytes, as `read_as_text` would find it.
TextFileForm text_file_form(std::string_view bytes);

// `text` (LF line breaks) spelt in `form`: LF as CRLF, the mark first.
std::string in_text_form(std::string_view text, TextFileForm form);

// Lines of "index.md" before its body: the front matter and the blank line.
std::size_t body_line_offset(const LocalDocument& document);

// The page directory and its "index.md" as results and messages name
// them: as the user spelt the sync path.
TreePath shown_dir(const LocalDocument& document);
std::filesystem::path shown_index_path(const LocalDocument& document);

// Names the document's index.md and sidecar in its `dir`.
void name_page_files(LocalDocument& document);

// A path as text for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Replaces the target atomically: a temporary ".velmora-write-XXXXXX" file
// (mode 0600) in the target's directory, then one rename over the target.
// A failure leaves the target untouched and no temporary file behind.
Status write_staged(const std::filesystem::path& target, std::string_view bytes);

// Creates `path`, which must not exist yet, holding `bytes`: for a
// directory nothing else reads until it is complete (a pull's staging),
// where a replacement need not be atomic.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// As `write_staged`, with the given mode, and durable: the temporary file is
// flushed before the rename and the directory after it, so a crash leaves
// the old file or the whole new one.
Status write_staged_durable(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
// The same, with the bytes `produce` hands its sink in order: a large file
// is written without being held whole. A failure of `produce` fails the
// write as a failure to write does.
using PieceSink = std::function<void(std::string_view)>;
Status write_staged_durable_in_pieces(const std::filesystem::path& target, mode_t mode,
                                      const std::function<Status(const PieceSink&)>& produce);

// A SHA-256 digest of bytes handed to it in pieces, as sha256_hex gives it
// of them whole.
class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;
  void update(std::string_view bytes);
  std::string hex();

 private:
  evp_md_ctx_st* context_;
};

// fsync of a file or (with `directory`) a directory, not following a link;
// 0 or the errno of the failure.
int fsync_path(const std::filesystem::path& path, bool directory);

// Creates the parent directory of `path` and its missing ancestors; a path
// without a parent is left alone.
Status ensure_parent_dir(const std::filesystem::path& path);

// The exact text of an "index.md": "---\n" + YAML + "---\n\n" + trimmed body,
// then one line break when the body is not empty.
Result<std::string> render_index_md(const Frontmatter& frontmatter, std::string_view body);

// What a file held when it was read, to tell later whether it still holds
// exactly that: its size and a 64-bit hash of its bytes. Within one run
// only; reading every file of a large tree, it costs a fraction of a
// cryptographic digest.
struct FileFingerprint {
  std::size_t size = 0;
  std::size_t hash = 0;
  bool operator==(const FileFingerprint&) const = default;
};

FileFingerprint file_fingerprint(std::string_view bytes);

// What a page directory's files held when they were read; none for a
// sidecar that was not there.
struct PageFileDigests {
  FileFingerprint index;
  std::optional<FileFingerprint> sidecar;
};

// Reads "index.md" (front matter and body) and ".velmora.json" of one page
// directory; with `digests`, records what the files held.
Result<LocalDocument> read_page_dir(const std::filesystem::path& dir, PageFileDigests* digests = nullptr);
// The same, the document's `index_path` and `sidecar_path` left empty, for a
// caller that names them (`name_page_files`) only where it keeps them.
// With `dirfd`, the directory is open as that descriptor, and its files
// are opened through it.
Result<LocalDocument> read_page_dir_files(TreePath dir, PageFileDigests* digests = nullptr, int dirfd = -1);

// Writes the document's "index.md" and ".velmora.json" (in that order, each
// atomically) to its own `index_path` and `sidecar_path`; attachments are
// not touched.
Status write_page_dir(const LocalDocument& document);

// The same files, each created (mode 0600) in the document's `dir`, which
// exists and holds neither yet: a pull's snapshot, swapped in whole once
// written.
Status write_new_page_dir(const LocalDocument& document);

// The slug of the text (ASCII lower-case letters, digits and single "-"),
// or "untitled" when it is empty.
std::string slug_or_untitled(std::string_view text);

// "{title slug}" or, with a second text (the content ID), "{title slug}--{id slug}".
std::string page_dir_name(std::string_view title, const std::optional<std::string>& second = std::nullopt);

// The parent content ID of the page directory `dir`: the content ID in the
// sidecar of the directory that holds it, else the document's remembered
// `remote_parent_id`. A parent sidecar that exists but cannot be read or
// parsed is an error.
Result<std::optional<std::string>> parent_content_id(const std::filesystem::path& dir,
                                                     const LocalDocument& document);

}  // namespace velmora
