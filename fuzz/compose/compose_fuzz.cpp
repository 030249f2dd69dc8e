// Structure-aware fuzzing of the round trip from storage. The input is not
// the body: it is read as a sequence of choices, and each choice picks the
// next construct editors write (the current Cloud editor's local-ids, lists
// of paragraphs at every depth, images with border marks and captions,
// smart links, highlighted cells, inline comments, extension blocks,
// layouts with widths and ids on their sections and cells, column groups,
// the Data Center editor's tables and content wrappers, macros with
// parameters, legacy macros inside structured ones, the alerts and
// footnotes push writes for GitHub's Markdown) or what goes inside it, so
// the bodies
// are always well-formed storage and the constructs meet nested inside each
// other: comments around macros and links, tables in layouts holding
// images, Unicode spaces at the edges of values, titles and link bodies.
// Each body must keep the round-trip invariants (round_trip_check.h).
//
// VELMORA_COMPOSE_WITHOUT, a comma-separated list of the construct names in
// kConstructs, leaves those constructs out, to look past a known finding;
// VELMORA_COMPOSE_SHOW=1 prints each body before it is checked, to read
// what a saved input composes.
#include "markdown/escape.h"
#include "round_trip_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Names a run can leave out.
constexpr std::string_view kConstructs[] = {"local-id", "comment", "edge-space", "image", "smart-link", "layout",
                                            "extension", "table", "list", "macro", "wrapper", "github"};

class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // One of `n` (0 once the input is used up).
  unsigned pick(unsigned n) { return at_ < size_ && n > 0 ? data_[at_++] % n : 0; }
  bool flag() { return pick(2) == 1; }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::set<std::string, std::less<>> left_out() {
  std::set<std::string, std::less<>> out;
  const char* env = std::getenv("VELMORA_COMPOSE_WITHOUT");
  std::string_view rest = env != nullptr ? env : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (std::find(std::begin(kConstructs), std::end(kConstructs), name) == std::end(kConstructs)) {
      std::fprintf(stderr, "VELMORA_COMPOSE_WITHOUT: no construct \"%.*s\"\n", static_cast<int>(name.size()),
                   name.data());
      std::exit(2);
    }
    out.emplace(name);
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  return out;
}

// Text as editors leave it: Markdown's own characters, references, and
// white space of every kind at the edges.
constexpr std::string_view kWords[] = {"every quarter", "plan", "a*b", "x_y", "[note]", "<tag>", "a & b", "#1",
                                       "`tick`", "1. one", "- dash", "|pipe|", "~tilde~", "http://example.com/"};
constexpr std::string_view kEdges[] = {" ", "\u00a0", "\u2028", "\t", "  "};
// Values of parameters, titles and plain link bodies.
constexpr std::string_view kValues[] = {"Done", "In progress", "PLAT-12", "a]b", "x=y&z", "Start: here", "50%"};

class Composer {
 public:
  Composer(Choices& c, const std::set<std::string, std::less<>>& without) : c_(c), without_(without) {}

  std::string body() {
    std::string out;
    for (int n = 0; n < 8 && !c_.done(); ++n) out += block(0);
    return out;
  }

 private:
  bool has(std::string_view construct) const { return !without_.contains(construct); }

  // One of the options, by the construct each needs: "" for none, "-" for
  // an option this place never takes. An option left out gives the first,
  // which needs none. Every choice reads the same input whatever is left
  // out, so a saved input composes the same body under any
  // VELMORA_COMPOSE_WITHOUT that keeps its constructs.
  std::size_t choose(const std::vector<std::string_view>& names) {
    const std::size_t i = c_.pick(static_cast<unsigned>(names.size()));
    return names[i] != "-" && (names[i].empty() || has(names[i])) ? i : 0;
  }

  std::string edge() {
    const std::string_view e = kEdges[c_.pick(std::size(kEdges))];
    return has("edge-space") ? std::string(e) : " ";
  }

  std::string word() { return std::string(kWords[c_.pick(std::size(kWords))]); }

  // A value, now and then with white space at one edge or both: rare
  // enough that a fault of edge white space leaves the other constructs
  // room to be tried.
  std::string value() {
    std::string v(kValues[c_.pick(std::size(kValues))]);
    const unsigned at = c_.pick(8);
    if (!has("edge-space")) return v;
    switch (at) {
      case 1: return edge() + v;
      case 2: return v + edge();
      case 3: return edge() + v + edge();
      default: return v;
    }
  }

  std::string text() {
    std::string t = word();
    if (c_.pick(4) == 0) t = edge() + t;
    if (c_.pick(4) == 0) t += edge();
    return velmora::escape_xml(t);
  }

  // ` local-id="..."` on a block the Cloud editor writes one on.
  std::string local_id(std::string_view prefix = "") {
    if (!c_.flag() || !has("local-id")) return "";
    char id[48];
    std::snprintf(id, sizeof id, "4f1c2d3e-0000-4000-8000-%012d", ++ids_);
    return " " + std::string(prefix) + "local-id=\"" + id + "\"";
  }

  std::string parameter(std::string_view name, std::string_view v) {
    return "<ac:parameter ac:name=\"" + std::string(name) + "\">" + velmora::escape_xml(v) + "</ac:parameter>";
  }

  std::string macro_open(std::string_view name) {
    return "<ac:structured-macro ac:name=\"" + std::string(name) + "\" ac:schema-version=\"1\"" +
           local_id("ac:") + ">";
  }

  std::string status() {
    static constexpr std::string_view colours[] = {"Green", "Yellow", "Red", "Blue", "Grey", "Purple"};
    return macro_open("status") + parameter("title", value()) +
           parameter("colour", colours[c_.pick(std::size(colours))]) + "</ac:structured-macro>";
  }

  std::string jira() {
    return macro_open("jira") + parameter("server", "System Jira") +
           parameter("serverId", "6a7b8c9d-0e1f-3a4b-9c5d-6e7f8a9b0c1d") + parameter("key", value()) +
           "</ac:structured-macro>";
  }

  std::string card() {
    if (!c_.flag() || !has("smart-link")) return "";
    return c_.flag() ? " ac:card-appearance=\"inline\"" : " ac:card-appearance=\"block\"";
  }

  std::string page_link(int depth) {
    static constexpr std::string_view titles[] = {"Start", "Release checklist", "Page", "Q&A: notes"};
    std::string out = "<ac:link" + card() + "><ri:page ri:content-title=\"" +
                      velmora::escape_xml(titles[c_.pick(std::size(titles))]) + "\"" +
                      (c_.flag() ? " ri:space-key=\"DOC\"" : "") + " />";
    switch (c_.pick(3)) {
      case 1: out += "<ac:link-body>" + inline_run(depth + 1) + "</ac:link-body>"; break;
      case 2: {
        std::string body = value();
        out += "<ac:plain-text-link-body><![CDATA[" + body + "]]></ac:plain-text-link-body>";
        break;
      }
      default: break;
    }
    return out + "</ac:link>";
  }

  std::string external_link() {
    const std::string url = "https://example.com/" + std::to_string(c_.pick(10));
    switch (choose({"", "smart-link", "smart-link", ""})) {
      case 1: return "<a href=\"" + url + "\"" + local_id() + " data-card-appearance=\"inline\">" + url + "</a>";
      case 2:
        return "<a href=\"" + url + "\" data-card-appearance=\"embed\" data-layout=\"center\" data-width=\"" +
               std::to_string(50 + c_.pick(50)) + ".00\">" + url + "</a>";
      case 3: return "<a href=\"" + url + "\" title=\"" + velmora::escape_xml(value()) + "\">" + text() + "</a>";
      default: return "<a href=\"" + url + "\">" + text() + "</a>";
    }
  }

  std::string image(bool in_text) {
    static constexpr std::string_view files[] = {"diagram.png", "logo.png"};
    const std::string file(files[c_.pick(std::size(files))]);
    std::string out = "<ac:image ac:align=\"center\" ac:layout=\"center\"";
    if (c_.flag()) out += " ac:original-height=\"300\" ac:original-width=\"400\" ac:custom-width=\"true\"";
    out += " ac:alt=\"" + file + "\" ac:width=\"" + std::to_string(100 + 20 * c_.pick(10)) + "\"";
    if (c_.pick(3) == 0) out += " ac:title=\"" + velmora::escape_xml(value()) + "\"";
    out += ">";
    out += "<ri:attachment ri:filename=\"" + file + "\" ri:version-at-save=\"1\" />";
    if (!in_text && c_.flag()) out += "<ac:caption><p>" + text() + "</p></ac:caption>";
    if (c_.flag()) out += "<ac:adf-mark key=\"border\" size=\"" + std::to_string(1 + c_.pick(3)) + "\" color=\"#091e4224\" />";
    return out + "</ac:image>";
  }

  std::string inline_node(int depth) {
    const bool deep = depth >= 3;
    switch (choose({"", "", deep ? "-" : "", deep ? "-" : "", "edge-space", "", "macro", "macro", "", "", "",
                    deep ? "-" : "comment", "image", "", "", ""})) {
      case 0: return text();
      case 1: return "<code>" + velmora::escape_xml(word()) + "</code>";
      case 2: return "<strong>" + inline_run(depth + 1) + "</strong>";
      case 3: return "<em>" + inline_run(depth + 1) + "</em>";
      case 4: return "<del>" + text() + "</del>";
      case 5: return "<br />";
      case 6: return status();
      case 7: return jira();
      case 8: return page_link(depth);
      case 9: return "<ac:link><ri:user ri:account-id=\"712020:5c2b8e4f\" /></ac:link>";
      case 10: return external_link();
      case 11: {
        char ref[48];
        std::snprintf(ref, sizeof ref, "9a8b7c6d-0000-4000-8000-%012d", ++ids_);
        return "<ac:inline-comment-marker ac:ref=\"" + std::string(ref) + "\">" + inline_run(depth + 1) +
               "</ac:inline-comment-marker>";
      }
      case 12: return image(true);
      case 13: return "<time datetime=\"2026-12-0" + std::to_string(1 + c_.pick(9)) + "\" />";
      case 15: return "<ac:emoticon ac:name=\"tick\" />";
      default: return "<span style=\"color: rgb(54,179,126);\">" + text() + "</span>";
    }
  }

  std::string inline_run(int depth) {
    std::string out;
    const unsigned n = 1 + c_.pick(3);
    for (unsigned i = 0; i < n; ++i) out += inline_node(depth);
    return out;
  }

  std::string paragraph(int depth) {
    static constexpr std::string_view aligns[] = {"", " style=\"text-align: center;\"", " style=\"text-align: right;\""};
    return "<p" + std::string(aligns[c_.pick(std::size(aligns))]) + local_id() + ">" + inline_run(depth) + "</p>";
  }

  std::string list(int depth) {
    const bool ordered = c_.flag();
    std::string out = ordered ? "<ol" : "<ul";
    if (ordered && c_.flag()) out += " start=\"" + std::to_string(1 + c_.pick(5)) + "\"";
    out += local_id() + ">";
    const unsigned items = 1 + c_.pick(3);
    for (unsigned i = 0; i < items; ++i) {
      out += "<li" + local_id() + ">";
      // An item opens with its paragraph, or with a list of its own.
      if (depth < 3 && c_.pick(5) == 0) {
        out += list(depth + 1);
        if (c_.flag()) out += paragraph(depth);
        out += "</li>";
        continue;
      }
      out += paragraph(depth);
      if (depth < 3 && c_.pick(3) == 0) out += list(depth + 1);
      switch (choose({"", "image", "", "extension"})) {
        case 1: out += image(false); break;
        case 2:
          if (c_.flag()) out += "<pre><code class=\"language-sh\">" + velmora::escape_xml(word()) + "\n</code></pre>";
          break;
        case 3: out += extension(depth + 1); break;
        default: break;
      }
      out += "</li>";
    }
    return out + (ordered ? "</ol>" : "</ul>");
  }

  std::string cell(bool header, int depth) {
    static constexpr std::string_view colours[] = {"#e3fcef", "#ffebe6", "#deebff", "#f4f5f7"};
    std::string out = header ? "<th" : "<td";
    if (c_.pick(3) == 0) out += " data-highlight-colour=\"" + std::string(colours[c_.pick(std::size(colours))]) + "\"";
    out += ">";
    switch (choose({"", "edge-space", "image", "list", "", "wrapper", ""})) {
      case 0: out += paragraph(depth + 1); break;
      case 1: out += "&#160;"; break;
      case 2: out += image(false); break;
      case 3: out += depth < 2 ? list(depth + 1) : paragraph(depth + 1); break;
      // The Data Center editor's cell: its text bare.
      case 4: out += inline_run(depth + 1); break;
      case 5: out += wrapper(depth + 1); break;
      // A heading above the cell's text, as a cell beside an image holds.
      default: out += "<h3" + local_id() + ">" + text() + "</h3>" + (c_.flag() ? paragraph(depth + 1) : ""); break;
    }
    return out + (header ? "</th>" : "</td>");
  }

  // A column group: bare columns, or widths as the editors write them
  // ("width: 30%;") or as other tools do (without the ";").
  std::string column_group(unsigned columns) {
    std::string out = "<colgroup>";
    const unsigned form = c_.pick(3);
    for (unsigned k = 0; k < columns; ++k) {
      const std::string width = c_.flag() ? std::to_string(100 + 20 * c_.pick(10)) + ".0px" : std::to_string(20 + c_.pick(30)) + "%";
      out += form == 0 ? "<col />" : "<col style=\"width: " + width + (form == 1 ? ";" : "") + "\" />";
    }
    return out + "</colgroup>";
  }

  std::string table(int depth) {
    static constexpr std::string_view layouts[] = {"default", "wide", "full-width", "center"};
    const unsigned columns = 1 + c_.pick(3), rows = 1 + c_.pick(3);
    std::string out;
    bool head = false;
    if (c_.flag()) {
      out = "<table data-table-width=\"" + std::to_string(400 + 40 * c_.pick(20)) + "\" data-layout=\"" +
            std::string(layouts[c_.pick(std::size(layouts))]) + "\"" + local_id("ac:") + ">";
      if (c_.flag()) out += column_group(columns);
    } else {
      // The Data Center editor's: wrapped, resized, its header row in a
      // head now and then.
      out = c_.flag() ? "<table class=\"wrapped\">"
                      : "<table class=\"relative-table wrapped\" style=\"width: " + std::to_string(40 + c_.pick(60)) + ".0%;\">";
      out += column_group(columns);
      head = c_.flag();
    }
    out += head ? "<thead>" : "<tbody>";
    for (unsigned r = 0; r <= rows; ++r) {
      out += "<tr>";
      for (unsigned k = 0; k < columns; ++k) out += cell(r == 0, depth);
      out += "</tr>";
      if (head && r == 0) out += "</thead><tbody>";
    }
    return out + "</tbody></table>";
  }

  // The Data Center editor's wrapper of a cell's or a page's blocks.
  std::string wrapper(int depth) {
    return "<div class=\"content-wrapper\">" + (depth < 3 ? blocks(depth + 1) : paragraph(depth + 1)) + "</div>";
  }

  std::string extension(int depth) {
    const std::string inner = paragraph(depth + 1);
    return "<ac:adf-extension><ac:adf-node type=\"panel\"><ac:adf-attribute key=\"panel-type\">note</ac:adf-attribute>"
           "<ac:adf-content>" + inner + "</ac:adf-content></ac:adf-node><ac:adf-fallback><div class=\"panel\">" +
           inner + "</div></ac:adf-fallback></ac:adf-extension>";
  }

  // A legacy macro where another macro's body holds it.
  std::string legacy_in_macro(int depth) {
    static constexpr std::string_view outer[] = {"excerpt", "expand"};
    return macro_open(outer[c_.pick(std::size(outer))]) + "<ac:rich-text-body><ac:macro ac:name=\"info\">" +
           (c_.flag() ? parameter("title", value()) : "") + "<ac:rich-text-body>" + paragraph(depth + 1) +
           "</ac:rich-text-body></ac:macro>" + (c_.flag() ? paragraph(depth + 1) : "") +
           "</ac:rich-text-body></ac:structured-macro>";
  }

  // What push writes for a GitHub alert, or for a paragraph with footnote
  // references and its notes.
  std::string github(int depth) {
    static constexpr std::string_view kinds[] = {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION", "note"};
    if (c_.flag()) {
      return "<blockquote><p>[!" + std::string(kinds[c_.pick(std::size(kinds))]) + "]" + (c_.flag() ? "\n" : "") +
             inline_run(depth + 1) + "</p></blockquote>";
    }
    const unsigned notes = 1 + c_.pick(2);
    std::string text = "<p>" + inline_run(depth + 1);
    std::string section = "<section class=\"footnotes\" data-footnotes=\"\"><ol>";
    for (unsigned n = 1; n <= notes; ++n) {
      const std::string label = std::to_string(n);
      text += "<sup class=\"footnote-ref\"><a href=\"#fn-" + label + "\" id=\"fnref-" + label +
              "\" data-footnote-ref=\"\">" + label + "</a></sup>" + inline_run(depth + 1);
      section += "<li id=\"fn-" + label + "\"><p>" + inline_run(depth + 1) + " <a href=\"#fnref-" + label +
                 "\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\u21a9</a>"
                 "</p></li>";
    }
    return text + "</p>" + section + "</ol></section>";
  }

  std::string blocks(int depth) {
    std::string out;
    const unsigned n = 1 + c_.pick(2);
    for (unsigned i = 0; i < n; ++i) out += block(depth);
    return out;
  }

  std::string layout() {
    static constexpr std::string_view types[] = {"single", "two_equal", "two_left_sidebar", "three_equal"};
    static constexpr unsigned cells[] = {1, 2, 2, 3};
    std::string out = "<ac:layout" + local_id("ac:") + ">";
    const unsigned sections = 1 + c_.pick(2);
    for (unsigned s = 0; s < sections; ++s) {
      const unsigned type = c_.pick(std::size(types));
      out += "<ac:layout-section ac:type=\"" + std::string(types[type]) + "\" ac:breakout-mode=\"" +
             (c_.flag() ? "default" : "wide") + "\"";
      if (c_.flag()) out += " ac:breakout-width=\"" + std::to_string(760 + 40 * c_.pick(10)) + "\"";
      out += local_id("ac:") + ">";
      for (unsigned k = 0; k < cells[type]; ++k) out += "<ac:layout-cell" + local_id("ac:") + ">" + blocks(1) + "</ac:layout-cell>";
      out += "</ac:layout-section>";
    }
    return out + "</ac:layout>";
  }

  std::string block(int depth) {
    const bool deep = depth >= 2;
    switch (choose({"", "", "list", deep ? "-" : "table", "image", "macro", deep ? "-" : "macro",
                    deep ? "-" : "macro", "extension", "", "macro", "", depth > 0 ? "-" : "layout",
                    deep ? "-" : "wrapper", deep ? "-" : "macro", depth > 0 ? "-" : "github"})) {
      case 0: return paragraph(depth);
      case 1: {
        const std::string level = std::to_string(1 + c_.pick(6));
        return "<h" + level + local_id() + ">" + inline_run(depth) + "</h" + level + ">";
      }
      case 2: return list(depth);
      case 3: return table(depth);
      case 4: return image(false);
      case 5: {
        static constexpr std::string_view languages[] = {"bash", "java", "text"};
        std::string out = macro_open("code") + parameter("language", languages[c_.pick(std::size(languages))]);
        if (c_.flag()) out += parameter("title", value());
        return out + "<ac:plain-text-body><![CDATA[" + word() + "\n" + word() + "]]></ac:plain-text-body></ac:structured-macro>";
      }
      case 6: return macro_open("expand") + parameter("title", value()) + "<ac:rich-text-body>" + blocks(depth + 1) +
                     "</ac:rich-text-body></ac:structured-macro>";
      case 7: {
        static constexpr std::string_view kinds[] = {"info", "note", "tip", "warning"};
        return macro_open(kinds[c_.pick(std::size(kinds))]) + "<ac:rich-text-body>" + blocks(depth + 1) +
               "</ac:rich-text-body></ac:structured-macro>";
      }
      case 8: return extension(depth);
      case 9: {
        std::string out = "<ac:task-list>";
        const unsigned n = 1 + c_.pick(2);
        for (unsigned i = 0; i < n; ++i)
          out += "<ac:task><ac:task-id>" + std::to_string(++ids_) + "</ac:task-id><ac:task-status>" +
                 (c_.flag() ? "complete" : "incomplete") + "</ac:task-status><ac:task-body>" + inline_run(depth + 1) +
                 "</ac:task-body></ac:task>";
        return out + "</ac:task-list>";
      }
      case 10: return jira();
      case 11: return "<blockquote" + local_id() + ">" + paragraph(depth + 1) + "</blockquote>";
      case 12: return layout();
      case 13: return wrapper(depth);
      case 14: return legacy_in_macro(depth);
      default: return github(depth);
    }
  }

  Choices& c_;
  const std::set<std::string, std::less<>>& without_;
  int ids_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string, std::less<>> without = left_out();
  static const bool show = std::getenv("VELMORA_COMPOSE_SHOW") != nullptr;
  Choices choices(data, size);
  const std::string body = Composer(choices, without).body();
  if (show) std::fprintf(stderr, "--- composed body:\n%s\n--- end of body\n", body.c_str());
  velmora::testing::fuzz_round_trip(body);
  return 0;
}
