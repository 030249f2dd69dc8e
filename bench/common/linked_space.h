// A space whose pages are the size of real ones (about 5 KB of Markdown once
// pulled) and link to each other in every form pull rewrites: by title in
// their own space, by title and space key, by content ID, and by address.
#pragma once

#include "space_run.h"

#include <string>
#include <vector>

namespace velmora::bench {

// The body of page `i`; `ids` are the pages created before it.
inline std::string linked_body(std::size_t i, const std::vector<std::string>& ids) {
  std::string body = realistic_body(i, ids);
  for (int s = 0; s < 4; ++s) {
    body += "<h2>Part " + std::to_string(s) + "</h2>";
    for (int p = 0; p < 4; ++p)
      body += "<p>The " + std::to_string(s) + "." + std::to_string(p) +
              " notes cover the <strong>rollout</strong>, the <em>rollback</em> path and the checks each team "
              "runs before a release reaches every region; they are read before each change.</p>";
    body += "<ol><li>prepare the change</li><li>run <code>make check</code></li><li>ship it</li></ol>";
    if (ids.empty()) continue;
    const std::size_t a = (i * 31 + static_cast<std::size_t>(s)) % ids.size();
    const std::size_t b = (i * 17 + 3 * static_cast<std::size_t>(s) + 1) % ids.size();
    const std::size_t c = (i * 11 + static_cast<std::size_t>(s) + 2) % ids.size();
    body += "<p>Related: <ac:link><ri:page ri:content-title=\"Page " + std::to_string(a) +
            "\" /></ac:link>, <ac:link><ri:page ri:content-title=\"Page " + std::to_string(b) +
            "\" ri:space-key=\"DEV\" /><ac:plain-text-link-body><![CDATA[the design]]>"
            "</ac:plain-text-link-body></ac:link> and <ac:link><ri:page ri:content-id=\"" + ids[c] +
            "\" /></ac:link>.</p>";
  }
  body += "<table><tbody><tr><th>Service</th><th>Owner</th><th>Status</th></tr>";
  for (int r = 0; r < 6; ++r)
    body += "<tr><td>service-" + std::to_string(r) + "</td><td>team-" + std::to_string((i + r) % 17) +
            "</td><td>running</td></tr>";
  body += "</tbody></table>";
  return body;
}

// Space DEV with `pages` such pages, each below an earlier one (five children
// a page); returns their IDs in creation order.
inline std::vector<std::string> fill_linked_space(velmora::testing::FakeConfluence& site, std::size_t pages) {
  return fill_space_with(site, pages, [](std::size_t i, const std::vector<std::string>& ids) {
    return linked_body(i, ids);
  });
}

}  // namespace velmora::bench
