#include "fake_setup.h"

#include <nlohmann/json.hpp>

namespace velmora::testing {

FakeSetup::FakeSetup(FakeConfluence& fake) : shared_(std::make_shared<Shared>()) {
  auto shared = shared_;
  fake.add_routes("/_edge", [shared](const RecordedRequest& request, const std::vector<std::string>& segments,
                                     FakeSite&) -> std::optional<FakeReply> {
    if (request.method != "GET" || segments != std::vector<std::string>{"tenant_info"}) return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return FakeReply{200, nlohmann::json{{"cloudId", shared->state.cloud_id}}.dump()};
  });
  fake.add_routes("/rest/pat", [shared](const RecordedRequest& request, const std::vector<std::string>& segments,
                                        FakeSite&) -> std::optional<FakeReply> {
    if (request.method != "POST" || segments != std::vector<std::string>{"latest", "tokens"}) return std::nullopt;
    std::lock_guard lock(shared->mutex);
    const FakeSetupState& st = shared->state;
    if (st.refuse_pat) {
      return FakeReply{403, R"({"message":"Personal access tokens are disabled"})"};
    }
    if (request.header("Authorization").value_or("") != st.expected_pat_authorization) {
      return FakeReply{401, R"({"message":"Authentication required"})"};
    }
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body.contains("expirationDuration")) {
      return FakeReply{400, R"({"message":"name and expirationDuration are required"})"};
    }
    return FakeReply{201, nlohmann::json{{"id", 7}, {"name", body["name"]}, {"rawToken", st.created_token}}.dump()};
  });
}

FakeSetupState FakeSetup::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

void FakeSetup::set_state(FakeSetupState state) {
  std::lock_guard lock(shared_->mutex);
  shared_->state = std::move(state);
}

}  // namespace velmora::testing
