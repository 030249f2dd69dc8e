#include "sync/reserved_names.h"

#include "sync/file_names.h"
#include "sync/page_dir.h"

namespace velmora {

bool is_reserved_sync_name(std::string_view name) {
  return name == kIndexFileName || name == kSidecarFileName || name.starts_with(".velmora-");
}

bool is_skipped_attachment_name(std::string_view name) {
  return is_reserved_sync_name(name) || !fits_file_name_limit(name);
}

}  // namespace velmora
