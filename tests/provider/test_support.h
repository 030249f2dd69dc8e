// Shared fixture pieces of the provider tests: a profile pointing at the
// fake server and a sleeper that records the waits instead of sleeping.
#pragma once

#include "fake_confluence.h"
#include "provider/core.h"
#include "records/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::testing {

inline ResolvedProfile dc_profile(const std::string& base_url, bool read_only = false) {
  ResolvedProfile p;
  p.name = "work";
  p.provider = ProviderKind::DataCenter;
  p.base_url = base_url;
  p.api_path = "/rest/api";
  p.auth = AuthConfig::bearer("test-token");
  p.credential_store = "file";
  p.token_kind = "classic";
  p.read_only = read_only;
  return p;
}

struct RecordingSleeper {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<long>> waits = std::make_shared<std::vector<long>>();

  http::Sleeper sleeper() const {
    auto m = mutex;
    auto w = waits;
    return [m, w](std::chrono::milliseconds d, std::stop_token stop) {
      std::lock_guard lock(*m);
      w->push_back(static_cast<long>(d.count()));
      return !stop.stop_requested();
    };
  }
  std::vector<long> recorded() const {
    std::lock_guard lock(*mutex);
    return *waits;
  }
};

inline http::ClientOptions fast_options(const RecordingSleeper& s) {
  http::ClientOptions o;
  o.sleeper = s.sleeper();
  return o;
}

inline const CliError& cli_of(const Error& e) {
  const CliError* c = e.find_cli_error();
  EXPECT_NE(c, nullptr) << e.display();
  static const CliError none;
  return c ? *c : none;
}

inline const HttpFailure* http_failure_of(const Error& e) {
  for (const ErrorCause* cause : e.causes())
    if (const auto* f = std::get_if<HttpFailure>(cause)) return f;
  return nullptr;
}

}  // namespace velmora::testing
