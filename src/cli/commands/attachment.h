// `attachment list|download|upload|delete` and the attachment printers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/handlers.h"
#include "records/output_records.h"

namespace velmora {

Status print_attachments(const std::vector<AttachmentRecord>& attachments, OutputFormat format);
Status print_attachment_list(const std::vector<AttachmentRecord>& attachments, OutputFormat format,
                             std::uint64_t total, std::uint64_t limit, std::uint64_t offset,
                             const std::optional<std::string>& fields);

// Writes `bytes` to `path` through a temporary file in the same directory
// and one rename, so a failed write leaves an existing file as it was.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora
