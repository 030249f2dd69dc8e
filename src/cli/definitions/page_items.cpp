// attachment, label, comment and property: the items hanging off one page;
// and completions and schema, which describe the tree itself.
#include "cli/definitions/common.h"
#include "cli/definitions/definitions.h"

namespace velmora {

using namespace velmora::defs;

namespace {

// Builds a new definition on each call, because every command owns its arguments. The shared id
// "reference" lets the page be looked up the same way for all commands that use it.
ArgDef reference_positional() { return text_positional("reference", kPageReferenceHelp); }

// One definition serves the list subcommands of attachment, label, comment and property; only the
// description differs. A change to an argument or to the default limit here reaches all four.
// Unlike the page and blog lists it offers no flag to fetch everything.
CommandDef list_command(std::string about) {
  return with_record_group(cli::command("list")
                               .with_about(std::move(about))
                               .arg(reference_positional())
                               .arg(limit_option(cli_default_values().hundred))
                               .arg(offset_option())
                               .arg(fields_option()),
                           "List");
}

// Expects cmd to carry its own positionals already, so that they come before the body arguments.
// The record group is created empty and those positionals stay outside it: for comment add,
// "reference" is an argument of the command but not a member of "Add".
CommandDef with_body_input(CommandDef cmd, std::string record_group) {
  cmd = with_empty_group(std::move(cmd), std::move(record_group));
  for (auto& a : body_input_args()) cmd.add_arg(std::move(a));
  cmd.add_group(body_input_group());
  return cmd;
}

}  // namespace

// Appends list, download, upload and delete to the given command and returns it. Requiring a
// subcommand is left to build_attachment_command.
cli::CommandDef build_attachment_subcommands(cli::CommandDef attachment) {
  attachment.add_subcommand(list_command("List attachments on a page"));
  // The three positionals are read in this order: page, attachment, destination. The destination
  // has the id "output", which is distinct from the global --output option, since that one is
  // stored under "output_format". Without the force flag an existing file is not meant to be
  // replaced.
  attachment.add_subcommand(with_record_group(
      cli::command("download")
          .with_about("Download one attachment without overwriting by default")
          .arg(reference_positional())
          .arg(text_positional("attachment_id", "Attachment content ID"))
          .arg(path_positional("output", "Destination file path"))
          .arg(flag("force", "Replace an existing output file")),
      "Download"));
  // Files are given with --file, while the id is "files". Being both required and repeatable, the
  // option must appear at least once and may appear more often, as in `--file a.pdf --file b.pdf`.
  // The page reference is the sole positional, so a file name without --file is not read as a file
  // to upload.
  attachment.add_subcommand(with_record_group(
      cli::command("upload")
          .with_about("Upload one or more files to a page, optionally replacing same-named attachments")
          .arg(reference_positional())
          .arg(cli::arg_option("files")
                   .with_long("file")
                   .repeatable()
                   .as_required()
                   .with_kind(ValueKind::Path)
                   .with_help("Local file to upload; repeat for multiple files"))
          .arg(cli::arg_option("comment").with_help("Version comment recorded by Confluence"))
          .arg(flag("replace", "Replace same-named remote attachments after confirmation"))
          .arg(flag("minor_edit", "Mark uploaded attachment versions as minor edits")),
      "Upload"));
  // Asks for the page as well as the attachment ID, in the same order as download.
  attachment.add_subcommand(with_record_group(
      cli::command("delete")
          .with_about("Permanently delete an attachment after confirmation")
          .arg(reference_positional())
          .arg(text_positional("attachment_id", "Attachment content ID")),
      "Delete"));
  return attachment;
}

// The description is set after the subcommands have been added, which changes nothing in the
// result because each step fills a separate part of the definition. The moves hand the one object
// along, so the local must not be read after the return expression takes it.
cli::CommandDef build_attachment_command() {
  CommandDef attachment = with_empty_group(cli::command("attachment"), "Attachment");
  attachment = build_attachment_subcommands(std::move(attachment));
  return as_group(std::move(attachment)
                      .with_about("List, download, upload, or delete attachments; uploads can "
                                  "replace existing files"));
}

// Add and remove take the same two positionals, page then label, and each wraps them in its own
// record group, so both ids are members there.
cli::CommandDef build_label_command() {
  CommandDef label =
      with_empty_group(cli::command("label").with_about("List, add, or remove page labels"), "Label");
  label.add_subcommand(list_command("List labels on a page"));
  label.add_subcommand(with_record_group(cli::command("add")
                                             .with_about("Add a label to a page")
                                             .arg(reference_positional())
                                             .arg(text_positional("label", "Label name")),
                                         "Add"));
  label.add_subcommand(with_record_group(cli::command("remove")
                                             .with_about("Remove a label from a page after confirmation")
                                             .arg(reference_positional())
                                             .arg(text_positional("label", "Label name")),
                                         "Remove"));
  return as_group(std::move(label));
}

// List and add start from a page reference, while update and delete take a comment ID and no page,
// because the comment already exists.
cli::CommandDef build_comment_command() {
  CommandDef comment = with_empty_group(
      cli::command("comment").with_about("List, add, update, or delete page comments"), "Comment");
  comment.add_subcommand(list_command("List footer comments on a page"));
  // The reference is attached before with_body_input runs, which keeps it ahead of the shared body
  // arguments. The same holds for the comment ID in update.
  comment.add_subcommand(with_body_input(
      cli::command("add").with_about("Add a footer comment to a page").arg(reference_positional()),
      "Add"));
  comment.add_subcommand(with_body_input(cli::command("update")
                                             .with_about("Replace an existing comment body")
                                             .arg(text_positional("comment_id", "Comment content ID")),
                                         "Update"));
  comment.add_subcommand(with_record_group(
      cli::command("delete")
          .with_about("Permanently delete a comment after confirmation")
          .arg(text_positional("comment_id", "Comment content ID")),
      "Delete"));
  return as_group(std::move(comment));
}

// The lambda returns a new "key" argument on every call, so get, set and delete each own one while
// sharing its id and help text.
cli::CommandDef build_property_subcommands(cli::CommandDef property) {
  auto key = [] { return text_positional("key", "Property key"); };
  property.add_subcommand(list_command("List content properties on a page"));
  property.add_subcommand(with_record_group(
      cli::command("get").with_about("Get one content property").arg(reference_positional()).arg(key()),
      "Get"));
  // Positional order is page, key, value. The raw flag affects how the value is read: 42 is a JSON
  // number by default and the string "42" with the flag. Text that is not valid JSON ends up as a
  // string either way.
  property.add_subcommand(with_record_group(
      cli::command("set")
          .with_about("Create or replace a content property")
          .arg(reference_positional())
          .arg(key())
          .arg(text_positional("value",
                               "JSON value by default; invalid JSON is stored as a string and may be "
                               "process-visible"))
          .arg(flag("raw", "Always store VALUE as a string instead of parsing JSON")),
      "Set"));
  property.add_subcommand(with_record_group(
      cli::command("delete")
          .with_about("Permanently delete a content property after confirmation")
          .arg(reference_positional())
          .arg(key()),
      "Delete"));
  return property;
}

// Put together like the attachment command: empty group, subcommands, then description and the
// as_group settings.
cli::CommandDef build_property_command() {
  CommandDef property = with_empty_group(cli::command("property"), "Property");
  property = build_property_subcommands(std::move(property));
  return as_group(
      std::move(property).with_about("List, inspect, set, or delete page content properties"));
}

// A leaf command whose one argument is required and limited to the listed shells, so an unlisted
// name can be turned down during parsing instead of reaching the script generator.
cli::CommandDef build_completions_command() {
  return with_record_group(
      cli::command("completions")
          .with_about("Generate a completion script for a supported shell")
          .with_after_help("This command always writes an opaque shell script; --output does not "
                           "transform it.")
          .arg(cli::arg_positional("shell")
                   .as_required()
                   .with_possible_values(completion_shell_values())
                   .with_help("Shell whose completion syntax should be generated")),
      "Completions");
}

// The path is one option value, so a nested command has to be quoted, as in `--command 'page
// get'`. The option is not required; leaving it out asks for the schema as a whole.
cli::CommandDef build_schema_command() {
  return with_record_group(cli::command("schema")
                               .with_about("Output JSON schema for agent integration")
                               .with_after_help("This command always writes JSON; --output does not "
                                                "transform the schema.")
                               .arg(cli::arg_option("command").with_help(
                                   "Return only one complete command path")),
                           "Schema");
}

}  // namespace velmora
