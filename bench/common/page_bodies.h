// The bodies of generated spaces, as the fake server holds them and as the
// in-process benchmarks convert them: page `i` of a space, `ids` the pages
// made before it (the fake numbers its contents from kFirstContentId on).
#pragma once

#include <string>
#include <vector>

namespace velmora::bench {

inline constexpr std::size_t kFirstContentId = 1000;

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

// A page the size of a real one (about 5 KB of Markdown once pulled) that
// links to others in every form pull rewrites: by title in its own space, by
// title and space key, by content ID, and by address.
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

}  // namespace velmora::bench
