#include "sync/page_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "markdown/text_util.h"
#include "records/utf8.h"
#include "sync/failures.h"
#include "sync/sync_root.h"
#include "sync/transliteration.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDelimiter = "---\n";

Error io_error(const std::error_code& ec) { return Error::io(ec.value() != 0 ? ec.value() : EIO); }

std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(kAlphabet[pick(engine)]);
  return out;
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec);
  return ok_status();
}

// --- Slugs --------------------------------------------------------------

// A letter, mark or digit: a word of another script goes on.
bool in_word(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0; }

// The code point outside ASCII at `pos` and its length; a byte that starts
// no well-formed sequence is a negative code point of length 1.
std::pair<UChar32, std::size_t> code_point_at(std::string_view s, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data() + pos);
  const auto window = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, 4));
  int32_t length = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, length, window, c);
  if (c < 0) return {c, 1};
  return {c, static_cast<std::size_t>(length)};
}

}  // namespace

FileFingerprint file_fingerprint(std::string_view bytes) {
  return FileFingerprint{bytes.size(), std::hash<std::string_view>{}(bytes)};
}

namespace {

// Fetched once: a digest named by EVP_sha256() is looked up in the provider
// store again on every call, which costs more than hashing a page.
const EVP_MD* sha256_md() {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return sha256 != nullptr ? sha256 : EVP_sha256();
}

std::string hex_digest(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr);
  return hex_digest(digest.data(), length);
}

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, sha256_md(), nullptr); }

Sha256Digest::~Sha256Digest() { EVP_MD_CTX_free(context_); }

void Sha256Digest::update(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }

std::string Sha256Digest::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  return hex_digest(digest.data(), length);
}

Result<std::string> read_file_bytes(const fs::path& path) { return read_file_at(path.c_str()); }

Result<std::string> read_file_at(const char* path, int dirfd) {
  std::string out;
  VM_CHECK(read_file_into(path, dirfd, out));
  return out;
}

Status read_file_into(const char* path, int dirfd, std::string& out) {
  int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io(errno);
  // Read straight into the text, sized as the file is: a tree's thousands
  // of small files cost one read each, with no buffer to clear or copy.
  struct stat st {};
  const std::size_t expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  out.resize(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return Error::io(saved);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A read that asked for more and stopped at the size the file has was
    // at its end: no further read is needed to be told so.
    if (filled == expected && expected != 0) break;
  }
  ::close(fd);
  out.resize(filled);
  return {};
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

TextFileForm text_file_form(std::string_view bytes) {
  TextFileForm form;
  form.byte_order_mark = bytes.starts_with(kByteOrderMark);
  if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) return form;
  // A file of mixed line breaks is written back as most of them were.
  std::size_t breaks = 0, crlf = 0;
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    ++breaks;
    if (at > 0 && bytes[at - 1] == '\r') ++crlf;
  }
  form.crlf = crlf * 2 > breaks;
  return form;
}

TextFileForm read_as_text(std::string& bytes) {
  const TextFileForm form = text_file_form(bytes);
  if (form.byte_order_mark) bytes.erase(0, kByteOrderMark.size());
  const void* first_cr = std::memchr(bytes.data(), '\r', bytes.size());
  if (first_cr == nullptr) return form;
  // In place: a CR is dropped only where a LF follows it. A CR alone is
  // left to the Markdown reader, as it was before any file was read so.
  std::size_t out = static_cast<std::size_t>(static_cast<const char*>(first_cr) - bytes.data());
  for (std::size_t in = out; in < bytes.size(); ++in) {
    if (bytes[in] == '\r' && in + 1 < bytes.size() && bytes[in + 1] == '\n') continue;
    bytes[out++] = bytes[in];
  }
  bytes.resize(out);
  return form;
}

std::string in_text_form(std::string_view text, TextFileForm form) {
  std::string out;
  if (form.byte_order_mark) out += kByteOrderMark;
  if (!form.crlf) {
    out += text;
    return out;
  }
  out.reserve(out.size() + text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::size_t body_line_offset(const LocalDocument& document) {
  auto bytes = read_file_bytes(document.index_path);
  if (!bytes.ok() || document.body.empty()) return 0;
  // The body as read: its lines are those of the text, not of the bytes.
  (void)read_as_text(*bytes);
  const std::size_t at = bytes->rfind(document.body.substr(0, std::min<std::size_t>(document.body.size(), 256)));
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::count(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

TreePath shown_dir(const LocalDocument& document) {
  return document.shown_dir.empty() ? document.dir : document.shown_dir;
}

fs::path shown_index_path(const LocalDocument& document) {
  if (!document.shown_dir.empty()) return document.shown_dir / kIndexFileName;
  return document.index_path.empty() ? document.dir / kIndexFileName : document.index_path;
}

std::string path_text(const fs::path& path) { return replace_invalid_utf8(path.native()); }

namespace {

// All of `bytes` to `fd`; false with errno set when a write fails.
bool write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Stages what `write` writes to the temporary file's descriptor, then
// renames it over the target.
Status stage_and_rename(const fs::path& target, const std::function<Status(int, const std::string&)>& write,
                        mode_t mode, bool durable) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return no_parent_directory_error(target);
  std::string shown = path_text(spelt_as_given(target));

  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = parent / (std::string(kStagedWritePrefix) + random_suffix());
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return Error::io(errno).context(fmt::format("failed to stage write for {}", shown));
  auto fail = [&](std::string_view what) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Error::io(saved).context(fmt::format("failed to {} {}", what, shown));
  };

  if (Status written = write(fd, shown); !written.ok()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (mode != 0600 && ::fchmod(fd, mode) != 0) return fail("set the mode of");
  if (durable && ::fsync(fd) != 0) return fail("flush");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("install");
  ::close(fd);
  if (durable) {
    if (int e = fsync_path(parent, true); e != 0)
      return Error::io(e).context(fmt::format("failed to flush {}", path_text(spelt_as_given(parent))));
  }
  return ok_status();
}

Error staged_write_error(int error, const std::string& shown) {
  return Error::io(error).context(fmt::format("failed to write staged file for {}", shown));
}

Status stage_and_rename(const fs::path& target, std::string_view bytes, mode_t mode, bool durable) {
  return stage_and_rename(
      target,
      [&](int fd, const std::string& shown) -> Status {
        if (!write_all(fd, bytes)) return staged_write_error(errno, shown);
        return ok_status();
      },
      mode, durable);
}

}  // namespace

Status write_staged_durable_in_pieces(const fs::path& target, mode_t mode,
                                      const std::function<Status(const PieceSink&)>& produce) {
  return stage_and_rename(
      target,
      [&](int fd, const std::string& shown) -> Status {
        int failed = 0;
        const Status produced = produce([&](std::string_view piece) {
          if (failed == 0 && !write_all(fd, piece)) failed = errno != 0 ? errno : EIO;
        });
        if (failed != 0) return staged_write_error(failed, shown);
        return produced;
      },
      mode, true);
}

Status write_staged(const fs::path& target, std::string_view bytes) {
  return stage_and_rename(target, bytes, 0600, false);
}

Status write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Error::io(errno);
  if (!write_all(fd, bytes)) {
    const int e = errno;
    ::close(fd);
    return Error::io(e);
  }
  if (::close(fd) != 0) return Error::io(errno);
  return ok_status();
}

Status write_staged_durable(const fs::path& target, std::string_view bytes, mode_t mode) {
  return stage_and_rename(target, bytes, mode, true);
}

int fsync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

Status ensure_parent_dir(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return ok_status();
  return create_dirs(parent).context(fmt::format("failed to create directory {}", path_text(spelt_as_given(parent))));
}

Result<std::string> render_index_md(const Frontmatter& frontmatter, std::string_view body) {
  VM_TRY(yaml, frontmatter.serialize());
  std::string text;
  text.reserve(yaml.size() + body.size() + 16);
  text += kDelimiter;
  text += yaml;
  text += kDelimiter;
  text += "\n";
  // Text files end in a line break: one appended with `>>` starts a line
  // of its own. An empty body ends in the blank line after the delimiter.
  const std::string_view trimmed = text::trim(body);
  text += trimmed;
  if (!trimmed.empty()) text += '\n';
  return text;
}

void name_page_files(LocalDocument& document) {
  // Copies of the joined paths: a joined path keeps room for components
  // to come, a copy holds what it needs, and a tree holds two for each page.
  const fs::path index_path = document.dir / kIndexFileName, sidecar_path = document.dir / kSidecarFileName;
  document.index_path = index_path;
  document.sidecar_path = sidecar_path;
}

std::string joined_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

namespace {

// Above this, the text files are read into is let go once a page is read:
// one page's large file is not held for the rest of the run.
constexpr std::size_t kKeptReadCapacity = std::size_t{1} << 20;

// The failure of the front matter `yaml` (a piece of `text`), its lines
// counted as the file's: read again after as many line breaks as come
// before it in the file.
Error front_matter_error(std::string_view text, std::string_view yaml, Error error) {
  const auto before = static_cast<std::size_t>(std::count(text.data(), yaml.data(), '\n'));
  auto again = Frontmatter::deserialize(std::string(before, '\n').append(yaml));
  return again.ok() ? std::move(error) : std::move(again).error();
}

}  // namespace

Result<LocalDocument> read_page_dir_files(TreePath page_dir, PageFileDigests* digests, int dirfd) {
  LocalDocument doc;
  doc.dir = std::move(page_dir);
  const std::string_view dir = doc.dir.native();
  // The files are opened through the directory where it is open, and named
  // (the paths made) only in a failure's message.
  const bool through_dir = dirfd >= 0;
  const std::string own_path = through_dir ? std::string() : joined_path(dir, kIndexFileName);
  const char* index_name = through_dir ? kIndexFileName.data() : own_path.c_str();
  if (!through_dir) dirfd = AT_FDCWD;
  const auto failed = [dir](std::string_view doing, std::string_view file, Error cause) {
    return std::move(cause).context(
        fmt::format("failed to {} {}", doing, path_text(spelt_as_given(fs::path(joined_path(dir, file))))));
  };
  // Both files are read in turn into one text a thread keeps: what is kept
  // of them is copied out, so a tree's thousands of files are not each a
  // block of their size to take and give back.
  thread_local std::string raw;
  struct Shrink {
    ~Shrink() {
      if (raw.capacity() > kKeptReadCapacity) std::string().swap(raw);
    }
  } shrink;

  if (auto read = read_file_into(index_name, dirfd, raw); !read.ok())
    return failed("read", kIndexFileName, std::move(read).error());
  if (!is_valid_utf8(raw)) return failed("read", kIndexFileName, Error("stream did not contain valid UTF-8"));
  if (digests) *digests = PageFileDigests{file_fingerprint(raw), std::nullopt};
  // Saved by an editor on Windows (or checked out with core.autocrlf), with
  // CRLF or a byte-order mark, the file holds the same page as one saved
  // with LF: the same front matter, the same body, the same digests.
  (void)read_as_text(raw);
  // In a tree of many pages the user needs to know which index.md is broken.
  // A file that does not read is its writer's input to fix.
  auto unparsable = [&](Error cause) { return failed("parse", kIndexFileName, std::move(cause)); };
  std::string_view text = text::trim_start(raw);
  if (!text.starts_with(kDelimiter))
    return unparsable(Error::cli(CliErrorKind::InvalidInput, "missing YAML frontmatter",
                                 "begin the file with a front matter between two `---` lines, holding at least "
                                 "`title:` and `type: page`"));
  text.remove_prefix(kDelimiter.size());
  std::size_t end = text.find(kDelimiter);
  if (end == std::string_view::npos)
    return unparsable(Error::cli(CliErrorKind::InvalidInput, "missing markdown body",
                                 "end the front matter with a line `---`, the body after it"));
  std::string_view yaml = text.substr(0, end);
  std::string_view rest = text.substr(end + kDelimiter.size());

  auto frontmatter = Frontmatter::deserialize(yaml);
  if (!frontmatter.ok()) return unparsable(front_matter_error(raw, yaml, std::move(frontmatter).error()));
  doc.frontmatter = std::move(*frontmatter);
  // The file's own final line break is not the body's: a body reads the
  // same from a file that ends in one and from one that does not.
  std::string_view body = text::trim_start(rest);
  if (body.ends_with('\n')) body.remove_suffix(1);
  doc.body = std::string(body);

  // Any failure to read the sidecar's metadata (absent, dangling link,
  // denied) means "never pulled": the empty sidecar. It is asked for only
  // where the file does not open.
  const std::string own_sidecar = through_dir ? std::string() : joined_path(dir, kSidecarFileName);
  const char* sidecar_name = through_dir ? kSidecarFileName.data() : own_sidecar.c_str();
  auto sidecar_read = read_file_into(sidecar_name, dirfd, raw);
  struct stat st {};
  if (sidecar_read.ok() || ::fstatat(dirfd, sidecar_name, &st, 0) == 0) {
    if (!sidecar_read.ok()) return failed("read", kSidecarFileName, std::move(sidecar_read).error());
    if (!is_valid_utf8(raw)) return failed("read", kSidecarFileName, Error("stream did not contain valid UTF-8"));
    if (digests) digests->sidecar = file_fingerprint(raw);
    auto sidecar = read_sidecar(raw);
    if (!sidecar.ok()) return failed("parse", kSidecarFileName, std::move(sidecar).error());
    doc.sidecar = std::move(*sidecar);
  }
  return doc;
}

Result<LocalDocument> read_page_dir(const fs::path& dir, PageFileDigests* digests) {
  VM_TRY(doc, read_page_dir_files(TreePath(dir), digests));
  name_page_files(doc);
  return doc;
}

Status write_page_dir(const LocalDocument& document) {
  // Both files are named in the directory itself (`name_page_files`): the
  // directory made is their parent, and nothing more is looked up for them.
  const std::string_view dir = document.dir.native();
  const auto in_dir = [dir](const fs::path& file, std::string_view name) {
    return file.native().size() == dir.size() + 1 + name.size() && file.native().starts_with(dir) &&
           file.native()[dir.size()] == '/' && file.native().ends_with(name);
  };
  if (!in_dir(document.index_path, kIndexFileName)) VM_CHECK(ensure_parent_dir(document.index_path));
  if (!in_dir(document.sidecar_path, kSidecarFileName)) VM_CHECK(ensure_parent_dir(document.sidecar_path));
  VM_CHECK(create_dirs(document.dir)
               .context(fmt::format("failed to create directory {}", path_text(spelt_as_given(document.dir)))));
  VM_TRY(index_text, render_index_md(document.frontmatter, document.body));
  VM_CHECK(write_staged(document.index_path, index_text));
  VM_TRY(sidecar_text, write_sidecar(document.sidecar));
  return write_staged(document.sidecar_path, sidecar_text);
}

Status write_new_page_dir(const LocalDocument& document) {
  const auto written = [](const fs::path& file, Status status) {
    return std::move(status).context(fmt::format("failed to write {}", path_text(spelt_as_given(file))));
  };
  VM_TRY(index_text, render_index_md(document.frontmatter, document.body));
  VM_CHECK(written(document.index_path, write_new_file(document.index_path, index_text, 0600)));
  VM_TRY(sidecar_text, write_sidecar(document.sidecar));
  return written(document.sidecar_path, write_new_file(document.sidecar_path, sidecar_text, 0600));
}

std::string slug_or_untitled(std::string_view text) {
  std::string out;
  auto emit = [&out](std::string_view piece) {
    for (char c : piece) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out.push_back(c);
      } else if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if (!out.empty() && out.back() != '-') {
        out.push_back('-');
      }
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      emit(text.substr(pos, 1));
      ++pos;
      continue;
    }
    // A run of letters, marks and digits outside ASCII is romanised whole,
    // so each word reads in its own script; anything else separates.
    std::size_t end = pos;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
      const auto [c, length] = code_point_at(text, end);
      if (c < 0 || !in_word(c)) break;
      end += length;
    }
    if (end == pos) {
      emit("-");
      pos += code_point_at(text, pos).second;
      continue;
    }
    emit(romanised(text.substr(pos, end - pos)));
    pos = end;
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "untitled";
  return out;
}

namespace {

// File systems allow 255 bytes per name; nested page directories share a
// path limit too, so a title's part of a name stays well below that.
constexpr std::size_t kMaxTitleSlugBytes = 100;

// Slugs are ASCII, so any byte is a character boundary; a cut never leaves
// a trailing "-".
std::string capped_slug(std::string_view text) {
  std::string slug = slug_or_untitled(text);
  if (slug.size() <= kMaxTitleSlugBytes) return slug;
  slug.resize(kMaxTitleSlugBytes);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace

std::string page_dir_name(std::string_view title, const std::optional<std::string>& second) {
  if (!second) return capped_slug(title);
  return fmt::format("{}--{}", capped_slug(title), slug_or_untitled(*second));
}

Result<std::optional<std::string>> parent_content_id(const fs::path& dir, const LocalDocument& document) {
  fs::path parent = dir.parent_path();
  if (!parent.empty()) {
    fs::path sidecar_path = parent / kSidecarFileName;
    std::error_code ec;
    (void)fs::status(sidecar_path, ec);
    if (!ec) {
      VM_TRY(text, read_file_bytes(sidecar_path));
      VM_TRY(sidecar, read_sidecar(text));
      if (sidecar.content_id) return std::optional<std::string>(sidecar.content_id);
    }
  }
  return std::optional<std::string>(document.sidecar.remote_parent_id);
}

}  // namespace velmora
