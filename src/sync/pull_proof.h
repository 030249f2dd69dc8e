// Pull proves the Markdown it writes: pushed as apply pushes it, it must
// show the body it was pulled from, so that no edit of the page is refused
// for what pull wrote.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "markdown/pull/storage_to_markdown.h"
#include "records/error.h"

namespace velmora {

struct ProvenBody {
  std::string markdown;
  std::string storage;  // the push of `markdown`
  // `storage` shows the body pulled under the measure (`body_difference`).
  bool proven = false;
};

// Pull's Markdown for the body, keeping as storage what `width` says.
using KeepingConversion = std::function<std::string(KeptStorage width)>;
// The push of Markdown in the page's place, as apply pushes it.
using PagePush = std::function<Result<std::string>(std::string_view markdown)>;

// `markdown` (pull's conversion of `stored`) with its push, when that shows
// `stored`. Otherwise, for a well-formed body, the conversion that keeps as
// storage only the smallest elements that do not come back, checked again;
// where that still does not show the body, each failing block of the body
// kept whole; and as the last resort the whole body as storage. Unproven,
// `markdown` as it was when nothing shows the body. Fails only when no
// Markdown tried pushes at all, with the error of the first push.
Result<ProvenBody> prove_pulled_body(const StoredBody& stored, std::string markdown, const KeepingConversion& convert,
                                     const PagePush& push);
Result<ProvenBody> prove_pulled_body(std::string_view stored, std::string markdown, const KeepingConversion& convert,
                                     const PagePush& push);

}  // namespace velmora
