#include "cli/commands/content_io.h"
#include "records/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "output/print.h"
#include "records/error_kinds.h"

#include "markdown/push/to_storage.h"
#include "sync/local_changes.h"
#include "sync/markup_lines.h"
#include "sync/page_dir.h"

namespace velmora {

namespace {

Error invalid_utf8_error() { return Error(IoFailure{EINVAL, "stream did not contain valid UTF-8"}); }

// Reads a whole descriptor; the caller owns it.
Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io(errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(out)) return invalid_utf8_error();
  return out;
}

Result<std::string> read_file_text(const Path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::io(errno);
  auto text = read_all(fd);
  ::close(fd);
  return text;
}

// "-" alone, or "-" followed only by a separator, names standard input.
bool names_stdin(const Path& path) {
  std::vector<Path> parts;
  for (const auto& part : path) parts.push_back(part);
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts.size() == 1 && parts.front() == "-";
}

Result<std::string> to_storage(std::string text, const BodyInput& input) {
  if (input.format == BodyFormat::Storage) return text;
  auto storage = markdown_to_storage(text, input.allow_lossy);
  // The document is the file given ("-" for standard input), or the text
  // of --body.
  const std::string document = input.body_file ? path_text(*input.body_file) : std::string("--body");
  if (storage.ok()) {
    // Refused as a sync tree refuses it, before the server would.
    if (auto malformed = malformed_body_error(document, text, *storage)) return std::move(*malformed);
    return storage;
  }
  std::optional<std::size_t> line;
  if (is_escaped_storage_error(storage.error())) line = first_storage_tag_line(text);
  return document_conversion_error(document, 0, storage.error(), line);
}

std::string_view kind_cell(ContentKind kind) { return kind == ContentKind::BlogPost ? "blogpost" : "page"; }

}  // namespace

Result<std::string> read_body_input(const BodyInput& input) {
  std::string text;
  if (input.body) {
    text = *input.body;
  } else if (!input.body_file) {
    return cli_error_with_hint(CliErrorKind::InvalidInput, "missing body content",
                               "pass --body TEXT or --body-file PATH");
  } else if (names_stdin(*input.body_file)) {
    VM_TRY(read, read_all(STDIN_FILENO));
    text = std::move(read);
  } else {
    VM_TRY(read, with_read_context(read_file_text(*input.body_file), *input.body_file));
    text = std::move(read);
  }
  // A file saved with CRLF or a byte-order mark holds the text it would
  // hold saved with LF, as a page's index.md does.
  if (!input.body) (void)read_as_text(text);
  return to_storage(std::move(text), input);
}

Status print_contents(const std::vector<ContentRecord>& records, OutputFormat format, bool show_body) {
  if (use_json_output(format)) return print_json(records);
  std::vector<std::string> headers{"id", "kind", "space", "title", "status", "version", "parent"};
  if (show_body) headers.emplace_back("body");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  for (const auto& r : records) {
    std::vector<std::string> row{r.id,
                                 std::string(kind_cell(r.kind)),
                                 r.space_key.value_or(r.space_id.value_or("")),
                                 r.title,
                                 r.status,
                                 r.version ? std::to_string(*r.version) : std::string(),
                                 r.parent_id.value_or("")};
    if (show_body) row.push_back(r.body_storage.value_or(""));
    rows.push_back(std::move(row));
  }
  print_table(headers, rows);
  return {};
}

Status print_content_list(const std::vector<ContentRecord>& records, OutputFormat format, bool show_body,
                          std::uint64_t total, std::uint64_t limit, std::uint64_t offset,
                          const std::optional<std::string>& fields) {
  if (!use_json_output(format)) return print_contents(records, format, show_body);
  return print_list_envelope(select_fields(record_values(records), fields), total, limit, offset);
}

std::vector<std::string> merge_labels(std::vector<std::string> current, std::vector<std::string> added) {
  for (auto& label : added)
    if (std::find(current.begin(), current.end(), label) == current.end()) current.push_back(std::move(label));
  return current;
}

nlohmann::json json_or_string(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (parsed.ok()) return std::move(parsed).value();
  return nlohmann::json(std::string(text));
}

Result<PropertyMap> parse_property_arg(const std::vector<std::string>& texts) {
  PropertyMap out;
  for (const auto& text : texts) {
    const auto eq = text.find('=');
    if (eq == std::string::npos)
      return cli_error(CliErrorKind::InvalidInput, fmt::format("invalid property `{}`; expected key=value", text));
    out.insert_or_assign(text.substr(0, eq), json_or_string(std::string_view(text).substr(eq + 1)));
  }
  return out;
}

PropertyMap merge_properties(PropertyMap base, PropertyMap overlay) {
  for (auto& [key, value] : overlay) base.insert_or_assign(key, std::move(value));
  return base;
}

}  // namespace velmora
