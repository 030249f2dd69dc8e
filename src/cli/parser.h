// The command-line parser over the declarative tree of "cli/tree.h": turns
// the process arguments into matches (values by argument id, level by level,
// with where each value came from) or a parser error that renders the way
// the user sees it (help and version requests included).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/tree.h"

namespace velmora::cli {

// Where a value came from; ordered so that a later source outranks an earlier one.
enum class ValueSource { Default = 0, Environment = 1, CommandLine = 2 };

// Text and Path values hold their text (path bytes unchanged), U64 and Usize
// their integer, Bool its truth value.
using TypedValue = std::variant<std::string, std::uint64_t, bool>;

// One declared argument at one command level, given or not.
struct MatchedArg {
  ArgAction action = ArgAction::Set;
  ValueKind kind = ValueKind::Text;
  std::optional<ValueSource> source;  // none: absent
  std::vector<TypedValue> values;      // in command-line order
  std::vector<std::string> raw;        // the value texts as given
  std::size_t occurrences = 0;         // for flags and counts
  bool present() const { return source.has_value(); }
};

// The parse result of one command level. Every argument declared at the
// level (its own and the inherited global ones) has an entry. Reading an id
// that is not declared here, or with a type other than its declaration, is a
// programming fault and stops the process with
// "Mismatch between definition and access of `{id}`. {why}".
class ArgMatches {
 public:
  // Whether the id holds any value, whatever its source (defaults included).
  bool contains(std::string_view id) const;
  // Where the value of the id came from; none when absent.
  std::optional<ValueSource> value_source(std::string_view id) const;
  // Given on the command line or taken from the environment (defaults do not count).
  bool is_given(std::string_view id) const;

  // One value (Text and Path kinds); none when absent.
  std::optional<std::string> get_text(std::string_view id) const;
  // One value (U64 and Usize kinds).
  std::optional<std::uint64_t> get_u64(std::string_view id) const;
  std::optional<std::size_t> get_usize(std::string_view id) const;
  // One value (Bool kind, a valued "true"/"false" argument).
  std::optional<bool> get_bool(std::string_view id) const;
  // A flag (SetTrue): true when given, false otherwise.
  bool get_flag(std::string_view id) const;
  // A counting flag: the number of occurrences.
  std::uint64_t get_count(std::string_view id) const;
  // All values (Text and Path kinds; U64 and Usize), in command-line order.
  std::vector<std::string> get_many_text(std::string_view id) const;
  std::vector<std::uint64_t> get_many_u64(std::string_view id) const;

  // The same, moving the value out so that each id is read once.
  std::optional<std::string> take_text(std::string_view id);
  std::optional<std::uint64_t> take_u64(std::string_view id);
  std::optional<std::size_t> take_usize(std::string_view id);
  std::optional<bool> take_bool(std::string_view id);
  bool take_flag(std::string_view id);
  std::vector<std::string> take_many_text(std::string_view id);
  std::vector<std::uint64_t> take_many_u64(std::string_view id);

  // The chosen subcommand of this level.
  const std::string* subcommand_name() const { return sub_ ? &sub_->first : nullptr; }
  const ArgMatches* subcommand_matches() const { return sub_ ? sub_->second.get() : nullptr; }
  ArgMatches* subcommand_matches() { return sub_ ? sub_->second.get() : nullptr; }
  // Moves the chosen subcommand out (name and matches).
  std::optional<std::pair<std::string, ArgMatches>> take_subcommand();
  // Names of the chosen subcommands from this level down ("page", "list").
  std::vector<std::string> subcommand_path() const;

  // Raw access for the parser and for tests.
  const MatchedArg* find(std::string_view id) const;
  MatchedArg* find_mut(std::string_view id);
  MatchedArg& declare(const std::string& id, ArgAction action, ValueKind kind);
  void set_subcommand(std::string name, ArgMatches matches);
  const std::map<std::string, MatchedArg, std::less<>>& args() const { return args_; }

 private:
  const MatchedArg& expect(std::string_view id, const char* wanted, bool ok_text, bool ok_int,
                           bool ok_bool) const;
  std::map<std::string, MatchedArg, std::less<>> args_;
  std::optional<std::pair<std::string, std::unique_ptr<ArgMatches>>> sub_;
};

enum class ParseErrorKind {
  DisplayHelp,        // -h, --help, help: printed on stdout, exit 0
  DisplayVersion,     // -V, --version: printed on stdout, exit 0
  DisplayHelpOnMissingArgumentOrSubcommand,  // a group given nothing: its help on stderr, exit 2
  InvalidValue,       // not one of the possible values, or an empty one
  UnknownArgument,    // an option or surplus positional the command does not define
  InvalidSubcommand,  // a subcommand name the command does not define
  ValueValidation,    // a value check or the integer reading refused the value
  InvalidUtf8,
  ArgumentConflict,   // conflicting arguments, or one given more than once
  MissingRequiredArgument,
  MissingSubcommand,
  TooManyValues,      // a value attached to a flag
  Io,
};

// A parser error or a help/version answer, ready to print.
class ParseError {
 public:
  ParseError() = default;
  ParseError(ParseErrorKind kind, std::string rendered) : kind_(kind), rendered_(std::move(rendered)) {}

  // An error made outside the parser (the readers of matches) from a kind
  // and a bare message; `with_usage` renders it like the parser's own.
  static ParseError raw(ParseErrorKind kind, std::string message);
  // Renders a raw error against the root command of `root`: "error: {message}",
  // the usage line and the "--help" tip. Already rendered errors pass unchanged.
  ParseError with_usage(const CommandDef& root, std::string_view bin_name = {}) &&;

  ParseErrorKind kind() const { return kind_; }
  // The whole text as printed, ending with a new line. No terminal styling.
  const std::string& rendered() const { return rendered_; }
  // The bare message (a raw error's message, else the first line without "error: ").
  const std::string& message() const { return message_; }
  bool is_help_or_version() const {
    return kind_ == ParseErrorKind::DisplayHelp || kind_ == ParseErrorKind::DisplayVersion;
  }
  bool use_stderr() const { return !is_help_or_version(); }
  int exit_code() const { return is_help_or_version() ? 0 : 2; }
  // Writes `rendered()` to stdout or stderr as `use_stderr()` says.
  void print() const;

  void set_message(std::string m) { message_ = std::move(m); }

 private:
  ParseErrorKind kind_ = ParseErrorKind::Io;
  std::string rendered_;
  std::string message_;
  bool raw_ = false;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct ParseOptions {
  std::string bin_name;  // program name shown in usage lines; empty: the root's name
  EnvLookup env;         // empty: the process environment
};

class ParseOutcome {
 public:
  ParseOutcome(ArgMatches m) : v_(std::move(m)) {}  // NOLINT
  ParseOutcome(ParseError e) : v_(std::move(e)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  ArgMatches& matches() { return std::get<0>(v_); }
  const ArgMatches& matches() const { return std::get<0>(v_); }
  ParseError& error() { return std::get<1>(v_); }
  const ParseError& error() const { return std::get<1>(v_); }

 private:
  std::variant<ArgMatches, ParseError> v_;
};

// Parses `args` (without the program name; operating-system strings, not
// necessarily UTF-8) against `root`.
ParseOutcome parse_command_line(const CommandDef& root, const std::vector<std::string>& args,
                                const ParseOptions& options = {});

// The program name for usage lines from argv[0]: its file name when that is
// valid UTF-8, else none.
std::optional<std::string> program_name_from_path(std::string_view argv0);

// The process environment as an `EnvLookup`.
std::optional<std::string> process_env(const std::string& name);

// How an argument is named in messages: "--output <format>", "--diff",
// "<PATH>", "<FILES>...".
std::string arg_display(const ArgDef& arg);

}  // namespace velmora::cli
