// Paged REST version 1 listings: the whole list, or a bounded window that
// tells whether more exist. Both always advance or stop, whatever the server
// answers.
#pragma once

#include "provider/core.h"
#include "provider/urls.h"
#include "records/rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

template <class T>
struct ListingPage {
  std::vector<T> items;
  std::optional<std::uint64_t> total;
  bool has_more = false;
};

inline constexpr std::uint64_t kMaxPageSize = 200;

// A listing names its base once, for the whole answer; each item keeps it
// so its own relative links resolve under the context path.
template <class T>
void inherit_links_base(Results<T>& page) {
  if constexpr (requires(T& item) { item._links.base; }) {
    for (auto& item : page.results)
      if (!item._links.base) item._links.base = page._links.base;
  }
}

// Reads every page of `path` (which holds its own "limit=..."), adding only
// "start". The listing goes on only while the server says more follow (a
// "next" link or a total beyond the records read), a short page too, since
// servers cap the page size below what was asked; an answer without that
// word ends it, a full one too, so no empty page is asked for. The offset
// moves by the records received, so it always advances.
template <class T>
Result<std::vector<T>> get_paginated(const ProviderCore& p, std::string_view path) {
  std::vector<T> all;
  std::uint64_t offset = 0;
  const char joiner = path.find('?') != std::string_view::npos ? '&' : '?';
  for (;;) {
    std::string url = fmt::format("{}{}start={}", join_api_path(p.profile, path), joiner, offset);
    VM_TRY(page, send_json<Results<T>>(p, "GET", url));
    inherit_links_base(page);
    const std::uint64_t count = page.results.size();
    for (auto& item : page.results) all.push_back(std::move(item));
    if (count == 0 || offset > std::numeric_limits<std::uint64_t>::max() - count) return all;
    const std::uint64_t seen = offset + count;
    const bool server_says_more = page._links.next.has_value() || (page.totalSize && seen < *page.totalSize);
    if (!server_says_more) return all;
    offset = seen;
  }
}

// Reads at most `limit` records of `path`, rebuilding its query with
// "limit" and "start" for each request (form-encoded).
template <class T>
Result<ListingPage<T>> get_paginated_limited(const ProviderCore& p, std::string_view path, std::uint64_t limit) {
  ListingPage<T> out;
  if (limit == 0) return out;
  out.items.reserve(static_cast<std::size_t>(std::min(limit, kMaxPageSize)));
  const std::string base = join_api_path(p.profile, path);
  VM_TRY(parsed, parse_url(base));
  const auto kept = drop_paging_params(parsed.query.value_or(""));
  std::uint64_t offset = 0;
  for (;;) {
    const std::uint64_t remaining = limit - out.items.size();
    const std::uint64_t page_limit = std::min(remaining, kMaxPageSize);
    auto pairs = kept;
    pairs.emplace_back("limit", std::to_string(page_limit));
    pairs.emplace_back("start", std::to_string(offset));
    VM_TRY(url, replace_url_query(base, serialize_form_urlencoded(pairs)));
    VM_TRY(page, send_json<Results<T>>(p, "GET", url));
    inherit_links_base(page);
    const std::uint64_t count = page.results.size();
    const std::uint64_t answer_limit = page.limit.value_or(page_limit);
    if (page.totalSize) out.total = page.totalSize;
    const std::uint64_t seen =
        offset > std::numeric_limits<std::uint64_t>::max() - count ? std::numeric_limits<std::uint64_t>::max()
                                                                   : offset + count;
    bool server_has_more;
    if (page._links.next) server_has_more = true;
    else if (out.total) server_has_more = seen < *out.total;
    else server_has_more = count > 0 && count >= answer_limit;

    const std::uint64_t take = std::min(count, remaining);
    for (std::uint64_t i = 0; i < take; ++i) out.items.push_back(std::move(page.results[i]));
    if (out.items.size() == limit) {
      out.has_more = count > remaining || server_has_more;
      return out;
    }
    if (count == 0 || !server_has_more || seen == offset) {
      out.has_more = server_has_more && count > 0;
      if (count == 0) out.has_more = false;
      return out;
    }
    offset = seen;
  }
}

}  // namespace velmora
