// The document root with its fixed tables, the entry selection of
// `--command`, and the `schema` command itself.
#include <fmt/format.h>

#include <utility>

#include "output/stream.h"
#include "schema/schema.h"

namespace velmora {

namespace {

using nlohmann::json;

// Fixed texts of the schema's own; not the options' help texts.
json global_args() {
  // Both spellings of the option share this list, so "--output" and "-o" cannot offer different
  // values. The description of "--output" also names the formats in words and has to follow a
  // change here.
  const json formats = json::array({"auto", "text", "json"});
  json out = json::array();
  // nlohmann turns the braced list into an object because each element is a pair that starts with
  // a string. With one element of another form the whole entry would become an array.
  out.push_back({{"name", "--output"},
                 {"type", "string"},
                 {"description",
                  "Output format: auto (default), text, or json. Auto uses JSON when stdout is not a "
                  "terminal."},
                 {"enum", formats},
                 {"default", "auto"}});
  out.push_back({{"name", "-o"},
                 {"type", "string"},
                 {"description", "Short form of --output."},
                 {"enum", formats},
                 {"default", "auto"}});
  out.push_back({{"name", "--profile"}, {"type", "string"}, {"description", "Configuration profile name"}});
  out.push_back({{"name", "--quiet"},
                 {"type", "boolean"},
                 {"description", "Suppress progress and informational messages"}});
  out.push_back({{"name", "--no-color"}, {"type", "boolean"}, {"description", "Disable ANSI color"}});
  out.push_back({{"name", "--yes"},
                 {"type", "boolean"},
                 {"description", "Skip confirmation prompts for destructive operations"}});
  return out;
}

// An exit code does not identify a kind. Code 2 stands for four kinds, and code 5 covers both
// "api_error", which is not retryable, and "network", which is. A caller deciding whether to try
// again therefore needs "kind" or "retryable", not the code alone.
json error_table() {
  struct Row {
    const char* kind;
    int exit_code;
    bool retryable;
    const char* description;
  };
  static constexpr Row kRows[] = {
      {"invalid_input", 2, false, "The command arguments or input data were invalid."},
      {"tty_required", 2, false, "Interactive setup was requested without a terminal."},
      {"confirmation_required", 2, false,
       "A destructive operation requires confirmation. Re-run with --yes to confirm."},
      {"read_only", 2, false, "The selected profile forbids write operations."},
      {"auth", 3, false, "Authentication failed or credentials are missing/invalid."},
      {"not_found", 4, false, "The requested resource was not found."},
      {"api_error", 5, false, "Confluence returned an API error."},
      {"network", 5, true, "A connection or timeout failure prevented the request."},
      {"rate_limit", 6, true, "Confluence rate-limited the request."},
      {"conflict", 7, false, "A conflict occurred, such as a version mismatch or duplicate resource."},
      {"unexpected_error", 1, false, "An unexpected local or transport error occurred."},
  };
  json out = json::array();
  for (const auto& row : kRows) {
    out.push_back({{"kind", row.kind},
                   {"exit_code", row.exit_code},
                   {"retryable", row.retryable},
                   {"description", row.description}});
  }
  return out;
}

}  // namespace

json build_schema_document(const cli::CommandDef& cli) {
  std::vector<json> entries;
  // The empty prefix makes top-level names stand alone: "search" is stored as "search", without a
  // leading blank.
  build_command_schema_entries(cli, "", entries);

  json root = json::object();
  root["verbatlas"] = "0.3";
  root["response_contract"] = "1";
  root["name"] = "velmora";
  root["version"] = "0.1.32";
  root["description"] = "A CLI for reading, searching, syncing, and automating Confluence";
  root["output"] = json{{"tty", "text"}, {"piped", "json"}};
  root["global_args"] = global_args();
  root["errors"] = error_table();
  // Parentheses matter here: with braces nlohmann could take the list as the single element of a
  // new array.
  root["commands"] = json(std::move(entries));
  // Works on the entries under "commands", so it has to run after they are in place.
  command_contract_fields(root);
  return root;
}

// Compacts in place with two iterators. For entries A, B, C and the path of B, A is set to null, B
// moves into slot 0, C is set to null, and the erase drops everything from slot 1 on.
std::vector<json> find_schema_command(std::vector<json> entries, std::string_view path) {
  auto write = entries.begin();
  for (auto read = entries.begin(); read != entries.end(); ++read) {
    bool keep = false;
    if (read->is_object()) {
      const auto name = read->find("name");
      // The type test comes before get_ref, which throws when the value is not a string.
      keep = name != read->end() && name->is_string() && name->get_ref<const std::string&>() == path;
    }
    if (keep) {
      // An entry already in its place is skipped, as moving a value onto itself could lose it.
      if (write != read) *write = std::move(*read);
      ++write;
    } else {
      *read = nullptr;  // release the rejected entry now, not at the end
    }
  }
  entries.erase(write, entries.end());
  return entries;
}

Result<std::string> render_schema_document(const json& document) {
  try {
    // The strict handler throws on ill-formed UTF-8 instead of altering the text, and the catch
    // below turns that into an ordinary error.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::strict);
    text += '\n';
    return text;
  } catch (const std::exception&) {
    return Error("serialize schema");
  }
}

Result<bool> print_command_schema(const cli::CommandDef& cli, const std::optional<std::string>& command) {
  json document = build_schema_document(cli);
  if (command) {
    std::vector<json> entries;
    // Moves the array out of the document instead of copying it; "commands" is assigned again
    // below.
    if (auto it = document.find("commands"); it != document.end() && it->is_array())
      entries = std::move(it->get_ref<json::array_t&>());
    auto kept = find_schema_command(std::move(entries), *command);
    const bool found = !kept.empty();
    document["commands"] = json(std::move(kept));
    // Leaves before anything is rendered, so an unknown command produces no partial output.
    if (!found) return false;
  }
  VM_TRY(text, render_schema_document(document));
  VM_CHECK(write_stdout(text));
  return true;
}

}  // namespace velmora
