// The two interactive primitives every command shares: the confirmation a
// destructive operation asks for, and the hidden secret read that keeps
// Ctrl-C working.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "records/error.h"

namespace velmora {

// Set by `on_sigint` while a secret is read.
inline std::atomic<bool> SIGINT_RECEIVED{false};
// Held for the whole of a secret prompt; secret prompts never overlap.
std::mutex& password_prompt_lock();

extern "C" void on_sigint(int);

// With `yes` succeeds at once. Otherwise asks `question` + " [y/N] " on
// standard error when standard input is a terminal; only "y" or "Y"
// confirms.
Status confirm_destructive(bool yes, const std::string& question);
// The same with the terminal test and the input given (tests).
Status confirm_destructive(bool yes, const std::string& question, bool stdin_is_terminal,
                           std::FILE* input);

// Reads one line from the terminal with echo off. Prints nothing itself but
// calls `show_prompt` once echo is off, so a secret typed the moment the
// prompt appears is never echoed.
Result<std::string> prompt_password(const std::function<void()>& show_prompt = {});

}  // namespace velmora
