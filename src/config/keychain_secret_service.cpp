// The Secret Service backend of the keychain, over libsecret.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "config/keychain.h"

namespace velmora {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "dev.osterk.velmora-cli.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// libsecret strips the D-Bus error name from its messages; put it back so
// callers can tell "no service running" from other failures.
std::string describe(GError* error) {
  std::string text;
  gchar* remote = g_dbus_error_get_remote_error(error);
  if (remote == nullptr && error->domain == G_DBUS_ERROR) {
    remote = g_dbus_error_encode_gerror(error);
  }
  if (remote != nullptr) {
    text = fmt::format("{}: {}", remote, error->message);
    g_free(remote);
  } else {
    text = error->message != nullptr ? error->message : "unknown error";
  }
  g_error_free(error);
  return text;
}

class SecretServiceKeychain final : public KeychainBackend {
 public:
  std::optional<KeychainFailure> open(const std::string& service,
                                      const std::string& account) override {
    if (service.empty() || account.empty()) {
      return KeychainFailure{false, "entry needs a service and an account"};
    }
    return std::nullopt;
  }

  std::optional<KeychainFailure> read(const std::string& service, const std::string& account,
                                      std::string& secret) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                               service.c_str(), "account", account.c_str(),
                                               nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(error)};
    if (value == nullptr) return KeychainFailure{true, "no matching entry found"};
    secret = value;
    secret_password_free(value);
    return std::nullopt;
  }

  std::optional<KeychainFailure> store(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
    GError* error = nullptr;
    std::string label = fmt::format("{} {}", service, account);
    gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), secret.c_str(), nullptr, &error,
                                             "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(error)};
    if (!ok) return KeychainFailure{false, "the secret service refused the secret"};
    return std::nullopt;
  }

  std::optional<KeychainFailure> remove(const std::string& service,
                                        const std::string& account) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                  service.c_str(), "account", account.c_str(),
                                                  nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(error)};
    if (!removed) return KeychainFailure{true, "no matching entry found"};
    return std::nullopt;
  }

  // A lookup cannot tell a locked or missing store from a missing entry, so
  // ask the service for its default collection and whether it is locked.
  std::optional<KeychainFailure> status() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr) return KeychainFailure{false, describe(error)};
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error != nullptr) return KeychainFailure{false, describe(error)};
    if (collection == nullptr) {
      return KeychainFailure{false, "the Secret Service has no default collection"};
    }
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return KeychainFailure{false, "the default Secret Service collection is locked"};
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<KeychainBackend> make_secret_service_backend() {
  return std::make_unique<SecretServiceKeychain>();
}

}  // namespace velmora
