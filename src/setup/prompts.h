// The terminal questions of login and setup, and the marks of their status
// lines. Everything is written to standard error; plain answers come from
// standard input, secrets from the terminal without echo.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "records/error.h"

namespace velmora {

// Where plain answers are read from (std::cin unless replaced by a test).
std::istream& prompt_input();
void set_prompt_input(std::istream* input);

// Whether the prompts may colour their output right now.
bool prompt_color_allowed();

std::string success_mark();
std::string failure_mark();
std::string dim_text(const std::string& text);

// Trims Unicode white space at both ends.
std::string trim_unicode(const std::string& text);

void render_prompt(const std::string& question, const std::string& hint,
                   const std::optional<std::string>& default_value);
Result<std::string> prompt_text(const std::string& question, const std::string& hint,
                                const std::optional<std::string>& default_value);
Result<std::string> prompt_secret(const std::string& question, const std::string& hint);
Result<bool> prompt_confirm(const std::string& question, bool default_yes);
Result<std::size_t> prompt_choice(const std::string& question, const std::vector<std::string>& options,
                                  std::size_t default_index);
Result<std::string> prompt_required(const std::string& question, const std::string& hint);
Result<std::string> prompt_required_secret(const std::string& question, const std::string& hint);
Result<std::string> prompt_required_with_default(const std::string& question,
                                                 const std::string& default_value);
Result<std::uint64_t> prompt_pat_lifetime(std::uint64_t default_days);

// The error a prompt that insists on an answer ends with once input is over.
Error input_ended_error(const std::string& question);

}  // namespace velmora
