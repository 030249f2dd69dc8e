// Reading the parser's matches into the typed records, once, right after a
// successful parse. A reading failure is a parser error of the
// missing-subcommand, invalid-subcommand or missing-required-argument kind,
// rendered like the parser's own.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/args/records.h"
#include "cli/parser.h"

namespace velmora {

template <class T>
class ParseResult {
 public:
  ParseResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  ParseResult(cli::ParseError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  cli::ParseError& error() { return std::get<1>(v_); }
  const cli::ParseError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, cli::ParseError> v_;
};

// Parses `args` (without the program name) against `build_cli_command()` and
// reads the global options and the chosen command. Help and version
// requests come back as errors of their own kinds, unchanged.
ParseResult<Cli> parse_cli_matches(const std::vector<std::string>& args,
                                   const cli::ParseOptions& options = {});

// Reads the chosen top-level command out of the root's matches.
ParseResult<CliCommand> parse_command_matches(cli::ArgMatches& matches);

// Readers of the records with a reader of their own.
ParseResult<BodyInput> body_input_from_matches(cli::ArgMatches& matches);
ParseResult<ProfileInputArgs> profile_input_args_from_matches(cli::ArgMatches& matches);
ParseResult<AuthLoginArgs> auth_login_args_from_matches(cli::ArgMatches& matches);
ParseResult<DoctorArgs> doctor_args_from_matches(cli::ArgMatches& matches);
ParseResult<PlanArgs> plan_args_from_matches(cli::ArgMatches& matches);
ParseResult<TuiArgs> tui_args_from_matches(cli::ArgMatches& matches);
ParseResult<ApplyArgs> apply_args_from_matches(cli::ArgMatches& matches);
ParseResult<AttachmentCommand> attachment_command_from_matches(cli::ArgMatches& matches);
ParseResult<LabelCommand> label_command_from_matches(cli::ArgMatches& matches);
ParseResult<CommentCommand> comment_command_from_matches(cli::ArgMatches& matches);
ParseResult<PropertyCommand> property_command_from_matches(cli::ArgMatches& matches);

}  // namespace velmora
