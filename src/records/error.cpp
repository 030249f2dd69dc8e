#include "records/error.h"

#include "records/json.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

constexpr std::string_view kWireNames[] = {
    "invalid_input", "confirmation_required", "read_only", "tty_required",
    "auth",          "not_found",             "api_error", "network",
    "rate_limit",    "conflict",              "unexpected_error",
};

constexpr std::string_view kDebugNames[] = {
    "InvalidInput", "ConfirmationRequired", "ReadOnly", "TtyRequired",
    "Auth",         "NotFound",             "Api",      "Network",
    "RateLimit",    "Conflict",             "Unexpected",
};

}  // namespace

std::string_view cli_error_kind_wire_name(CliErrorKind kind) {
  return kWireNames[static_cast<int>(kind)];
}

std::string_view cli_error_kind_debug_name(CliErrorKind kind) {
  return kDebugNames[static_cast<int>(kind)];
}

std::string CliError::debug_string(bool pretty) const {
  std::string hint_text = hint ? "Some(" + json::debug_quoted(*hint) + ")" : "None";
  std::string details_text =
      details ? "Some(" + details->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")"
              : "None";
  if (pretty) {
    return fmt::format(
        "CliError {{\n    kind: {},\n    message: {},\n    hint: {},\n    details: {},\n}}",
        cli_error_kind_debug_name(kind), json::debug_quoted(message), hint_text, details_text);
  }
  return fmt::format("CliError {{ kind: {}, message: {}, hint: {}, details: {} }}",
                     cli_error_kind_debug_name(kind), json::debug_quoted(message), hint_text,
                     details_text);
}

bool IoFailure::not_found() const { return error_number == ENOENT; }

std::string cause_text(const ErrorCause& cause) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const CliError& e) const { return e.message; }
    std::string operator()(const IoFailure& e) const { return e.text; }
    std::string operator()(const HttpFailure& e) const { return e.text; }
  };
  return std::visit(Visitor{}, cause);
}

Error Error::io(int error_number) {
  int n = error_number != 0 ? error_number : errno;
  return Error(IoFailure{n, fmt::format("{} (os error {})", std::strerror(n), n)});
}

std::vector<const ErrorCause*> Error::causes() const {
  std::vector<const ErrorCause*> out;
  out.reserve(chain_.size());
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) out.push_back(&*it);
  return out;
}

std::string Error::display() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (it != chain_.rbegin()) out += ": ";
    out += cause_text(*it);
  }
  return out;
}

std::string Error::outer_message() const {
  return chain_.empty() ? std::string() : cause_text(chain_.back());
}

const CliError* Error::find_cli_error() const {
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (const auto* e = std::get_if<CliError>(&*it)) return e;
  }
  return nullptr;
}

}  // namespace velmora
