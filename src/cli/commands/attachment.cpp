#include "cli/commands/attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "output/prompt.h"
#include "output/stream.h"
#include "cli/commands/content_io.h"
#include "cli/open_provider.h"
#include "output/errors.h"
#include "output/print.h"
#include "records/error_kinds.h"
#include "records/utf8.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

Error io_error(const std::error_code& ec) { return Error(IoFailure{ec.value(), ec.message()}); }

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

Status download(const Provider& provider, const CommandContext& ctx, const AttachmentCommand::Download& args) {
  struct stat st {};
  if (::stat(args.output.c_str(), &st) == 0 && !args.force)
    exit_with_error("conflict", fmt::format("output file `{}` already exists", args.output.string()),
                    std::string_view("pass --force to replace it"));
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  VM_TRY(bytes, provider.download_attachment(page_id, args.attachment_id));
  const fs::path parent = args.output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return io_error(ec);
  }
  VM_CHECK(write_file_replacing(args.output, bytes));
  return emit_output(ctx.format,
                     nlohmann::json{{"downloaded", true}, {"path", replace_invalid_utf8(args.output.string())}},
                     fmt::format("Downloaded to {}", args.output.string()));
}

Status upload(const Provider& provider, const CommandContext& ctx, const AttachmentCommand::Upload& args) {
  for (const auto& file : args.files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      return Error::io(errno).context(fmt::format("cannot read upload file `{}`", file.string()));
    if (!S_ISREG(st.st_mode))
      return cli_error(CliErrorKind::InvalidInput, fmt::format("upload path `{}` is not a regular file", file.string()));
  }
  if (args.replace)
    VM_CHECK(confirm_destructive(ctx.yes, "Replace same-named remote attachments requested by --replace?"));
  VM_TRY(page_id, provider.resolve_page_ref(args.reference));
  std::vector<AttachmentRecord> completed;
  const std::size_t requested = args.files.size();
  for (const auto& file : args.files) {
    const std::optional<std::string_view> comment =
        args.comment ? std::optional<std::string_view>(*args.comment) : std::nullopt;
    auto uploaded = provider.upload_attachment(page_id, file.string(), comment, args.replace, args.minor_edit);
    if (uploaded.ok()) {
      note_completed_write(fmt::format("uploaded attachment {} to page {}", uploaded->id, page_id));
      completed.push_back(std::move(uploaded).value());
      continue;
    }
    const Error& failure = uploaded.error();
    const ErrorClass cls = classify_error_chain(failure);
    CliError error(cls.kind, fmt::format("attachment upload failed for `{}` after {}/{} completed: {}", file.string(),
                                         completed.size(), requested, failure.display()));
    error.hint = cls.hint;
    nlohmann::json items = nlohmann::json::array();
    for (const auto& r : completed) items.push_back(r.title);
    error.details = nlohmann::json{{"operation", "attachment_upload"},
                                   {"failed_path", replace_invalid_utf8(file.string())},
                                   {"completed_count", completed.size()},
                                   {"requested_count", requested},
                                   {"completed_items", std::move(items)}};
    return Error(std::move(error));
  }
  return print_attachments(completed, ctx.format);
}

}  // namespace

Status write_file_replacing(const fs::path& path, std::string_view bytes) {
  fs::path target = path;
  std::error_code ec;
  // Writing through a link keeps the link, as truncating the file would.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = new_file_mode();
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (dir / ".velmora-write-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error::io(errno);
  auto fail = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error::io(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error::io(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error::io(err);
  }
  return {};
}

Status print_attachments(const std::vector<AttachmentRecord>& attachments, OutputFormat format) {
  if (use_json_output(format)) return print_json(attachments);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(attachments.size());
  for (const auto& a : attachments)
    rows.push_back({a.id, a.title, a.media_type.value_or(""), a.file_size ? std::to_string(*a.file_size) : "",
                    a.download_url.value_or("")});
  print_table({"id", "title", "media_type", "size", "download_url"}, rows);
  return {};
}

Status print_attachment_list(const std::vector<AttachmentRecord>& attachments, OutputFormat format,
                             std::uint64_t total, std::uint64_t limit, std::uint64_t offset,
                             const std::optional<std::string>& fields) {
  if (!use_json_output(format)) return print_attachments(attachments, format);
  return print_list_envelope(select_fields(record_values(attachments), fields), total, limit, offset);
}

Status run_attachment_command(const CommandContext& ctx, const AttachmentCommand& command) {
  VM_TRY(provider, open_provider(ctx.profile));
  const Provider& p = *provider;
  if (const auto* list = std::get_if<AttachmentCommand::List>(&command.value)) {
    VM_TRY(page_id, p.resolve_page_ref(list->reference));
    VM_TRY(all, p.list_attachments(page_id));
    const std::uint64_t total = all.size();
    auto kept = page_slice(std::move(all), list->offset, list->limit);
    return print_attachment_list(kept, ctx.format, total, list->limit, list->offset, list->fields);
  }
  if (const auto* d = std::get_if<AttachmentCommand::Download>(&command.value)) return download(p, ctx, *d);
  if (const auto* u = std::get_if<AttachmentCommand::Upload>(&command.value)) return upload(p, ctx, *u);
  const auto& del = std::get<AttachmentCommand::Delete>(command.value);
  VM_TRY(page_id, p.resolve_page_ref(del.reference));
  VM_CHECK(confirm_destructive(ctx.yes, fmt::format("Delete attachment {}?", del.attachment_id)));
  VM_CHECK(p.delete_attachment(page_id, del.attachment_id));
  note_completed_write(fmt::format("deleted attachment {} of page {}", del.attachment_id, page_id));
  return emit_output(ctx.format, nlohmann::json{{"attachment_id", del.attachment_id}, {"deleted", true}},
                     "Deleted attachment");
}

}  // namespace velmora
