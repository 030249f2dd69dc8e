#include "cli/dispatch.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cli/args/read.h"
#include "cli/definitions/definitions.h"
#include "cli/handlers.h"
#include "cli/help.h"
#include "output/errors.h"
#include "output/format.h"
#include "output/stream.h"

namespace velmora {

namespace {

[[noreturn]] void exit_now(int code) {
  flush_standard_streams();
  std::exit(code);
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A parse failure other than help or version exits 2, as the parser's own
// text or as one JSON error line.
[[noreturn]] void finish_with_parse_error(const cli::ParseError& error,
                                          const std::vector<std::string>& args) {
  if (!args_request_json(args, stdout_is_terminal())) {
    error.print();
    exit_now(error.exit_code());
  }
  std::string_view text = trim(error.rendered());
  constexpr std::string_view kPrefix = "error: ";
  if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
  exit_now(report_error("invalid_input", text, std::nullopt, nullptr, true));
}

Status route(const CommandContext& ctx, const CliCommand& command) {
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CliCommand::Init>) return run_init_command(ctx);
        else if constexpr (std::is_same_v<V, CliCommand::Auth>) return run_auth_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Profile>) return run_profile_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Config>) return run_config_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Space>) return run_space_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Search>) return run_search_command(ctx, v.args);
        else if constexpr (std::is_same_v<V, CliCommand::Page>) return run_page_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Blog>) return run_blog_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Pull>) return run_pull_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Doctor>) return run_doctor_command(ctx, v.args);
        else if constexpr (std::is_same_v<V, CliCommand::Plan>) return run_plan_command(ctx, v.args);
        else if constexpr (std::is_same_v<V, CliCommand::Tui>) return run_tui_command(ctx, v.args);
        else if constexpr (std::is_same_v<V, CliCommand::Apply>) return run_apply_command(ctx, v.args);
        else if constexpr (std::is_same_v<V, CliCommand::Attachment>) return run_attachment_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Label>) return run_label_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Comment>) return run_comment_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Property>) return run_property_command(ctx, v.command);
        else if constexpr (std::is_same_v<V, CliCommand::Completions>) return write_completions(v.shell);
        else return run_schema_command(ctx, v.command);
      },
      command.value);
}

// Whether the command, in this output mode, writes its result on standard
// output. Only the guided set-up and the text forms of a few changing
// commands say what they did on standard error alone.
bool prints_result(const CliCommand& command, OutputFormat format) {
  if (use_json_output(format)) return true;
  if (std::holds_alternative<CliCommand::Init>(command.value)) return false;
  if (const auto* auth = std::get_if<CliCommand::Auth>(&command.value)) {
    const auto& sub = auth->command.value;
    if (const auto* login = std::get_if<AuthCommand::Login>(&sub)) return !guided_login(*login->args);
    return !std::holds_alternative<AuthCommand::Logout>(sub) &&
           !std::holds_alternative<AuthCommand::Migrate>(sub);
  }
  if (const auto* profile = std::get_if<CliCommand::Profile>(&command.value)) {
    return !std::holds_alternative<ProfileCommand::Add>(profile->command.value);
  }
  return true;
}

}  // namespace

// Usage lines and help name the program after the executable's file name
// when that is valid UTF-8; otherwise after the root command.
std::string program_name() {
  const char* argv0 = program_invocation_name;
  if (argv0 == nullptr) return {};
  return cli::program_name_from_path(argv0).value_or(std::string());
}

OutputFormat effective_output_format(const Cli& cli) {
  if (cli.json && cli.output_format == OutputFormat::Auto) return OutputFormat::Json;
  return cli.output_format;
}

Status dispatch_command(const std::vector<std::string>& args) {
  if (args.empty()) {
    const cli::CommandDef root = build_cli_command();
    cli::HelpOptions help;
    help.bin_name = program_name();
    return write_stdout(cli::render_long_help(root, help) + "\n");
  }

  cli::ParseOptions options;
  options.bin_name = program_name();
  auto parsed = parse_cli_matches(args, options);
  if (!parsed) {
    // Help and version are the command's result: like any other result,
    // losing them on standard output is a failure the exit path reports.
    if (parsed.error().is_help_or_version()) return write_stdout(parsed.error().rendered());
    finish_with_parse_error(parsed.error(), args);
  }
  Cli cli = std::move(parsed).value();

  const OutputFormat format = effective_output_format(cli);
  settle_output_flags(format, cli.quiet, cli.no_color);
  // A result nobody can receive is a failure; finding it here means nothing
  // was read, sent or changed for it.
  if (stdout_closed_at_start() && prints_result(cli.command, format)) return closed_stdout_error();

  CommandContext ctx;
  ctx.profile = std::move(cli.profile);
  ctx.format = format;
  ctx.yes = cli.yes;
  return route(ctx, cli.command);
}

}  // namespace velmora
