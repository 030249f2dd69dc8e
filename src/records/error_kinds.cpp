#include "records/error_kinds.h"

#include <utility>
#include <variant>

namespace velmora {

namespace {

struct ChainClass {
  CliErrorKind kind = CliErrorKind::Unexpected;
  std::optional<std::string> hint;
  const nlohmann::json* details = nullptr;
};

ChainClass walk_chain(const Error& error) {
  for (const ErrorCause* cause : error.causes()) {
    if (const auto* cli = std::get_if<CliError>(cause)) {
      return {cli->kind, cli->hint, cli->details ? &*cli->details : nullptr};
    }
    if (const auto* http = std::get_if<HttpFailure>(cause)) {
      const CliErrorKind kind = http->kind == HttpFailure::Kind::Other ? CliErrorKind::Api
                                                                       : CliErrorKind::Network;
      return {kind, std::string(kConnectivityHint), nullptr};
    }
    if (const auto* io = std::get_if<IoFailure>(cause)) {
      if (io->not_found()) return {CliErrorKind::NotFound, std::nullopt, nullptr};
    }
  }
  return {};
}

}  // namespace

Error cli_error(CliErrorKind kind, std::string_view message) {
  return Error(CliError(kind, std::string(message)));
}

Error cli_error_with_hint(CliErrorKind kind, std::string_view message, std::string_view hint) {
  return Error(CliError(kind, std::string(message), std::string(hint)));
}

Error cli_error_with_hint(CliErrorKind kind, std::string&& message, std::string_view hint) {
  return Error(CliError(kind, std::move(message), std::string(hint)));
}

CliErrorKind kind_for_http_status(int status) {
  switch (status) {
    case 401:
    case 403: return CliErrorKind::Auth;
    case 404: return CliErrorKind::NotFound;
    case 409: return CliErrorKind::Conflict;
    case 429: return CliErrorKind::RateLimit;
    default: return CliErrorKind::Api;
  }
}

Error api_status_error(int status, std::string message) {
  return Error(CliError(kind_for_http_status(status), std::move(message)));
}

ErrorClass classify_error_chain(const Error& error) {
  ChainClass c = walk_chain(error);
  return {c.kind, std::move(c.hint)};
}

const nlohmann::json* classified_details(const Error& error) {
  return walk_chain(error).details;
}

}  // namespace velmora
