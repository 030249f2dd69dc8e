// The general error value every fallible operation returns, and the
// classified `CliError` a user sees. Errors travel as values: nothing is
// thrown across module boundaries.
#pragma once

#include <nlohmann/json.hpp>

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

enum class CliErrorKind {
  InvalidInput,
  ConfirmationRequired,
  ReadOnly,
  TtyRequired,
  Auth,
  NotFound,
  Api,
  Network,
  RateLimit,
  Conflict,
  Unexpected,
};

// Wire name ("invalid_input", "api_error", ...) and debug name ("InvalidInput").
std::string_view cli_error_kind_wire_name(CliErrorKind kind);
std::string_view cli_error_kind_debug_name(CliErrorKind kind);

struct CliError {
  CliErrorKind kind = CliErrorKind::Unexpected;
  std::string message;
  std::optional<std::string> hint;
  std::optional<nlohmann::json> details;

  CliError() = default;
  CliError(CliErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
  CliError(CliErrorKind k, std::string m, std::string h)
      : kind(k), message(std::move(m)), hint(std::move(h)) {}

  // `CliError { kind: Auth, message: "abc", hint: None, details: None }`;
  // `pretty` gives the multi-line alternate form.
  std::string debug_string(bool pretty = false) const;
};

// A failure of the operating system (file system and the like).
struct IoFailure {
  int error_number = 0;  // errno
  std::string text;      // the operating system's text for it
  bool not_found() const;
};

// A failure of the HTTP client below the providers.
struct HttpFailure {
  enum class Kind { Connect, Timeout, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// One link of an error chain: a plain message, a classified error, an
// operating-system failure or an HTTP-client failure.
using ErrorCause = std::variant<std::string, CliError, IoFailure, HttpFailure>;

std::string cause_text(const ErrorCause& cause);

class Error {
 public:
  Error() = default;  // an unclassified empty message; prefer the factories
  explicit Error(std::string message) { chain_.emplace_back(std::move(message)); }
  Error(CliError e) { chain_.emplace_back(std::move(e)); }  // NOLINT: implicit on purpose
  Error(IoFailure e) { chain_.emplace_back(std::move(e)); }  // NOLINT
  Error(HttpFailure e) { chain_.emplace_back(std::move(e)); }  // NOLINT

  static Error cli(CliErrorKind kind, std::string message) {
    return Error(CliError(kind, std::move(message)));
  }
  static Error cli(CliErrorKind kind, std::string message, std::string hint) {
    return Error(CliError(kind, std::move(message), std::move(hint)));
  }
  // From errno (0 reads the current errno).
  static Error io(int error_number = 0);

  // Wraps the error in an outer context message ("failed to read {}").
  Error context(std::string message) && {
    chain_.emplace_back(std::move(message));
    return std::move(*this);
  }
  Error context(std::string message) const& {
    Error copy = *this;
    copy.chain_.emplace_back(std::move(message));
    return copy;
  }

  // Causes from the outermost (last context added) to the innermost.
  std::vector<const ErrorCause*> causes() const;
  // The whole chain, outermost first, joined by ": ".
  std::string display() const;
  // The outermost message alone.
  std::string outer_message() const;
  // The first `CliError` found walking outermost to innermost.
  const CliError* find_cli_error() const;

 private:
  std::vector<ErrorCause> chain_;  // innermost first
};

// A result that holds either a value or an `Error`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  Result(CliError error) : v_(std::in_place_index<1>, Error(std::move(error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Adds a context message to a failure; a success passes unchanged.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::get<1>(std::move(v_)).context(std::move(message));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT
  Result(CliError error) : e_(Error(std::move(error))) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  const Error& error() const& { assert(!ok()); return *e_; }
  Error&& error() && { assert(!ok()); return std::move(*e_); }

  Result context(std::string message) && {
    if (ok()) return {};
    return std::move(*e_).context(std::move(message));
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace velmora

// Propagation helpers: `VM_TRY(x, expr);` binds the value or returns the error;
// `VM_CHECK(expr);` returns the error of a failed `Status`.
#define VM_CONCAT_INNER(a, b) a##b
#define VM_CONCAT(a, b) VM_CONCAT_INNER(a, b)
#define VM_TRY(var, expr)                                   \
  auto VM_CONCAT(vm_try_, __LINE__) = (expr);               \
  if (!VM_CONCAT(vm_try_, __LINE__).ok())                   \
    return std::move(VM_CONCAT(vm_try_, __LINE__)).error(); \
  auto var = std::move(VM_CONCAT(vm_try_, __LINE__)).value()
#define VM_CHECK(expr)                                         \
  do {                                                         \
    auto vm_check_ = (expr);                                   \
    if (!vm_check_.ok()) return std::move(vm_check_).error();  \
  } while (0)
