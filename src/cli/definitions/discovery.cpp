// space and search.
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

// Builds the two leaf commands first and then moves them into the space group. The order of the
// add_subcommand calls, list before get, sets their order in the tree, and neither local may be
// used after its move.
cli::CommandDef build_space_command() {
  const auto& d = cli_default_values();
  // Has no positional, so a bare `space list` is a complete call. The record group holds limit,
  // offset, all and fields.
  CommandDef list = with_record_group(
      cli::command("list")
          .with_about("List spaces visible to the selected profile")
          .arg(limit_option(d.hundred, "Maximum number of spaces to return"))
          .arg(offset_option("Number of spaces to skip"))
          .arg(flag("all", "Fetch all spaces, ignoring --limit"))
          .arg(fields_option()),
      "List");
  CommandDef get = with_record_group(cli::command("get")
                                         .with_about("Get one space by key or ID")
                                         .arg(text_positional("space", "Space key or numeric ID")),
                                     "Get");
  CommandDef space =
      with_empty_group(cli::command("space").with_about("List spaces or inspect one space"), "Space");
  space.add_subcommand(std::move(list));
  space.add_subcommand(std::move(get));
  // Applied to space itself and not to list or get: a bare `velmora space` answers with help,
  // while `velmora space list` runs.
  return as_group(std::move(space));
}

// Search is a leaf directly under the root, so it does not go through as_group; its required query
// plays the part a subcommand has elsewhere. The same positional carries plain text or CQL, and
// the cql flag decides which.
cli::CommandDef build_search_command() {
  const auto& d = cli_default_values();
  return with_record_group(
      cli::command("search")
          .with_about("Search pages and blog posts with plain text or CQL")
          .with_after_help("Examples:\n"
                           "  velmora search 'release notes'\n"
                           "  velmora search 'owner = currentUser()' --cql --space DOCS")
          .arg(text_positional("query", "Plain-text search phrase, or a full CQL expression with --cql"))
          .arg(flag("cql", "Interpret QUERY as Confluence Query Language instead of plain text"))
          .arg(cli::arg_option("space").with_help("Restrict results to this space key"))
          .arg(cli::arg_option("type")
                   .with_possible_values(search_content_type_values())
                   .with_help("Restrict results to pages or blog posts"))
          .arg(limit_option(d.twenty, "Maximum number of results to return"))
          .arg(offset_option("Number of matching results to skip"))
          .arg(fields_option()),
      "SearchArgs");
}

}  // namespace velmora
