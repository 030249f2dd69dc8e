/*
 * Builds a JSON document that describes setup: where config.json belongs and whether it exists,
 * the environment variables, and one example profile for each edition. setup_instructions
 * assembles the value, and print_setup_instructions prints it or passes its error on. The config
 * is only looked for here, neither read nor written.
 */
#include "setup/setup_instructions.h"

#include <filesystem>
#include <system_error>

#include "config/config_store.h"
#include "output/print.h"
#include "setup/configure_profile.h"

namespace velmora {

Result<nlohmann::json> setup_instructions() {
  VM_TRY(dir, config_dir());
  std::filesystem::path path = dir / "config.json";
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing. A missing file and a path that
  // cannot be examined both give false.
  bool exists = std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;

  nlohmann::json doc = nlohmann::json::object();
  doc["cloudTokenUrl"] = "https://id.atlassian.com/manage-profile/security/api-tokens";
  doc["configExists"] = exists;
  doc["configPath"] = path.string();
  doc["dcPatDocs"] =
      "https://confluence.atlassian.com/enterprise/using-personal-access-tokens-1026032365.html";
  doc["envVars"] = {
      {"VELMORA_API_TOKEN", "API token or personal access token"},
      {"VELMORA_AUTH_TYPE", "basic or bearer"},
      {"VELMORA_CLOUD_ID", "Atlassian Cloud ID required by a scoped token"},
      {"VELMORA_DOMAIN",
       std::string("Base URL (e.g. ") + kExampleCloudSite + " or http://confluence.example.com:8090)"},
      {"VELMORA_EMAIL", "Username or email (basic auth)"},
      {"VELMORA_PROVIDER", "cloud or datacenter"},
      {"VELMORA_READ_ONLY", "1 to prevent write operations"},
      {"VELMORA_TOKEN_KIND", "scoped or classic"},
  };
  nlohmann::json cloud = {
      {"api_path", "/wiki/rest/api"},
      {"auth", {{"type", "basic"}, {"username", "you@example.com"}}},
      {"base_url", kExampleCloudSite},
      {"cloud_id", "your-atlassian-cloud-id"},
      {"credential_store", "keyring"},
      {"expires_at", "2026-11-24"},
      {"provider", "cloud"},
      {"read_only", false},
      {"token_kind", "scoped"},
  };
  // The double braces around type matter: they make auth the object {"type": "bearer"}, where a
  // single pair would make it the array ["type", "bearer"].
  nlohmann::json dc = {
      {"api_path", "/rest/api"},
      {"auth", {{"type", "bearer"}}},
      {"base_url", "https://confluence.example.com"},
      {"credential_store", "keyring"},
      {"expires_at", "2026-11-24"},
      {"provider", "data_center"},
      {"read_only", false},
      {"token_kind", "classic"},
  };
  doc["example"] = {{"profiles", {{"cloud", cloud}, {"datacenter", dc}}}};
  return doc;
}

Status print_setup_instructions() {
  VM_TRY(doc, setup_instructions());
  return print_json_value(doc);
}

}  // namespace velmora
