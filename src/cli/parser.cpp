/*
 * Turns the words of a command line into nested ArgMatches, or into a ParseError that holds the
 * text to show, which covers help and version output too. Parser::run reads the words left to
 * right and opens a Level for each command it enters. Once the words are used up, it fills in
 * environment values and defaults, carries global arguments across levels, validates, and nests
 * the levels, in that order. The ArgMatches accessors then read typed values by argument id and
 * abort the program when the id or type does not fit the declaration.
 */
#include "cli/parser.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "cli/help.h"
#include "cli/jaro.h"
#include "cli/parser_text.h"
#include "records/utf8.h"

namespace velmora::cli {

// ---------------------------------------------------------------------------
// ArgMatches

namespace {

// Reports a programming error, not a user error: the program asked for an id or type that the
// command's declaration does not offer. Being noreturn, it lets the accessors dereference their
// lookup right after the null test.
[[noreturn]] void mismatch(std::string_view id, std::string_view why) {
  std::string text = fmt::format("Mismatch between definition and access of `{}`. {}", id, why);
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

const char* kind_name(ValueKind k) {
  switch (k) {
    case ValueKind::Text: return "text";
    case ValueKind::Path: return "path";
    case ValueKind::U64: return "u64";
    case ValueKind::Usize: return "usize";
    case ValueKind::Bool: return "bool";
  }
  return "?";
}

bool is_text_kind(ValueKind k) { return k == ValueKind::Text || k == ValueKind::Path; }
bool is_int_kind(ValueKind k) { return k == ValueKind::U64 || k == ValueKind::Usize; }

}  // namespace

// Returns null for an undeclared id instead of aborting; the parser uses that to tell argument ids
// from group ids and to pass over the built-in arguments, which enter() does not declare.
const MatchedArg* ArgMatches::find(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

MatchedArg* ArgMatches::find_mut(std::string_view id) {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

// Creates the entry, or reuses the one already under this id: action and kind are overwritten,
// values and source stay. The parser declares a level's entries before it reads words for it, so a
// lookup can tell "not given" from "not declared".
MatchedArg& ArgMatches::declare(const std::string& id, ArgAction action, ValueKind kind) {
  auto& m = args_[id];
  m.action = action;
  m.kind = kind;
  return m;
}

// Replaces a subcommand set before. The matches move to the heap because an ArgMatches cannot
// directly contain another one.
void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  sub_.emplace(std::move(name), std::make_unique<ArgMatches>(std::move(matches)));
}

// An undeclared id aborts here rather than reading as false, so a mistyped id shows up on the
// first call.
bool ArgMatches::contains(std::string_view id) const {
  const MatchedArg* m = find(id);
  if (!m) mismatch(id, "Unknown argument or group id. Make sure you are using the argument id and not the short or long flags");
  return m->present();
}

std::optional<ValueSource> ArgMatches::value_source(std::string_view id) const {
  const MatchedArg* m = find(id);
  if (!m) mismatch(id, "Unknown argument or group id. Make sure you are using the argument id and not the short or long flags");
  return m->source;
}

// A value from the environment counts as given, a default does not; without a source the answer is
// false.
bool ArgMatches::is_given(std::string_view id) const {
  auto s = value_source(id);
  return s && *s != ValueSource::Default;
}

// The gate before std::get in the value readers. read_value() stores a string for Text and Path, a
// 64-bit unsigned integer for U64 and Usize, and a bool for Bool, so a kind that passes here
// guarantees the stored type. A new kind has to be added in both places. Flags and counts hold no
// value and fail whatever their kind.
const MatchedArg& ArgMatches::expect(std::string_view id, const char* wanted, bool ok_text, bool ok_int,
                                     bool ok_bool) const {
  const MatchedArg* m = find(id);
  if (!m) mismatch(id, "Unknown argument or group id. Make sure you are using the argument id and not the short or long flags");
  bool valued = m->action == ArgAction::Set || m->action == ArgAction::Append;
  bool ok = valued && ((ok_text && is_text_kind(m->kind)) || (ok_int && is_int_kind(m->kind)) ||
                       (ok_bool && m->kind == ValueKind::Bool));
  if (!ok) {
    std::string declared = valued ? kind_name(m->kind)
                           : m->action == ArgAction::SetTrue ? "flag" : "count";
    mismatch(id, fmt::format("Could not read the value as {}, the argument is declared as {}", wanted, declared));
  }
  return *m;
}

// For an argument that may repeat, this is the first value; get_many_text() returns them all.
// nullopt means there is no value, while an empty string can be a value that was given.
std::optional<std::string> ArgMatches::get_text(std::string_view id) const {
  const auto& m = expect(id, "text", true, false, false);
  if (m.values.empty()) return std::nullopt;
  return std::get<std::string>(m.values.front());
}

std::optional<std::uint64_t> ArgMatches::get_u64(std::string_view id) const {
  const auto& m = expect(id, "an unsigned integer", false, true, false);
  if (m.values.empty()) return std::nullopt;
  return std::get<std::uint64_t>(m.values.front());
}

// Shares the check of get_u64(), so an argument declared as U64 can be read this way too, and a
// Usize one through get_u64().
std::optional<std::size_t> ArgMatches::get_usize(std::string_view id) const {
  auto v = get_u64(id);
  if (!v) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

std::optional<bool> ArgMatches::get_bool(std::string_view id) const {
  const auto& m = expect(id, "bool", false, false, true);
  if (m.values.empty()) return std::nullopt;
  return std::get<bool>(m.values.front());
}

// An environment variable can switch a flag on as well: finish_level() then sets occurrences to 1,
// which is what the last line tests.
bool ArgMatches::get_flag(std::string_view id) const {
  const MatchedArg* m = find(id);
  if (!m) mismatch(id, "Unknown argument or group id. Make sure you are using the argument id and not the short or long flags");
  if (m->action != ArgAction::SetTrue)
    mismatch(id, "Could not read the value as a flag, the argument is not declared as a flag");
  return m->present() && m->occurrences > 0;
}

// Accepts plain flags too, for which the result is 0 or 1, since occurrence() refuses a second one
// at the same level.
std::uint64_t ArgMatches::get_count(std::string_view id) const {
  const MatchedArg* m = find(id);
  if (!m) mismatch(id, "Unknown argument or group id. Make sure you are using the argument id and not the short or long flags");
  if (m->action != ArgAction::Count && m->action != ArgAction::SetTrue)
    mismatch(id, "Could not read the value as a count, the argument takes values");
  return m->occurrences;
}

std::vector<std::string> ArgMatches::get_many_text(std::string_view id) const {
  const auto& m = expect(id, "text", true, false, false);
  std::vector<std::string> out;
  out.reserve(m.values.size());
  for (const auto& v : m.values) out.push_back(std::get<std::string>(v));
  return out;
}

std::vector<std::uint64_t> ArgMatches::get_many_u64(std::string_view id) const {
  const auto& m = expect(id, "an unsigned integer", false, true, false);
  std::vector<std::uint64_t> out;
  for (const auto& v : m.values) out.push_back(std::get<std::uint64_t>(v));
  return out;
}

namespace {
// Drops what parsing stored but keeps action and kind, so the id stays declared and reading it
// again gives an empty result instead of aborting.
void clear_arg(MatchedArg& m) {
  m.values.clear();
  m.raw.clear();
  m.occurrences = 0;
  m.source.reset();
}
}  // namespace

// The take functions read first and clear afterwards. The order matters: the getter checks id and
// type, which makes the untested dereference of find_mut() valid, and its result is a copy that
// clearing does not touch. A second take of the same id gives nullopt, false or an empty list.
std::optional<std::string> ArgMatches::take_text(std::string_view id) {
  auto v = get_text(id);
  clear_arg(*find_mut(id));
  return v;
}
std::optional<std::uint64_t> ArgMatches::take_u64(std::string_view id) {
  auto v = get_u64(id);
  clear_arg(*find_mut(id));
  return v;
}
std::optional<std::size_t> ArgMatches::take_usize(std::string_view id) {
  auto v = get_usize(id);
  clear_arg(*find_mut(id));
  return v;
}
std::optional<bool> ArgMatches::take_bool(std::string_view id) {
  auto v = get_bool(id);
  clear_arg(*find_mut(id));
  return v;
}
bool ArgMatches::take_flag(std::string_view id) {
  bool v = get_flag(id);
  clear_arg(*find_mut(id));
  return v;
}
std::vector<std::string> ArgMatches::take_many_text(std::string_view id) {
  auto v = get_many_text(id);
  clear_arg(*find_mut(id));
  return v;
}
std::vector<std::uint64_t> ArgMatches::take_many_u64(std::string_view id) {
  auto v = get_many_u64(id);
  clear_arg(*find_mut(id));
  return v;
}

// Hands the nested matches over to the caller. sub_ is reset after the move, so a second call
// returns nullopt and subcommand_path() becomes empty.
std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
  if (!sub_) return std::nullopt;
  std::pair<std::string, ArgMatches> out{std::move(sub_->first), std::move(*sub_->second)};
  sub_.reset();
  return out;
}

// Walks down the nesting, so "page list" gives {"page", "list"}. After a parse the names are those
// of the command tree, since run() records the name of the command it found and not the word
// typed.
std::vector<std::string> ArgMatches::subcommand_path() const {
  std::vector<std::string> out;
  const ArgMatches* m = this;
  while (m && m->sub_) {
    out.push_back(m->sub_->first);
    m = m->sub_->second.get();
  }
  return out;
}

// ---------------------------------------------------------------------------
// ParseError

ParseError ParseError::raw(ParseErrorKind kind, std::string message) {
  // The text can be printed at once, without a usage line; message_ and raw_ are kept so that
  // with_usage() can build the fuller text later.
  ParseError e(kind, "error: " + message + "\n");
  e.message_ = std::move(message);
  e.raw_ = true;
  return e;
}

// Takes effect once: raw_ is cleared afterwards, and an error whose raw_ is not set passes through
// unchanged with the text it has. The usage line is the root's, whichever command the error came
// from. The call consumes the error it is made on, so the caller has to use the returned one.
ParseError ParseError::with_usage(const CommandDef& root, std::string_view bin_name) && {
  if (!raw_) return std::move(*this);
  HelpOptions ho;
  ho.bin_name = std::string(bin_name);
  std::string usage = render_usage(CommandChain{&root}, ho);
  rendered_ = fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message_, usage);
  raw_ = false;
  return std::move(*this);
}

void ParseError::print() const {
  std::FILE* out = use_stderr() ? stderr : stdout;
  // fwrite takes the length from the string, so a zero byte in the text does not cut it short.
  std::fwrite(rendered_.data(), 1, rendered_.size(), out);
  std::fflush(out);
}

std::optional<std::string> process_env(const std::string& name) {
  // A variable set to the empty string comes back as an empty string, not as nullopt;
  // finish_level() treats the two differently.
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// "/usr/bin/velmora" gives "velmora". A path that ends in a slash has nothing after it and gives
// nullopt, as does a name that is not UTF-8, so the caller needs a name to fall back on.
std::optional<std::string> program_name_from_path(std::string_view argv0) {
  auto slash = argv0.rfind('/');
  std::string_view file = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (file.empty() || !is_valid_utf8(file)) return std::nullopt;
  return std::string(file);
}

// The spelling used in messages: "<SPACE>" for a positional, "<SPACE>..." if it can repeat,
// "--output <FORMAT>" for an option with a value, and "-v" where there is no long name. When both
// names exist, the long one is shown.
std::string arg_display(const ArgDef& arg) {
  if (arg.is_positional()) {
    std::string s = "<" + arg.value_name + ">";
    if (arg.action == ArgAction::Append) s += "...";
    return s;
  }
  std::string s = !arg.long_name.empty() ? "--" + arg.long_name : std::string("-") + arg.short_name;
  if (arg.takes_value()) s += " <" + arg.value_name + ">";
  return s;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// The parts of an error before layout; make_error() leaves out the sections that are empty.
struct ErrorText {
  std::string message;
  std::vector<std::string> extra;  // lines right under the message
  std::vector<std::string> tips;
  std::optional<std::string> usage;
};

// Lays out the message, the extra lines, the tips after a blank line, the usage after another, and
// the pointer to --help at the end. The bare message is stored beside the rendered text.
ParseError make_error(ParseErrorKind kind, const ErrorText& t) {
  std::string out = "error: " + t.message + "\n";
  for (const auto& e : t.extra) out += e + "\n";
  if (!t.tips.empty()) {
    out += "\n";
    for (const auto& tip : t.tips) out += "  tip: " + tip + "\n";
  }
  if (t.usage) out += "\nUsage: " + *t.usage + "\n";
  out += "\nFor more information, try '--help'.\n";
  ParseError e(kind, std::move(out));
  e.set_message(t.message);
  return e;
}

std::string possible_values_line(const std::vector<std::string>& values) {
  std::string out = "  [possible values: ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += values[i];
  }
  return out + "]";
}

// A function-local static keeps the list alive after the call, so closed_set() can return its
// address.
const std::vector<std::string>& bool_values() {
  static const std::vector<std::string> v{"true", "false"};
  return v;
}

// A Bool uses its two words even if possible_values holds others. Null means that the values are
// open. The pointer refers to the definition or to the static list, so the caller must not free
// it.
const std::vector<std::string>* closed_set(const ArgDef& arg) {
  if (arg.kind == ValueKind::Bool) return &bool_values();
  if (!arg.possible_values.empty()) return &arg.possible_values;
  return nullptr;
}

// The standard unsigned integer reading: optional "+", then decimal digits.
std::optional<std::string> read_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  // "+7" reads as 7, and a lone "+" fails as an invalid digit rather than as an empty string.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product itself could wrap. The maximum is
    // 18446744073709551615: with v = 1844674407370955161 the digit 5 still passes, because (max -
    // 5) / 10 equals v, but for 6 the bound drops to 1844674407370955160 and the number is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::string("number too large to fit in target type");
    v = v * 10 + d;
  }
  // Written on success alone; a failure leaves the caller's variable as it was.
  out = v;
  return std::nullopt;
}

// Holds the state of one parse: a Level for each command entered, the root first. The tree and the
// options are kept by reference and must outlive the object. run() moves the matches out of
// levels_, so an object serves a single call.
class Parser {
 public:
  Parser(const CommandDef& root, const ParseOptions& options) : root_(root), options_(options) {
    help_.bin_name = options.bin_name;
    help_.env = options.env;
  }

  ParseOutcome run(const std::vector<std::string>& args);

 private:
  // What has been read for one command. The chain and the argument pointers refer to definitions
  // outside the Level, so they stay valid when levels_ grows and moves its elements.
  struct Level {
    CommandChain chain;
    // Includes the global arguments of the commands above, while positionals holds just the
    // command's own, in the order in which words fill them.
    std::vector<const ArgDef*> args;
    std::vector<const ArgDef*> positionals;
    ArgMatches matches;
    // Occurrences on the command line plus variables found in the environment, for this level
    // alone; zero lets validate() show help for a command that needs arguments.
    std::size_t explicit_count = 0;
    // The subcommand entered from here; empty on the deepest level.
    std::string sub_name;
  };

  std::string usage(const Level& lv) const { return render_usage(lv.chain, help_); }
  // A lookup set by the caller replaces the process environment altogether; a name it does not
  // know is not tried again there.
  std::optional<std::string> env(const std::string& name) const {
    return options_.env ? options_.env(name) : process_env(name);
  }

  void enter(const CommandChain& chain);
  const ArgDef* find_long(const Level& lv, std::string_view name) const;
  const ArgDef* find_short(const Level& lv, char c) const;
  std::optional<ParseError> read_value(const Level& lv, const ArgDef& arg, std::string_view raw,
                                       TypedValue& out) const;
  std::optional<ParseError> store_value(Level& lv, const ArgDef& arg, std::string_view raw, ValueSource src);
  std::optional<ParseError> occurrence(Level& lv, const ArgDef& arg);
  ParseError unknown_long(const Level& lv, std::string_view name) const;
  ParseError unknown_short(const Level& lv, std::string_view token) const;
  ParseError help_request(const CommandChain& chain, bool long_form) const {
    return ParseError(ParseErrorKind::DisplayHelp, render_help(chain, long_form, help_));
  }
  std::optional<ParseError> help_subcommand(const Level& lv, const std::vector<std::string>& args, std::size_t i);
  std::optional<ParseError> finish_level(Level& lv);
  std::optional<ParseError> validate(Level& lv);
  void propagate_globals();
  bool explicitly_given(const Level& lv, std::string_view id) const;

  const CommandDef& root_;
  const ParseOptions& options_;
  HelpOptions help_;
  std::vector<Level> levels_;
};

// Opens the level for the last command of the chain and makes it the current one. Pushing may move
// the existing levels, so a reference to a Level must not be used after this call.
void Parser::enter(const CommandChain& chain) {
  Level lv;
  lv.chain = chain;
  lv.args = level_arguments(chain);
  for (const auto& a : chain.back()->args)
    if (a.is_positional()) lv.positionals.push_back(&a);
  for (const ArgDef* a : lv.args) {
    // The built-ins are recognised by address. They end the parse when seen and carry no value, so
    // they get no entry, and code that runs over lv.args has to allow for the missing one.
    if (a == &builtin_help_arg() || a == &builtin_version_arg()) continue;
    lv.matches.declare(a->id, a->action, a->kind);
  }
  levels_.push_back(std::move(lv));
}

// Takes the name without dashes and without "=value". The test for an empty long_name matters for
// input such as "--=x", whose name is empty: it would otherwise match an option that has just a
// short form.
const ArgDef* Parser::find_long(const Level& lv, std::string_view name) const {
  for (const ArgDef* a : lv.args) {
    if (a->is_positional()) continue;
    if (!a->long_name.empty() && a->long_name == name) return a;
    for (const auto& al : a->aliases)
      if (al == name) return a;
  }
  return nullptr;
}

const ArgDef* Parser::find_short(const Level& lv, char c) const {
  for (const ArgDef* a : lv.args)
    if (!a->is_positional() && a->short_name == c) return a;
  return nullptr;
}

// Checks and converts one raw value without touching the matches. The order decides which message
// the user sees: closed set or encoding first, then the argument's own check, then number reading.
// An empty Text passes unless the set or the check refuses it.
std::optional<ParseError> Parser::read_value(const Level& lv, const ArgDef& arg, std::string_view raw,
                                             TypedValue& out) const {
  const std::string disp = arg_display(arg);
  if (const auto* set = closed_set(arg)) {
    if (!is_valid_utf8(raw) || raw.empty() || std::find(set->begin(), set->end(), raw) == set->end()) {
      ErrorText t;
      if (raw.empty())
        t.message = fmt::format("a value is required for '{}' but none was supplied", disp);
      else
        t.message = fmt::format("invalid value '{}' for '{}'", replace_invalid_utf8(raw), disp);
      t.extra.push_back(possible_values_line(*set));
      if (!raw.empty() && is_valid_utf8(raw))
        if (auto similar = most_similar(raw, *set)) t.tips.push_back(fmt::format("a similar value exists: '{}'", *similar));
      return make_error(ParseErrorKind::InvalidValue, t);
    }
  } else if (arg.kind == ValueKind::Path) {
    // A path may hold bytes that are not UTF-8, as file names on Linux can; only the empty one is
    // refused here.
    if (raw.empty()) {
      ErrorText t;
      t.message = fmt::format("a value is required for '{}' but none was supplied", disp);
      return make_error(ParseErrorKind::InvalidValue, t);
    }
  } else if (!is_valid_utf8(raw)) {
    ErrorText t;
    t.message = "invalid UTF-8 was detected in one or more arguments";
    t.usage = usage(lv);
    return make_error(ParseErrorKind::InvalidUtf8, t);
  }

  if (arg.check) {
    // Matters for paths without a closed set, which get this far with no encoding test. The check
    // function thus receives valid UTF-8 in all cases.
    if (!is_valid_utf8(raw)) {
      ErrorText t;
      t.message = "invalid UTF-8 was detected in one or more arguments";
      t.usage = usage(lv);
      return make_error(ParseErrorKind::InvalidUtf8, t);
    }
    if (auto why = arg.check(raw)) {
      ErrorText t;
      t.message = fmt::format("invalid value '{}' for '{}': {}", raw, disp, *why);
      return make_error(ParseErrorKind::ValueValidation, t);
    }
  }

  switch (arg.kind) {
    case ValueKind::Text:
    case ValueKind::Path:
      out = std::string(raw);
      break;
    case ValueKind::Bool:
      // The closed set has already narrowed the input to "true" or "false", so whatever is not
      // "true" is "false" here.
      out = raw == "true";
      break;
    case ValueKind::U64:
    case ValueKind::Usize: {
      std::uint64_t v = 0;
      if (auto why = read_u64(raw, v)) {
        ErrorText t;
        t.message = fmt::format("invalid value '{}' for '{}': {}", raw, disp, *why);
        return make_error(ParseErrorKind::ValueValidation, t);
      }
      out = v;
      break;
    }
  }
  return std::nullopt;
}

// Counts one occurrence of `arg` on the command line of `lv`, refusing a
// repetition where the argument takes one value or is a plain flag.
std::optional<ParseError> Parser::occurrence(Level& lv, const ArgDef& arg) {
  // Not null here: run() passes arguments taken from the level, enter() declared those except the
  // built-ins, and run() deals with the built-ins before it calls this.
  MatchedArg* m = lv.matches.find_mut(arg.id);
  // The test looks at this level's own entry, so a global option may appear once before and once
  // after a subcommand; propagate_globals() then settles on the deeper one.
  if (m->source == ValueSource::CommandLine &&
      (arg.action == ArgAction::Set || arg.action == ArgAction::SetTrue)) {
    ErrorText t;
    t.message = fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg));
    t.usage = usage(lv);
    return make_error(ParseErrorKind::ArgumentConflict, t);
  }
  if (m->source != ValueSource::CommandLine) clear_arg(*m);
  m->source = ValueSource::CommandLine;
  ++m->occurrences;
  ++lv.explicit_count;
  return std::nullopt;
}

// Converts first and records afterwards, so a refused value leaves the entry's values and source
// unchanged. The typed value and its raw text are appended together and share an index.
// Occurrences are not counted here, and the argument must have been declared at this level.
std::optional<ParseError> Parser::store_value(Level& lv, const ArgDef& arg, std::string_view raw,
                                              ValueSource src) {
  TypedValue v;
  if (auto e = read_value(lv, arg, raw, v)) return e;
  MatchedArg* m = lv.matches.find_mut(arg.id);
  m->source = src;
  m->values.push_back(std::move(v));
  m->raw.emplace_back(raw);
  return std::nullopt;
}

// Suggests from the long names that are not hidden; aliases are left out. The tip about "--" is
// the second choice, given when no name is close and the command has a positional that could take
// the word.
ParseError Parser::unknown_long(const Level& lv, std::string_view name) const {
  std::vector<std::string> longs;
  for (const ArgDef* a : lv.args)
    if (!a->hidden && !a->long_name.empty()) longs.push_back(a->long_name);
  ErrorText t;
  std::string shown = "--" + replace_invalid_utf8(name);
  t.message = fmt::format("unexpected argument '{}' found", shown);
  auto similar = most_similar(replace_invalid_utf8(name), longs);
  if (similar) t.tips.push_back(fmt::format("a similar argument exists: '--{}'", *similar));
  else if (!lv.positionals.empty())
    t.tips.push_back(fmt::format("to pass '{}' as a value, use '-- {}'", shown, shown));
  t.usage = usage(lv);
  return make_error(ParseErrorKind::UnknownArgument, t);
}

ParseError Parser::unknown_short(const Level& lv, std::string_view token) const {
  ErrorText t;
  std::string shown = replace_invalid_utf8(token);
  t.message = fmt::format("unexpected argument '{}' found", shown);
  if (!lv.positionals.empty())
    t.tips.push_back(fmt::format("to pass '{}' as a value, use '-- {}'", shown, shown));
  t.usage = usage(lv);
  return make_error(ParseErrorKind::UnknownArgument, t);
}

// Follows the names after "help" down the tree and returns the long help of the command reached,
// or an error for an unknown name. Help is delivered as a ParseError too, so the result is set on
// both ways out, and run() dereferences it without a test.
std::optional<ParseError> Parser::help_subcommand(const Level& lv, const std::vector<std::string>& args,
                                                  std::size_t i) {
  CommandChain chain = lv.chain;
  for (; i < args.size(); ++i) {
    // Options around the names (`help page --output json`) are let through.
    const std::string& tok = args[i];
    if (tok.size() > 1 && tok[0] == '-') {
      const ArgDef* a = nullptr;
      // Options are looked up at the level where "help" was typed. For "--output json" the extra
      // step passes over "json" if the option takes a value; in "--output=json" the value is part
      // of the word, so no lookup is needed. Unknown options are passed over without an error.
      if (tok[1] == '-' && tok.find('=') == std::string::npos) a = find_long(lv, std::string_view(tok).substr(2));
      else if (tok[1] != '-' && tok.size() == 2) a = find_short(lv, tok[1]);
      if (a && a->takes_value()) ++i;
      continue;
    }
    const CommandDef* sub = chain.back()->find_subcommand(args[i]);
    if (!sub) {
      CommandChain at = chain;
      ErrorText t;
      t.message = fmt::format("unrecognized subcommand '{}'", replace_invalid_utf8(args[i]));
      t.usage = render_usage(at, help_);
      return make_error(ParseErrorKind::InvalidSubcommand, t);
    }
    chain.push_back(sub);
  }
  return help_request(chain, true);
}

// Unlike ArgMatches::is_given(), this answers false for an undeclared id instead of aborting, so
// built-ins and group ids may be passed.
bool Parser::explicitly_given(const Level& lv, std::string_view id) const {
  const MatchedArg* m = lv.matches.find(id);
  return m && m->source && *m->source != ValueSource::Default;
}

// Environment fallbacks and defaults of one level, once its command line is read.
std::optional<ParseError> Parser::finish_level(Level& lv) {
  for (const ArgDef* a : lv.args) {
    if (a == &builtin_help_arg() || a == &builtin_version_arg()) continue;
    MatchedArg* m = lv.matches.find_mut(a->id);
    // What the command line gave stays; the environment comes next and the default last.
    if (m->present()) continue;
    if (a->env) {
      if (auto v = env(*a->env)) {
        // For a flag, an empty text, "0", "false", "no" and "off" leave it unset, and other text
        // sets it as if given once. Either way the variable counts toward explicit_count, and the
        // default is not considered.
        if (a->takes_value()) {
          if (auto e = store_value(lv, *a, *v, ValueSource::Environment)) return e;
        } else if (!v->empty() && *v != "0" && *v != "false" && *v != "no" && *v != "off") {
          m->source = ValueSource::Environment;
          m->occurrences = 1;
        }
        ++lv.explicit_count;
        continue;
      }
    }
    if (a->default_value && a->takes_value()) {
      if (auto e = store_value(lv, *a, *a->default_value, ValueSource::Default)) return e;
    }
  }
  return std::nullopt;
}

// A global argument holds the same value at every level: the one from the
// strongest source, the deeper level winning among equals.
void Parser::propagate_globals() {
  // The first loop picks a winner for each global id from the root down, the second writes it back
  // to the levels that declare it. ValueSource has to list its enumerators from weakest to
  // strongest, because the > below decides. With "--profile a" before the subcommand and
  // "--profile b" after it, the sources are equal, so both levels end up with "b".
  std::map<std::string, MatchedArg, std::less<>> carried;
  for (auto& lv : levels_) {
    for (const ArgDef* a : lv.args) {
      if (!a->global) continue;
      MatchedArg* m = lv.matches.find_mut(a->id);
      if (!m) continue;
      auto it = carried.find(a->id);
      if (it == carried.end()) {
        carried.emplace(a->id, *m);
      } else if (m->present() && (!it->second.present() || !(*it->second.source > *m->source))) {
        it->second = *m;
      }
    }
  }
  for (auto& lv : levels_)
    for (auto& [id, value] : carried)
      if (MatchedArg* m = lv.matches.find_mut(id)) *m = value;
}

// Checks one level and reports the first broken rule, in the order missing subcommand, conflicts,
// exclusive groups, missing arguments. It expects environment values, defaults and globals to be
// in place already.
std::optional<ParseError> Parser::validate(Level& lv) {
  const CommandDef& cmd = *lv.chain.back();
  bool has_sub = !lv.sub_name.empty();
  // The count is this level's own, so a global option given before the subcommand does not keep
  // the help from being shown.
  if (!has_sub && cmd.arg_required_else_help && lv.explicit_count == 0)
    return ParseError(ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, render_help(lv.chain, false, help_));
  if (!has_sub && cmd.subcommand_required) {
    ErrorText t;
    t.message = "a subcommand is required but one was not provided";
    std::string list = "  [subcommands: ";
    bool first = true;
    for (const auto& s : cmd.subcommands) {
      if (s.hidden) continue;
      if (!first) list += ", ";
      list += s.name;
      first = false;
    }
    // The built-in help closes the list: "[subcommands: page, space, help]", or "[subcommands:
    // help]" when no visible command precedes it.
    list += first ? "help]" : ", help]";
    t.extra.push_back(list);
    t.usage = usage(lv);
    return make_error(ParseErrorKind::MissingSubcommand, t);
  }

  // An id may name an argument or a group. Arguments are looked up first; a group counts as given
  // once one of its members is.
  auto given_id = [&](std::string_view id) -> bool {
    if (lv.matches.find(id)) return explicitly_given(lv, id);
    for (const auto& g : cmd.groups)
      if (g.id == id)
        for (const auto& mem : g.members)
          if (explicitly_given(lv, mem)) return true;
    return false;
  };
  // For a group this names the member that was given, which tells the user more than the group id.
  // A group with no member given falls back to the bare id.
  auto display_of = [&](std::string_view id) -> std::string {
    for (const ArgDef* a : lv.args)
      if (a->id == id) return arg_display(*a);
    for (const auto& g : cmd.groups)
      if (g.id == id)
        for (const auto& mem : g.members)
          if (explicitly_given(lv, mem))
            for (const ArgDef* a : lv.args)
              if (a->id == mem) return arg_display(*a);
    return std::string(id);
  };

  // Conflicts, either direction.
  for (const ArgDef* a : lv.args) {
    // Environment values take part in conflicts, defaults do not, so an option with a default does
    // not clash unless it is given. Built-ins have no entry and drop out here.
    if (!lv.matches.find(a->id) || !explicitly_given(lv, a->id)) continue;
    for (const ArgDef* b : lv.args) {
      if (b == a || !lv.matches.find(b->id)) continue;
      bool declared = std::find(a->conflicts.begin(), a->conflicts.end(), b->id) != a->conflicts.end() ||
                      std::find(b->conflicts.begin(), b->conflicts.end(), a->id) != b->conflicts.end();
      if (declared && explicitly_given(lv, b->id)) {
        ErrorText t;
        t.message = fmt::format("the argument '{}' cannot be used with '{}'", arg_display(*a), arg_display(*b));
        t.usage = usage(lv);
        return make_error(ParseErrorKind::ArgumentConflict, t);
      }
    }
    for (const auto& cid : a->conflicts) {
      if (lv.matches.find(cid)) continue;  // an argument, handled above
      if (given_id(cid)) {
        ErrorText t;
        t.message = fmt::format("the argument '{}' cannot be used with '{}'", arg_display(*a), display_of(cid));
        t.usage = usage(lv);
        return make_error(ParseErrorKind::ArgumentConflict, t);
      }
    }
  }
  for (const auto& g : cmd.groups) {
    // At most one member of the remaining groups may be given; first remembers the earlier one so
    // that the message can name both.
    if (g.multiple) continue;
    const ArgDef* first = nullptr;
    for (const ArgDef* a : lv.args) {
      if (std::find(g.members.begin(), g.members.end(), a->id) == g.members.end()) continue;
      if (!explicitly_given(lv, a->id)) continue;
      if (!first) {
        first = a;
        continue;
      }
      ErrorText t;
      t.message = fmt::format("the argument '{}' cannot be used with '{}'", arg_display(*first), arg_display(*a));
      t.usage = usage(lv);
      return make_error(ParseErrorKind::ArgumentConflict, t);
    }
  }

  // Required arguments: options first, then positionals in order.
  std::vector<std::string> missing;
  // Environment values and globals carried over from other levels are in place by now and meet a
  // requirement. Nothing is returned yet: the missing ones are collected so that one message lists
  // them together.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ArgDef* a : lv.args) {
      if (a->is_positional() != (pass == 1) || !lv.matches.find(a->id)) continue;
      if (a->required && !lv.matches.find(a->id)->present()) missing.push_back(arg_display(*a));
    }
  }
  for (const ArgDef* a : lv.args) {
    if (!lv.matches.find(a->id) || !explicitly_given(lv, a->id)) continue;
    for (const auto& rid : a->requires_ids) {
      // A required argument has to be present, whereas a required group needs one given member.
      // The search in missing keeps an argument that is already listed from appearing twice.
      const MatchedArg* r = lv.matches.find(rid);
      if (r ? !r->present() : !given_id(rid)) {
        std::string d = display_of(rid);
        if (std::find(missing.begin(), missing.end(), d) == missing.end()) missing.push_back(d);
      }
    }
  }
  for (const auto& g : cmd.groups) {
    if (!g.required) continue;
    bool any = false;
    // Collects the members as they are typed, so an option and a positional give "<--all|SPACE>"
    // if none is present.
    std::string alts;
    for (const ArgDef* a : lv.args) {
      if (std::find(g.members.begin(), g.members.end(), a->id) == g.members.end()) continue;
      if (lv.matches.find(a->id)->present()) any = true;
      if (!alts.empty()) alts += "|";
      alts += a->is_positional() ? a->value_name : (a->long_name.empty() ? std::string("-") + a->short_name : "--" + a->long_name);
    }
    if (!any) missing.push_back("<" + alts + ">");
  }
  if (!missing.empty()) {
    ErrorText t;
    t.message = "the following required arguments were not provided:";
    for (const auto& m : missing) t.extra.push_back("  " + m);
    t.usage = usage(lv);
    return make_error(ParseErrorKind::MissingRequiredArgument, t);
  }
  return std::nullopt;
}

// Reads the words once, left to right; besides levels_, the three variables below are its whole
// state. A problem in a word returns at once, so an earlier error wins over a later one, and a
// help option ends the parse before the words behind it are read or required arguments are
// checked.
ParseOutcome Parser::run(const std::vector<std::string>& args) {
  enter(CommandChain{&root_});
  const ArgDef* pending = nullptr;  // an option waiting for its value
  bool trailing = false;            // after "--": only positionals
  std::size_t pos_index = 0;

  auto is_known_option_token = [&](const Level& lv, std::string_view tok) {
    // The size test keeps the bare "--" out. A long option is judged by the name before "=", a
    // cluster of short ones by its first letter.
    if (tok.size() > 2 && tok.substr(0, 2) == "--") {
      std::string_view name = tok.substr(2);
      name = name.substr(0, name.find('='));
      return find_long(lv, name) != nullptr;
    }
    return tok.size() > 1 && tok[0] == '-' && tok[1] != '-' && find_short(lv, tok[1]) != nullptr;
  };
  auto missing_value = [&](const ArgDef& a) {
    ErrorText t;
    t.message = fmt::format("a value is required for '{}' but none was supplied", arg_display(a));
    if (const auto* set = closed_set(a)) t.extra.push_back(possible_values_line(*set));
    return make_error(ParseErrorKind::InvalidValue, t);
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    Level& lv = levels_.back();
    const std::string& tok = args[i];
    // A lone "-" and an empty word are plain words, and after "--" so is everything else.
    bool looks_like_option = !trailing && tok.size() > 1 && tok[0] == '-';

    // The option before this word was counted already and still lacks its value. A value that
    // starts with a hyphen has to be joined to the option: "--limit=-5" is split at the "="
    // further down and does not come through here.
    if (pending) {
      if (!looks_like_option) {
        if (auto e = store_value(lv, *pending, tok, ValueSource::CommandLine)) return *e;
        pending = nullptr;
        continue;
      }
      // A hyphen-leading word is taken for an option, never for the value.
      if (tok == "--" || is_known_option_token(lv, tok)) return missing_value(*pending);
      pending = nullptr;
      if (tok.substr(0, 2) == "--") {
        std::string_view name = std::string_view(tok).substr(2);
        return unknown_long(lv, name.substr(0, name.find('=')));
      }
      return unknown_short(lv, tok.substr(0, 2));
    }

    if (looks_like_option && tok == "--") {
      trailing = true;
      continue;
    }

    if (looks_like_option && tok[1] == '-') {
      std::string_view body = std::string_view(tok).substr(2);
      // Splits at the first "=", so in "--filter=a=b" the value is "a=b". Without one, eq is npos
      // and substr() yields the whole body as the name.
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      const ArgDef* a = find_long(lv, name);
      if (!a) return unknown_long(lv, name);
      // The long page here, the short one for "-h" below. Both describe the command entered so
      // far, so "--help" before a subcommand name shows the page of the command above it.
      if (a == &builtin_help_arg()) return help_request(lv.chain, true);
      if (a == &builtin_version_arg())
        return ParseError(ParseErrorKind::DisplayVersion, render_version(root_));
      // Done before the value is read, so a repeated option is reported as repeated even if its
      // new value is bad as well.
      if (auto e = occurrence(lv, *a)) return *e;
      if (!a->takes_value()) {
        if (eq != std::string_view::npos) {
          ErrorText t;
          t.message = fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                  replace_invalid_utf8(body.substr(eq + 1)), arg_display(*a));
          t.usage = usage(lv);
          return make_error(ParseErrorKind::TooManyValues, t);
        }
        continue;
      }
      if (eq != std::string_view::npos) {
        if (auto e = store_value(lv, *a, body.substr(eq + 1), ValueSource::CommandLine)) return *e;
      } else {
        pending = a;
      }
      continue;
    }

    if (looks_like_option) {
      // A cluster of short flags, the last of which may take the rest as its value.
      for (std::size_t k = 1; k < tok.size(); ++k) {
        const ArgDef* a = find_short(lv, tok[k]);
        if (!a) return unknown_short(lv, "-" + tok.substr(k, 1));
        if (a == &builtin_help_arg()) return help_request(lv.chain, false);
        if (a == &builtin_version_arg())
          return ParseError(ParseErrorKind::DisplayVersion, render_version(root_));
        if (auto e = occurrence(lv, *a)) return *e;
        if (!a->takes_value()) continue;
        // With v a flag and o taking a value, "-vojson" and "-vo=json" both set v and give o the
        // value "json", while "-vo" leaves o waiting for the next word.
        std::string_view rest = std::string_view(tok).substr(k + 1);
        if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
        // Tests the position and not rest, which may have become empty: "-o=" passes on an empty
        // value instead of waiting for the next word.
        if (k + 1 < tok.size()) {
          if (auto e = store_value(lv, *a, rest, ValueSource::CommandLine)) return *e;
        } else {
          pending = a;
        }
        break;
      }
      continue;
    }

    // A plain word: the next positional, else a subcommand.
    if (pos_index < lv.positionals.size()) {
      // Positionals are filled before a word can name a subcommand. One with Append does not
      // advance pos_index, so it takes all the plain words that follow; occurrence() does not
      // refuse its repetition.
      const ArgDef& a = *lv.positionals[pos_index];
      if (auto e = occurrence(lv, a); e && a.action != ArgAction::Append) return *e;
      if (auto e = store_value(lv, a, tok, ValueSource::CommandLine)) return *e;
      if (a.action != ArgAction::Append) ++pos_index;
      continue;
    }
    const CommandDef& cmd = *lv.chain.back();
    if (!trailing && has_subcommands(cmd)) {
      const CommandDef* sub = cmd.find_subcommand(tok);
      // The tree is searched first, so a command of its own named "help" takes the place of the
      // built-in one.
      if (!sub && tok == "help") return *help_subcommand(lv, args, i + 1);
      if (sub) {
        // Has to be written before enter(), which may move the levels and leave lv dangling; the
        // loop fetches it afresh for the next word. The chain is copied because this level still
        // needs its own for usage texts, and pos_index restarts because the new level has its own
        // positionals.
        lv.sub_name = sub->name;
        CommandChain chain = lv.chain;
        chain.push_back(sub);
        enter(chain);
        pos_index = 0;
        continue;
      }
      std::vector<std::string> names;
      for (const auto& s : cmd.subcommands)
        if (!s.hidden) names.push_back(s.name);
      names.push_back("help");
      ErrorText t;
      t.message = fmt::format("unrecognized subcommand '{}'", replace_invalid_utf8(tok));
      if (auto similar = most_similar(replace_invalid_utf8(tok), names))
        t.tips.push_back(fmt::format("a similar subcommand exists: '{}'", *similar));
      t.usage = usage(lv);
      return make_error(ParseErrorKind::InvalidSubcommand, t);
    }
    // Left over are words with no positional to take them, in a command without subcommands or
    // after "--".
    ErrorText t;
    t.message = fmt::format("unexpected argument '{}' found", replace_invalid_utf8(tok));
    t.usage = usage(lv);
    return make_error(ParseErrorKind::UnknownArgument, t);
  }
  // The words ended right after an option that takes a value.
  if (pending) return missing_value(*pending);

  // The order counts: environment values and defaults are filled in at all levels, then globals
  // are compared across levels, and validation sees the result. Validating earlier could report a
  // required global as missing at one level although another level has it.
  for (auto& lv : levels_)
    if (auto e = finish_level(lv)) return *e;
  propagate_globals();
  // Deepest first, so an error in the command the user asked for is shown before one in the
  // commands above it.
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
    if (auto e = validate(*it)) return *e;

  // Nest the levels' matches, deepest first.
  ArgMatches result = std::move(levels_.back().matches);
  // For "page list" there are three levels: the matches of list go into page, then page into the
  // root. With the root alone, k starts at 0 and the body does not run.
  for (std::size_t k = levels_.size() - 1; k-- > 0;) {
    ArgMatches parent = std::move(levels_[k].matches);
    parent.set_subcommand(levels_[k].sub_name, std::move(result));
    result = std::move(parent);
  }
  return result;
}

}  // namespace

ParseOutcome parse_command_line(const CommandDef& root, const std::vector<std::string>& args,
                                const ParseOptions& options) {
  // A new object for each call, because run() leaves its levels emptied.
  Parser p(root, options);
  return p.run(args);
}

}  // namespace velmora::cli
