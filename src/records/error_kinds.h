// Building classified errors and telling the kind of an error chain: the
// part of the error model every layer uses, printing none of it.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.h"

namespace velmora {

// Hint given to every failure of the HTTP client.
inline constexpr std::string_view kConnectivityHint = "run `velmora doctor` to check connectivity";

// --- Constructors: each returns an error holding a fresh `CliError`
// without details.
Error cli_error(CliErrorKind kind, std::string_view message);
Error cli_error_with_hint(CliErrorKind kind, std::string_view message, std::string_view hint);
Error cli_error_with_hint(CliErrorKind kind, std::string&& message, std::string_view hint);
inline Error cli_error_with_hint(CliErrorKind kind, const char* message, std::string_view hint) {
  return cli_error_with_hint(kind, std::string_view(message), hint);
}
// 401/403 Auth, 404 NotFound, 409 Conflict, 429 RateLimit, else Api.
CliErrorKind kind_for_http_status(int status);
Error api_status_error(int status, std::string message);

// --- Context around file-system and parse failures; the cause stays in the
// chain.
template <class T>
Result<T> with_read_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context(fmt::format("failed to read {}", path.string()));
}
template <class T>
Result<T> with_parse_context(Result<T> result, const std::filesystem::path& path) {
  return std::move(result).context(fmt::format("failed to parse {}", path.string()));
}

// --- Classification.
struct ErrorClass {
  CliErrorKind kind = CliErrorKind::Unexpected;
  std::optional<std::string> hint;
};

// The kind and hint of the first cause, outermost first, that tells one: a
// `CliError`, an HTTP-client failure (Network for connection failures and
// time-outs, Api otherwise, both with `kConnectivityHint`) or a file-system
// "not found"; Unexpected when none does.
ErrorClass classify_error_chain(const Error& error);

// The details of the cause `classify_error_chain` takes the kind from, when
// that is a `CliError` holding some; null otherwise. Points into `error`.
const nlohmann::json* classified_details(const Error& error);

}  // namespace velmora
