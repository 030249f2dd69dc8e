// Parsing a command line in tests, with an environment of the test's own.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/read.h"

namespace velmora::testing {

using Env = std::map<std::string, std::string>;

inline ParseResult<Cli> parse(const std::vector<std::string>& args, Env env = {}) {
  cli::ParseOptions options;
  options.bin_name = "velmora";
  options.env = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return parse_cli_matches(args, options);
}

// The alternative `T` of a variant, or a test failure (by exception).
template <class T, class V>
const T& as(const V& v) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::runtime_error("the record holds another variant");
}

}  // namespace velmora::testing
