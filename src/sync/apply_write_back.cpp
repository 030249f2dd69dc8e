#include "sync/apply_write_back.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "sync/fault_point.h"
#include "sync/sync_root.h"

namespace velmora {

namespace {

struct FileNow {
  std::optional<std::string> bytes;
  mode_t mode = 0;
  std::optional<std::string> digest() const {
    return bytes ? std::optional<std::string>(sha256_hex(*bytes)) : std::nullopt;
  }
};

Result<FileNow> read_if_present(const std::filesystem::path& path) {
  FileNow now;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return now;
    return Error::io(errno).context(fmt::format("failed to read {}", path_text(spelt_as_given(path))));
  }
  now.mode = st.st_mode & 07777;
  auto bytes = read_file_bytes(path);
  if (!bytes.ok())
    return std::move(bytes).error().context(fmt::format("failed to read {}", path_text(spelt_as_given(path))));
  now.bytes = std::move(*bytes);
  return now;
}

Error changed_during_apply_error(const std::filesystem::path& path) {
  return Error::cli(CliErrorKind::Conflict, fmt::format("{} changed while apply ran", path_text(path)),
                    "review the edit, then run `velmora apply ...` again");
}

}  // namespace

Result<PageFilesRead> read_page_files(const LocalDocument& document, const PageFileDigests& loaded) {
  PageFilesRead read;
  {
    VM_TRY(index, read_if_present(document.index_path));
    if (!index.bytes || file_fingerprint(*index.bytes) != loaded.index)
      return changed_during_apply_error(shown_index_path(document));
    read.index_digest = index.digest();
    read.index_form = text_file_form(*index.bytes);
    if (index.mode != 0) read.index_mode = index.mode;
  }
  {
    VM_TRY(sidecar, read_if_present(document.sidecar_path));
    const std::optional<FileFingerprint> sidecar_now =
        sidecar.bytes ? std::optional<FileFingerprint>(file_fingerprint(*sidecar.bytes)) : std::nullopt;
    if (sidecar_now != loaded.sidecar) return changed_during_apply_error(shown_dir(document) / kSidecarFileName);
    read.sidecar_digest = sidecar.digest();
    if (sidecar.mode != 0) read.sidecar_mode = sidecar.mode;
  }
  // What the file holds, as it was loaded: the document in memory may have
  // changed since (an edit merged into the page as Confluence holds it).
  VM_TRY(as_loaded, read_page_dir(spelt_as_given(document.dir)));
  read.frontmatter = std::move(as_loaded.frontmatter);
  read.body_digest = sha256_hex(as_loaded.body);
  read.body = std::move(as_loaded.body);
  read.last_pulled_body_markdown = std::move(as_loaded.sidecar.last_pulled_body_markdown);
  return read;
}

Status write_back_page_dir(const LocalDocument& document, PageFilesRead& read) {
  fault_point("apply:write-back");
  // The sidecar first: a run stopped between the two files leaves a page
  // directory that still names its remote content, never one that lost
  // what it needs to be created or found again.
  {
    VM_TRY(sidecar_now, read_if_present(document.sidecar_path));
    if (sidecar_now.digest() != read.sidecar_digest)
      return changed_during_apply_error(shown_dir(document) / kSidecarFileName);
  }
  {
    // Written as it is rendered: the text of a large page's sidecar is not
    // held beside the bodies apply still holds.
    Sha256Digest digest;
    VM_CHECK(write_staged_durable_in_pieces(document.sidecar_path, read.sidecar_mode, [&](const PieceSink& sink) {
      return write_sidecar_in_pieces(document.sidecar, [&](std::string_view piece) {
        digest.update(piece);
        sink(piece);
      });
    }));
    read.sidecar_digest = digest.hex();
  }
  fault_point("apply:between-files");
  const std::string body_digest = sha256_hex(document.body);
  if (document.frontmatter != read.frontmatter || body_digest != read.body_digest) {
    VM_TRY(now, read_if_present(document.index_path));
    if (now.digest() == read.index_digest) {
      now.bytes.reset();
      VM_TRY(rendered, render_index_md(document.frontmatter, document.body));
      // Saved with CRLF or a byte-order mark, the file stays so.
      const std::string text = read.index_digest ? in_text_form(rendered, read.index_form) : std::move(rendered);
      VM_CHECK(write_staged_durable(document.index_path, text, read.index_mode));
      read.index_digest = sha256_hex(text);
      read.frontmatter = document.frontmatter;
      read.body_digest = body_digest;
    } else {
      fmt::print(stderr, "warning: {} changed while apply ran; it was left as edited\n",
                 path_text(shown_index_path(document)));
    }
  }
  return {};
}

}  // namespace velmora
