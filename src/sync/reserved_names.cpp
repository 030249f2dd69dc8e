#include "sync/reserved_names.h"

#include "sync/page_dir.h"

namespace velmora {

bool is_reserved_sync_name(std::string_view name) {
  return name == kIndexFileName || name == kSidecarFileName || name.starts_with(".velmora-");
}

}  // namespace velmora
