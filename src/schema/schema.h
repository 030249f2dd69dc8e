// The `schema` command's document: a machine-readable description of every
// runnable command, its arguments, behaviour flags, output fields and error
// contract. Built at run time from the command tree plus fixed tables; every
// JSON object in it is a sorted map (nlohmann's default object type), so the
// insertion order never shows in the output.
//
// The schema layer only reads the tree's plain data (cli/tree.h, header
// only); whoever calls it builds the tree, which keeps this library free of
// the command-line library that depends on it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree.h"
#include "records/error.h"

namespace velmora {

// The address of the description format's own JSON schema, version 0.3.
inline constexpr const char* kSchemaFormatRef = "https://verbatlas.dev/schema/v0.3.json";

// The whole document for the top-level command `cli`.
nlohmann::json build_schema_document(const cli::CommandDef& cli);

// Appends one entry per runnable command below `command`, depth first in
// definition order. `prefix` is the command path of `command` ("" at the
// top level).
void build_command_schema_entries(const cli::CommandDef& command, std::string_view prefix,
                                  std::vector<nlohmann::json>& entries);

// The descriptor of one argument: "name", "type", and "enum",
// "description", "required", "default" where they apply.
nlohmann::json describe_command_args(const cli::ArgDef& arg);

// Behaviour predicates on a command path ("page get"), byte for byte.
bool is_mutating_command(std::string_view path);
bool is_idempotent_command(std::string_view path);
bool is_destructive_command(std::string_view path);

// The output field descriptors of a command path; empty for a path the
// fixed table does not hold.
std::vector<nlohmann::json> command_output_fields(std::string_view path);

// Adds the contract keys ("cardinality", "pagination", ...) to every entry
// of the document's "commands", in place. A document of another shape is
// left as it is.
void command_contract_fields(nlohmann::json& document);

// Keeps the entries whose "name" is a string equal to `path` byte for byte,
// in their order, reusing the list's storage; every other entry is released
// as the pass reaches it.
std::vector<nlohmann::json> find_schema_command(std::vector<nlohmann::json> entries,
                                                std::string_view path);

// The document as two-space pretty JSON followed by one newline.
Result<std::string> render_schema_document(const nlohmann::json& document);

// The `schema` command for the tree `cli`: with `command`, the document keeps
// only that command's entry. Writes the document to standard output and
// returns true; returns false and writes nothing when `command` names no
// entry. A failed write to standard output is the only error.
Result<bool> print_command_schema(const cli::CommandDef& cli, const std::optional<std::string>& command);

}  // namespace velmora
