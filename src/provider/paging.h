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

// A window of a listing, and how many records the whole listing holds.
template <class T>
struct CountedWindow {
  std::vector<T> items;
  std::uint64_t total = 0;
};

inline constexpr std::uint64_t kMaxPageSize = 200;
// The records asked for in each answer of a count: records without
// expansions are small, and servers give fewer than asked when they cap.
inline constexpr std::uint64_t kCountPageSize = 1000;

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
// moves by the records received, so it always advances. `visit` takes each
// answer's records as they come.
template <class T, class Visit>
Status for_each_listed_page(const ProviderCore& p, std::string_view path, Visit&& visit) {
  std::uint64_t offset = 0;
  const char joiner = path.find('?') != std::string_view::npos ? '&' : '?';
  for (;;) {
    std::string url = fmt::format("{}{}start={}", join_api_path(p.profile, path), joiner, offset);
    VM_TRY(page, send_json<Results<T>>(p, "GET", url));
    inherit_links_base(page);
    const std::uint64_t count = page.results.size();
    visit(page.results);
    if (count == 0 || offset > std::numeric_limits<std::uint64_t>::max() - count) return ok_status();
    const std::uint64_t seen = offset + count;
    const bool server_says_more = page._links.next.has_value() || (page.totalSize && seen < *page.totalSize);
    if (!server_says_more) return ok_status();
    offset = seen;
  }
}

// The same, every record of it in one list.
template <class T>
Result<std::vector<T>> get_paginated(const ProviderCore& p, std::string_view path) {
  std::vector<T> all;
  VM_CHECK(for_each_listed_page<T>(p, path, [&all](std::vector<T>& page) {
    if (all.empty()) {
      all = std::move(page);
      return;
    }
    for (auto& item : page) all.push_back(std::move(item));
  }));
  return all;
}

// The URL of `path` (its query without "limit" or "start") asking for
// `limit` records from `start` (form-encoded).
inline Result<std::string> window_url(const ProviderCore& p, std::string_view path, std::uint64_t limit,
                                      std::uint64_t start) {
  const std::string base = join_api_path(p.profile, path);
  VM_TRY(parsed, parse_url(base));
  auto pairs = drop_paging_params(parsed.query.value_or(""));
  pairs.emplace_back("limit", std::to_string(limit));
  pairs.emplace_back("start", std::to_string(start));
  return replace_url_query(base, serialize_form_urlencoded(pairs));
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whether an answer of a bounded listing says more records follow the
// `seen` read so far: its "next" link, else a total beyond them, else, with
// neither, a page filled to its limit (`asked` when it names none).
template <class T>
bool answer_says_more(const Results<T>& page, std::optional<std::uint64_t> total, std::uint64_t seen,
                      std::uint64_t asked) {
  const std::uint64_t count = page.results.size();
  if (page._links.next) return true;
  if (total) return seen < *total;
  return count > 0 && count >= page.limit.value_or(asked);
}

// Reads at most `limit` records of `path` from record `start`, rebuilding
// its query with "limit" and "start" for each request.
template <class T>
Result<ListingPage<T>> get_paginated_limited(const ProviderCore& p, std::string_view path, std::uint64_t limit,
                                             std::uint64_t start = 0) {
  ListingPage<T> out;
  if (limit == 0) return out;
  out.items.reserve(static_cast<std::size_t>(std::min(limit, kMaxPageSize)));
  std::uint64_t offset = start;
  for (;;) {
    const std::uint64_t remaining = limit - out.items.size();
    const std::uint64_t page_limit = std::min(remaining, kMaxPageSize);
    VM_TRY(url, window_url(p, path, page_limit, offset));
    VM_TRY(page, send_json<Results<T>>(p, "GET", url));
    inherit_links_base(page);
    const std::uint64_t count = page.results.size();
    if (page.totalSize) out.total = page.totalSize;
    const std::uint64_t seen = saturating_add(offset, count);
    const bool server_has_more = answer_says_more(page, out.total, seen, page_limit);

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

// How many records `path` lists (its query names no expansions, limit or
// start), knowing `from` records come first: the server's count where an
// answer gives one, else `from` plus the records counted from there.
template <class T>
Result<std::uint64_t> count_paginated(const ProviderCore& p, std::string_view path, std::uint64_t from) {
  std::uint64_t seen = from;
  for (;;) {
    VM_TRY(url, window_url(p, path, kCountPageSize, seen));
    VM_TRY(page, send_json<Results<T>>(p, "GET", url));
    if (page.totalSize) return *page.totalSize;
    const std::uint64_t count = page.results.size();
    if (count == 0) return seen;
    seen = saturating_add(seen, count);
    if (!answer_says_more(page, std::nullopt, seen, kCountPageSize)) return seen;
  }
}

// At most `limit` records of `window_path` from record `start`, and the
// number the whole listing holds: the server's count where it gives one,
// else where the window saw the listing end, else counted by `count_path`,
// the same listing without expansions, past the window (from the first
// record when the window found none).
template <class T>
Result<CountedWindow<T>> get_counted_window(const ProviderCore& p, std::string_view window_path,
                                            std::string_view count_path, std::uint64_t start, std::uint64_t limit) {
  VM_TRY(window, get_paginated_limited<T>(p, window_path, limit, start));
  CountedWindow<T> out;
  const std::uint64_t end = saturating_add(start, window.items.size());
  if (window.total) {
    out.total = *window.total;
  } else if (!window.has_more && (!window.items.empty() || (start == 0 && limit > 0))) {
    out.total = end;
  } else {
    VM_TRY(total, count_paginated<SimpleId>(p, count_path, window.items.empty() ? 0 : end));
    out.total = total;
  }
  out.items = std::move(window.items);
  return out;
}

}  // namespace velmora
