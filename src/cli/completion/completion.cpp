#include "cli/completion/completion.h"

#include <cerrno>
#include <csignal>

#include "cli/completion/completion_model.h"
#include "cli/help.h"

namespace velmora::cli {

namespace completion {
std::string bash_script(const CommandDef& root, std::string_view bin);
std::string elvish_script(const CommandDef& root, std::string_view bin);
std::string fish_script(const CommandDef& root, std::string_view bin);
std::string powershell_script(const CommandDef& root, std::string_view bin);
std::string zsh_script(const CommandDef& root, std::string_view bin);

namespace {

void walk_into(const CommandChain& chain, std::vector<std::string> path, std::vector<Node>& out) {
  const CommandDef& cmd = *chain.back();
  Node node;
  node.path = path;
  for (const ArgDef* a : level_arguments(chain)) {
    if (a->hidden) continue;
    (a->is_positional() ? node.positionals : node.options).push_back(a);
  }
  if (has_subcommands(cmd)) {
    for (const auto& s : cmd.subcommands)
      if (!s.hidden) node.subcommands.emplace_back(s.name, first_line(s.about));
    node.subcommands.emplace_back("help", builtin_help_command().about);
  }
  out.push_back(std::move(node));
  if (!has_subcommands(cmd)) return;
  for (const auto& s : cmd.subcommands) {
    if (s.hidden) continue;
    CommandChain next = chain;
    next.push_back(&s);
    auto p = path;
    p.push_back(s.name);
    walk_into(next, std::move(p), out);
  }
  // `help` completes the names of the commands it can describe.
  Node help;
  help.path = path;
  help.path.push_back("help");
  for (const auto& s : cmd.subcommands)
    if (!s.hidden) help.subcommands.emplace_back(s.name, first_line(s.about));
  out.push_back(std::move(help));
}

}  // namespace

std::vector<Node> walk(const CommandDef& root, std::string_view bin_name) {
  std::vector<Node> out;
  walk_into(CommandChain{&root}, {std::string(bin_name)}, out);
  return out;
}

std::string join(const std::vector<std::string>& path, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += sep;
    out += path[i];
  }
  return out;
}

const std::vector<std::string>* value_set(const ArgDef& arg) {
  static const std::vector<std::string> bools{"true", "false"};
  if (!arg.takes_value()) return nullptr;
  if (arg.kind == ValueKind::Bool) return &bools;
  if (!arg.possible_values.empty()) return &arg.possible_values;
  return nullptr;
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(0, nl));
}

std::string quote_posix(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out;
}

std::string quote_doubled(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out;
}

std::string quote_fish(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace completion

const std::vector<std::string>& shell_names() {
  static const std::vector<std::string> names{"bash", "elvish", "fish", "powershell", "zsh"};
  return names;
}

std::optional<Shell> shell_from_name(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "elvish") return Shell::Elvish;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell") return Shell::PowerShell;
  if (name == "zsh") return Shell::Zsh;
  return std::nullopt;
}

std::string generate_completion_script(const CommandDef& root, Shell shell, std::string_view bin_name) {
  switch (shell) {
    case Shell::Bash: return completion::bash_script(root, bin_name);
    case Shell::Elvish: return completion::elvish_script(root, bin_name);
    case Shell::Fish: return completion::fish_script(root, bin_name);
    case Shell::PowerShell: return completion::powershell_script(root, bin_name);
    case Shell::Zsh: return completion::zsh_script(root, bin_name);
  }
  return {};
}

namespace {

// SIGPIPE ignored for the duration, so that a closed pipe shows as EPIPE.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = std::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() {
    if (old_ != SIG_ERR) std::signal(SIGPIPE, old_);
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  void (*old_)(int);
};

}  // namespace

Status write_completion_script(std::FILE* out, std::string_view script) {
  IgnoreSigpipe guard;
  errno = 0;
  std::size_t written = std::fwrite(script.data(), 1, script.size(), out);
  if (written != script.size()) {
    int err = errno;
    std::clearerr(out);
    if (err == EPIPE) return ok_status();
    return Error::io(err ? err : EIO).context("failed to write shell completions");
  }
  errno = 0;
  if (std::fflush(out) != 0) {
    int err = errno;
    std::clearerr(out);
    if (err == EPIPE) return ok_status();
    return Error::io(err ? err : EIO).context("failed to flush shell completions");
  }
  return ok_status();
}

}  // namespace velmora::cli
