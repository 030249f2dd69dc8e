// A space of realistic pages in the fake server, shared by the benchmarks
// that run the real binary against it.
#pragma once

#include "fake_confluence.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bench {

// A body of the size and mix of a real page: headings, paragraphs, a list,
// a table, a code macro and links to a few other pages by each form.
inline std::string realistic_body(std::size_t i, const std::vector<std::string>& ids) {
  std::string body = "<h1>Section " + std::to_string(i) + "</h1>";
  for (int p = 0; p < 6; ++p)
    body += "<p>Paragraph " + std::to_string(p) +
            " explains the service, its <strong>limits</strong> and how to <em>deploy</em> it safely "
            "across regions, with notes on monitoring, alerting and the on-call rotation.</p>";
  body += "<ul><li>first step</li><li>second step with <code>make deploy</code></li><li>third step</li></ul>";
  body += "<table><tbody><tr><th>Key</th><th>Value</th></tr><tr><td>owner</td><td>team-" +
          std::to_string(i % 17) + "</td></tr></tbody></table>";
  body += "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">bash</ac:parameter>"
          "<ac:plain-text-body><![CDATA[echo step " + std::to_string(i) + "]]></ac:plain-text-body>"
          "</ac:structured-macro>";
  if (!ids.empty()) {
    const std::string& a = ids[(i * 7) % ids.size()];
    const std::string& b = ids[(i * 13 + 1) % ids.size()];
    body += "<p>See <a href=\"/pages/viewpage.action?pageId=" + a + "\">the runbook</a> and <a href=\"/display/DEV/x/pages/" + b +
            "\">the design</a>.</p>";
  }
  return body;
}

// Space "DEV" with `pages` pages, five children to a parent; returns their
// ids in the order they were added.
inline std::vector<std::string> fill_space(velmora::testing::FakeConfluence& site, std::size_t pages) {
  site.add_space("DEV", "Development");
  std::vector<std::string> ids;
  ids.reserve(pages);
  for (std::size_t i = 0; i < pages; ++i) {
    std::optional<std::string> parent;
    if (i > 0) parent = ids[(i - 1) / 5];
    ids.push_back(site.add_page("DEV", "Page " + std::to_string(i), realistic_body(i, ids), parent));
  }
  return ids;
}

}  // namespace velmora::bench
