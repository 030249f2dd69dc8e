// page and blog.
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

namespace {

// Appends the shared body arguments to cmd in place, followed by their group. The vector comes
// back by value and lives as long as the loop, so its elements can be moved out. Whatever was
// added to cmd before this call comes ahead of the body arguments, and whatever is added later
// comes after them.
void add_body_input(CommandDef& cmd) {
  for (auto& a : body_input_args()) cmd.add_arg(std::move(a));
  cmd.add_group(body_input_group());
}

// The id is the plural "labels" while the switch typed by the user is --label, because each
// occurrence carries one label. Code that looks the argument up by id must use the plural.
ArgDef labels_option(std::string help) {
  return cli::arg_option("labels").with_long("label").repeatable().with_help(std::move(help));
}

// Follows the same pattern as labels_option: id "properties", typed as --property, one key=value
// per occurrence. Nothing here checks the key=value form.
ArgDef properties_option(std::string help) {
  return cli::arg_option("properties").with_long("property").repeatable().with_help(std::move(help));
}

// The caller chooses whether leaving out the option means "current" or means nothing was given.
// Create passes true, so a new item always has a status. Update passes false, because a default
// there would look like a request to set the status to "current" and the existing one could not be
// preserved.
ArgDef status_option(bool with_default, std::string help) {
  ArgDef a = cli::arg_option("status").with_possible_values(content_status_values()).with_help(std::move(help));
  if (with_default) a.default_value = "current";
  return a;
}

// Has no default on purpose: absence is what selects the version fetched before updating, so any
// default number would be taken as an expected version.
ArgDef version_option() {
  return cli::arg_option("version")
      .with_kind(ValueKind::U64)
      .with_help("Expected current version; defaults to the version fetched before updating");
}

// title, space, [parent], body, labels, properties, status.
CommandDef write_content_command(std::string about, std::string record, std::string title_help,
                                 bool with_parent) {
  // Title and space are positionals, so their order here is the order on the command line: `create
  // 'Release Notes' DOCS` gives title "Release Notes" and space "DOCS". The four parameters
  // include three plain strings in a row, so swapping two of them at a call site still compiles.
  CommandDef cmd = cli::command("create")
                       .with_about(std::move(about))
                       .arg(text_positional("title", std::move(title_help)))
                       .arg(text_positional("space", "Destination space key"));
  // Pages pass true and get --parent; blog posts pass false, so the option does not exist for them
  // at all.
  if (with_parent) cmd.add_arg(cli::arg_option("parent").with_help("Parent page ID, URL, or SPACE:Title"));
  // The record's group is left empty even though title and space are already on the command.
  // with_record_group would list both as members; the body arguments get their own group in the
  // next step instead.
  cmd = with_empty_group(std::move(cmd), std::move(record));
  add_body_input(cmd);
  cmd.add_arg(labels_option("Label to add; repeat for multiple labels"));
  cmd.add_arg(properties_option("Content property as key=value; repeat for multiple properties"));
  cmd.add_arg(status_option(true, "Confluence content status"));
  return cmd;
}

// reference, title, [parent], body, labels, properties, replace flags, version, status.
CommandDef update_content_command(std::string about, std::string record, std::string reference_help,
                                  bool with_parent) {
  // The reference is the one positional here. The title is an option, unlike in create, so that
  // `update DOCS:Roadmap --body-file roadmap.md` can change the body without restating the title.
  CommandDef cmd =
      cli::command("update")
          .with_about(std::move(about))
          .arg(text_positional("reference", std::move(reference_help)))
          .arg(cli::arg_option("title").with_help(
              "Replacement title; preserves the existing title when omitted"));
  if (with_parent) {
    cmd.add_arg(cli::arg_option("parent").with_help("Replacement parent page ID, URL, or SPACE:Title"));
  }
  // As in create, the record group has no members, and it goes in before the body group is added.
  cmd = with_empty_group(std::move(cmd), std::move(record));
  add_body_input(cmd);
  cmd.add_arg(labels_option("Label to merge into existing labels; repeat for multiple labels"));
  cmd.add_arg(properties_option("Content property as key=value to merge; repeat for multiple properties"));
  // The two replace flags change how --label and --property are applied: without them the supplied
  // values are merged into the existing ones. Each flag covers its own list, so labels can be
  // replaced while properties are still merged.
  cmd.add_arg(flag("replace_labels", "Replace all labels instead of merging supplied labels"));
  cmd.add_arg(flag("replace_properties", "Replace all properties instead of merging supplied properties"));
  cmd.add_arg(version_option());
  // Passes false so that an omitted status stays absent, which lets the update tell "keep it" from
  // "set it to current".
  cmd.add_arg(status_option(
      false, "Replacement content status; preserves the existing status when omitted"));
  return cmd;
}

}  // namespace

// Takes the bare page command by value, appends its subcommands and hands it back, so the caller
// has to use the returned object. It does not mark the command as requiring a subcommand;
// build_page_command does that through as_group.
cli::CommandDef build_page_subcommands(cli::CommandDef page) {
  const auto& d = cli_default_values();
  // with_record_group copies the argument ids present when it is called, so it must wrap the
  // finished command. Here the group gets space, limit, offset, all and fields; an argument added
  // to the result afterwards would not be a member.
  page.add_subcommand(with_record_group(
      cli::command("list")
          .with_about("List pages in a space")
          .arg(text_positional("space", "Space key or numeric ID"))
          .arg(limit_option(d.two_hundred, "Maximum number of pages to return"))
          .arg(offset_option("Number of pages to skip"))
          .arg(flag("all", "Fetch all pages, ignoring --limit"))
          .arg(fields_option()),
      "List"));
  page.add_subcommand(with_record_group(
      cli::command("get")
          .with_about("Get one page by ID, URL, or SPACE:Title")
          .arg(text_positional("reference", kPageReferenceHelp))
          .arg(flag("show_body", "Include storage-format body content in the result")),
      "Get"));
  // recursive is a Bool option that defaults to true, not a flag. A flag could only switch
  // recursion on, while this form lets the user pass false to stop at the direct children.
  page.add_subcommand(with_record_group(
      cli::command("tree")
          .with_about("Show a page and its descendants")
          .arg(text_positional("reference", kPageReferenceHelp))
          .arg(cli::arg_option("recursive")
                   .with_kind(ValueKind::Bool)
                   .with_default(d.true_text)
                   .with_help("Recurse through all descendants; pass false for direct children only")),
      "Tree"));
  // Both arguments are required positionals and both accept the same kinds of reference, so their
  // order alone tells them apart: first the page that moves, then its new parent.
  page.add_subcommand(with_record_group(
      cli::command("move")
          .with_about("Move a page beneath a new parent")
          .arg(text_positional("reference", kPageReferenceHelp))
          .arg(text_positional("parent", "New parent page ID, URL, or SPACE:Title")),
      "Move"));
  // The second string is the group id of the record and the third the help for the title. The
  // final true adds --parent.
  page.add_subcommand(write_content_command(
      "Create a page from Markdown or Confluence storage-format content", "PageWriteContentArgs",
      "New page title", true));
  page.add_subcommand(update_content_command(
      "Update a page while preserving unspecified content and metadata", "PageUpdateContentArgs",
      "Page ID, page URL, or SPACE:Title", true));
  // Declares no switch of its own for skipping the confirmation; the global --yes option on the
  // root serves that purpose.
  page.add_subcommand(with_record_group(
      cli::command("delete")
          .with_about("Permanently delete a page after confirmation")
          .arg(text_positional("reference", kPageReferenceHelp)),
      "Delete"));
  return page;
}

// Adds the page command's own empty group, then the subcommands, then the as_group settings. The
// group is empty because page itself has no arguments; they all belong to its subcommands.
cli::CommandDef build_page_command() {
  CommandDef page = with_empty_group(
      cli::command("page")
          .with_about("List, inspect, create, update, move, or delete pages")
          .with_after_help("Page references accept a numeric ID, a Confluence URL, or SPACE:Title.\n\n"
                           "Examples:\n"
                           "  velmora page get 'DOCS:Getting Started'\n"
                           "  velmora page create 'Release Notes' DOCS --body-file release.md\n"
                           "  velmora page update DOCS:Roadmap --body-file roadmap.md"),
      "Page");
  return as_group(build_page_subcommands(std::move(page)));
}

// Mirrors the page subcommands without tree and move, and takes its default list limit from a
// different entry of the default values, so the two lists have to be changed separately.
cli::CommandDef build_blog_subcommands(cli::CommandDef blog) {
  const auto& d = cli_default_values();
  blog.add_subcommand(with_record_group(
      cli::command("list")
          .with_about("List blog posts in a space")
          .arg(text_positional("space", "Space key or numeric ID"))
          .arg(limit_option(d.fifty, "Maximum number of blog posts to return"))
          .arg(offset_option("Number of blog posts to skip"))
          .arg(flag("all", "Fetch all blog posts, ignoring --limit"))
          .arg(fields_option()),
      "List"));
  // Blog posts are addressed by content ID alone, so the argument has the id "id" and does not use
  // the page reference help, which promises URLs and SPACE:Title.
  blog.add_subcommand(with_record_group(
      cli::command("get")
          .with_about("Get one blog post by content ID")
          .arg(text_positional("id", "Blog post content ID"))
          .arg(flag("show_body", "Include storage-format body content in the result")),
      "Get"));
  blog.add_subcommand(write_content_command(
      "Create a blog post from Markdown or storage-format content", "BlogWriteContentArgs",
      "New blog post title", false));
  // The shared builder names its positional "reference" for blog posts too, although get and
  // delete in this subtree call theirs "id". Code reading the parsed values must follow that
  // difference.
  blog.add_subcommand(update_content_command(
      "Update a blog post while preserving unspecified content and metadata", "BlogUpdateContentArgs",
      "Blog post content ID", false));
  blog.add_subcommand(with_record_group(cli::command("delete")
                                            .with_about("Permanently delete a blog post after confirmation")
                                            .arg(text_positional("id", "Blog post content ID")),
                                        "Delete"));
  return blog;
}

// Same assembly as build_page_command, but without usage examples after the help.
cli::CommandDef build_blog_command() {
  CommandDef blog = with_empty_group(
      cli::command("blog").with_about("List, inspect, create, update, or delete blog posts"), "Blog");
  return as_group(build_blog_subcommands(std::move(blog)));
}

}  // namespace velmora
