// Where each pulled page and blog post gets its page directory inside the snapshot.
#pragma once

#include "records/output_records.h"

#include <filesystem>
#include <map>
#include <string>

namespace velmora {

// Content ID to the text of its page directory. Kept as text, not as a
// path: a deep path holds a list of its components beside its text, and a
// large pull holds one directory for every page while its bodies wait.
using PullLayout = std::map<std::string, std::string>;

// Pages nest under their parent page's directory, pages whose parent was not
// pulled (or whose parents form a loop) start at the root, blog posts go to
// "blog-posts". Names are `page_dir_name(title, id)`, so every path stays
// inside `snapshot_root`. Every content of the input appears exactly once.
PullLayout plan_pull_layout(
    const std::filesystem::path& snapshot_root,
    const std::map<std::string, ContentRecord>& contents);

}  // namespace velmora
