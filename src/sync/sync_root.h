// The one form a sync path takes inside the engine.
#pragma once

#include <filesystem>

namespace velmora {

// `path` made absolute against the working directory and lexically normal
// ("." and ".." resolved, no trailing separator). Every spelling of one tree
// ("docs", "./docs/", "../p/docs", an absolute path) gives the same form, so
// the document index and every link lookup agree on their keys. A working
// directory that cannot be read leaves the path relative, still normalised.
std::filesystem::path normalize_sync_root(const std::filesystem::path& path);

}  // namespace velmora
