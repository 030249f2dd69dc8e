// A space of linked pages (`linked_body`) on the fake server.
#pragma once

#include "page_bodies.h"
#include "space_run.h"

#include <string>
#include <vector>

namespace velmora::bench {

// Space DEV with `pages` linked pages, each below an earlier one (five children
// a page); returns their IDs in creation order.
inline std::vector<std::string> fill_linked_space(velmora::testing::FakeConfluence& site, std::size_t pages) {
  return fill_space_with(site, pages, [](std::size_t i, const std::vector<std::string>& ids) {
    return linked_body(i, ids);
  });
}

}  // namespace velmora::bench
