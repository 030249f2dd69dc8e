// The one form a sync path takes inside the engine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// `path` made absolute against the working directory and lexically normal
// ("." and ".." resolved, no trailing separator). Every spelling of one tree
// ("docs", "./docs/", "../p/docs", an absolute path) gives the same form, so
// the document index and every link lookup agree on their keys. A working
// directory that cannot be read leaves the path relative, still normalised.
std::filesystem::path normalize_sync_root(const std::filesystem::path& path);

// `dir` (in the normal form) spelt as the user gave the sync path `given`,
// whose normal form is `scope`: `given` joined with the rest, so a relative
// path stays relative.
std::filesystem::path as_given(const std::filesystem::path& dir, const std::filesystem::path& scope,
                               const std::filesystem::path& given);
// The same as text, read from the texts where `dir` is `scope` followed by
// plain names (as every directory the tree scan finds is).
std::string dir_as_given(std::string_view dir, std::string_view scope, std::string_view given);

// The path a command was given (a sync path), which its messages spell
// every path below it with: set once a run, before the tree is read.
void name_paths_as_given(const std::filesystem::path& given);
// `path` (in the normal form) as the user spelt the path named by
// `name_paths_as_given`; as it is when it does not lie below that path or
// none was named.
std::filesystem::path spelt_as_given(const std::filesystem::path& path);

}  // namespace velmora
