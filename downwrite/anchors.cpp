#include "downwrite/anchors.h"

#include "downwrite/dummy.h"
#include "downwrite/hex.h"

namespace downwrite {

void AnchorHandler::handle(const Node& node, StructuredPrinter& printer) {
  // What the caller puts back for the marker may be a link itself, which
  // Markdown cannot nest in a label, or markup that the link's HTML written
  // whole would spell otherwise: the link stays as its tags.
  if (holds_text(node, printer.opaque_marker)) {
    tags_.emplace();
    tags_->handle(node, printer);
    return;
  }
  if (get_tag_attr(node, "name")) {
    IdentityHandler().handle(node, printer);
    kept_as_html_ = true;
  }
  content_start_ = printer.markdown.size();
  if (auto href = get_tag_attr(node, "href")) {
    std::string decoded = percent_decode(*href);
    if (!is_valid_utf8(decoded)) decoded.clear();
    // Between "<" and ">" when Markdown cannot read it as written: white
    // space in it, or a line break that would leave the rest, markup and
    // all, to be read as text.
    url_ = markdown_destination(decoded);
  }
}

void AnchorHandler::after_handle(StructuredPrinter& printer) {
  if (tags_) return tags_->after_handle(printer);
  if (kept_as_html_) return;
  printer.insert_at(content_start_, "[");
  printer.append_str("](" + url_ + ")");
}

}  // namespace downwrite
