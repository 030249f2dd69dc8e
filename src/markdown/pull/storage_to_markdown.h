// Pull direction: Confluence storage format to the local Markdown dialect.
#pragma once

#include "markdown/placeholders.h"
#include "markdown/measure/storage_measure.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Converts a storage body into Markdown. Never fails: what the dialect cannot
// express travels as a raw storage block or as raw HTML. A blank body gives
// the empty text; the result has no white space at either end.
std::string storage_to_markdown(std::string_view storage);

// A body that is not well-formed storage as pull reads it: every storage
// element (an ac or ri element and what it holds) as XML reads it, on its
// own, so that what its HTML leaves open ends with it; the HTML around
// them as written.
std::string legacy_body_as_read(std::string_view body);

// An attachment of another page, as a link or an image names it: an
// `ri:attachment` holding the `ri:page` that owns it.
struct PageAttachmentRef {
  std::string file_name;
  PagePlaceholder page;
};

// The Markdown target of another page's attachment, and how the ri:page
// names its owner where the target cannot say it: with the converted page's
// own space key, or by content ID (the link or image marker carries it).
struct AttachmentTarget {
  std::string link;
  bool space_key = false;
  bool content_id = false;
  bool operator==(const AttachmentTarget&) const = default;
};

// The target of another page's attachment, or nothing to keep the link or
// image as storage.
using PageAttachmentTarget = std::function<std::optional<AttachmentTarget>(const PageAttachmentRef&)>;

// As above, and links and images of another page's attachment (in macro
// bodies and layout cells too) take their target from `other_page_attachment`.
// Without this, or without a target, they stay storage: "attachments/" would
// name the converted page's own attachment.
std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment);

// The relative Markdown target for an HTML link's address that names a page
// of the pull, or nothing to keep the address.
using PageUrlTarget = std::function<std::optional<std::string>(std::string_view href)>;

// As above, and an HTML link whose address `page_url` answers becomes a link
// to that target, with a link marker that keeps the address: push writes the
// HTML link back as it was while the link still names that page. Addresses
// in code, text and raw storage are never touched.
std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url);

// Whether Markdown pull wrote for `body`, a body that is not well-formed
// storage, shows that body again once pushed, as a browser reads both.
// Push's link write-back belongs to the sync engine, which answers this.
// The body comes with what pull read of it (for `pulled_body_difference`).
using LegacyBodyCheck = std::function<bool(const LegacyBody& body, std::string_view markdown)>;

// As above, and a body that is not well-formed storage whose Markdown
// `shows_body` does not pass is kept whole, as storage repaired the way a
// browser reads it: HTML has more repairs than the reader of it knows.
std::string storage_to_markdown(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body);
// The same, from the body's tree where it is parsed already.
std::string storage_to_markdown(const StoredBody& storage, const PageAttachmentTarget& other_page_attachment,
                                const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body);

// How widely pull keeps as storage what does not come back from Markdown,
// once the Markdown of a well-formed body was found not to show it: each
// smallest element that fails on its own (below the body's own blocks: a
// block of a layout cell, of a macro's body or of a table cell, a list item
// at any depth or its paragraph, a table cell), or each block of the body
// that fails on its own, or the whole body.
enum class KeptStorage { Smallest, Blocks, Whole };

// As storage_to_markdown with these targets, for a well-formed body: every
// element of the width asked whose own Markdown `shows_body` finds does not
// come back is kept as a raw storage block, and the rest is Markdown. A body
// that is not well-formed converts as above.
std::string storage_to_markdown_keeping(std::string_view storage, const PageAttachmentTarget& other_page_attachment,
                                        const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body,
                                        KeptStorage width);
std::string storage_to_markdown_keeping(const StoredBody& storage, const PageAttachmentTarget& other_page_attachment,
                                        const PageUrlTarget& page_url, const LegacyBodyCheck& shows_body,
                                        KeptStorage width);

// While one lives (on this thread), the keeping search of a body of
// `failed`'s text, whichever StoredBody holds it, looks only among the
// blocks the push noted on `failed` showed otherwise
// (`StoredBody::note_failed_push`): pull, and apply's check of what pull
// writes today, which reads the body anew, keep alike.
class KeepingAmongDiffering {
 public:
  explicit KeepingAmongDiffering(const StoredBody& failed);
  KeepingAmongDiffering(const KeepingAmongDiffering&) = delete;
  KeepingAmongDiffering& operator=(const KeepingAmongDiffering&) = delete;
  ~KeepingAmongDiffering();

 private:
  const StoredBody* before_;
};

}  // namespace velmora
