// The two endpoints the setup wizard reaches outside the REST API: a Cloud
// site's tenant record and Data Center's personal-access-token creation.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fake_confluence.h"

namespace velmora::testing {

struct FakeSetupState {
  // GET /_edge/tenant_info answers {"cloudId": cloud_id}.
  std::string cloud_id = "cloud-1234";
  // POST /rest/pat/latest/tokens: 403 when refused; otherwise, with the
  // expected Authorization, {"rawToken": created_token, ...}; 401 with any other.
  bool refuse_pat = false;
  std::string expected_pat_authorization;
  std::string created_token = "created-pat-0123456789";
};

class FakeSetup {
 public:
  // Adds both routes to `fake`; the state may be changed while it runs.
  explicit FakeSetup(FakeConfluence& fake);

  FakeSetupState state() const;
  void set_state(FakeSetupState state);

 private:
  struct Shared {
    mutable std::mutex mutex;
    FakeSetupState state;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::testing
