#include "cli/commands/search.h"

#include <fmt/format.h>

#include "cli/commands/content_io.h"
#include "cli/handlers.h"
#include "cli/open_provider.h"
#include "output/print.h"
#include "provider/cql.h"

namespace velmora {

SearchQuery build_search_query(const SearchArgs& args) {
  if (!args.space && !args.type) return {args.query, args.cql};
  std::string text = args.cql ? args.query : fmt::format("text ~ \"{}\"", escape_cql_string(args.query));
  if (args.space) text += fmt::format(" and space = \"{}\"", escape_cql_string(*args.space));
  if (args.type) text += args.type == SearchContentType::Page ? " and type = \"page\"" : " and type = \"blogpost\"";
  return {std::move(text), true};
}

namespace {

// A comparison operator outside quoted text: the user most likely wrote CQL
// and forgot --cql, which a free-text search takes as words.
bool reads_like_cql(std::string_view query) {
  char quote = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=' || c == '~' || c == '<' || c == '>') {
      return true;
    }
  }
  return false;
}

}  // namespace

Status print_search_results(const std::vector<SearchResult>& results, OutputFormat format,
                            std::optional<std::uint64_t> total, std::uint64_t limit, std::uint64_t offset,
                            const std::optional<std::string>& fields) {
  if (!use_json_output(format)) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(results.size());
    for (const auto& r : results)
      rows.push_back({r.id, r.kind == ContentKind::BlogPost ? "blogpost" : "page", r.space_key.value_or(""), r.title,
                      r.web_url.value_or("")});
    print_table({"id", "kind", "space", "title", "url"}, rows);
    return {};
  }
  nlohmann::json envelope = nlohmann::json::object();
  envelope["items"] = select_fields(record_values(results), fields);
  envelope["limit"] = limit;
  envelope["offset"] = offset;
  envelope["total"] = total ? nlohmann::json(*total) : nlohmann::json();
  return print_json_value(envelope);
}

Status run_search_command(const CommandContext& ctx, const SearchArgs& args) {
  VM_TRY(provider, open_provider(ctx.profile));
  const SearchQuery query = build_search_query(args);
  VM_TRY(page, provider->search_content(query.text, query.is_cql, args.limit, args.offset));
  VM_CHECK(print_search_results(page.items, ctx.format, page.total, args.limit, args.offset, args.fields));
  if (!args.cql && reads_like_cql(args.query)) print_status("this reads like CQL: rerun with --cql");
  return {};
}

}  // namespace velmora
