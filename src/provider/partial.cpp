/*
 * Builds what write operations share: an error that tells how far a write got before it failed,
 * and the JSON body of a property write.
 */
#include "provider/partial.h"

#include "records/error_kinds.h"

#include <fmt/format.h>

namespace velmora {

Error partial_success_error(Error cause, std::string_view operation, std::string_view content_id,
                            std::string_view completed_stage, std::string_view failed_stage) {
  // Kind and hint come from the cause, so the wrapped error is still classed as the failure that
  // stopped the later stage.
  ErrorClass cls = classify_error_chain(cause);
  CliError e(cls.kind, fmt::format("{} partially completed for content {}; {} failed after {}: {}", operation,
                                   content_id, failed_stage, completed_stage, cause.display()));
  e.hint = std::move(cls.hint);
  e.details = nlohmann::json{{"operation", operation},
                             {"content_id", content_id},
                             {"partial_success", true},
                             {"completed_stage", completed_stage},
                             {"failed_stage", failed_stage}};
  return Error(std::move(e));
}

nlohmann::json property_body(std::string_view key, nlohmann::json value, std::optional<std::uint64_t> current_version) {
  nlohmann::json body = nlohmann::json::object();
  body["key"] = key;
  body["value"] = std::move(value);
  // A write over version 3 sends number 4; with no current version the field is left out
  // altogether.
  if (current_version) body["version"] = nlohmann::json{{"number", *current_version + 1}};
  return body;
}

}  // namespace velmora
