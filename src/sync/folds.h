// List conversions of the sync engine that stop at the first failure: reading page directories and mapping staged paths.
#pragma once

#include <filesystem>
#include <vector>

#include "records/error.h"
#include "sync/page_dir.h"
#include "sync/tree.h"

namespace velmora {

// Reads each entry's page directory in list order; the first failure is
// returned unchanged.
Result<std::vector<LocalDocument>> read_page_dirs(std::vector<SyncTreeEntry> entries);

// Maps each path staged inside `snapshot` to the same relative place under
// `destination`. A path outside the snapshot (compared component by
// component) fails with "staged path {} escaped snapshot {}".
Result<std::vector<std::filesystem::path>> check_staged_paths(std::vector<std::filesystem::path> staged,
                                                              const std::filesystem::path& snapshot,
                                                              const std::filesystem::path& destination);

}  // namespace velmora
