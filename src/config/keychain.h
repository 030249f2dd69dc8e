// The operating system's keychain: one secret per profile under the service
// "velmora-cli" and the account "profile:{name}".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "records/error.h"

namespace velmora {

// What a keychain service can answer besides success. "No such entry" is
// told apart from every other failure.
struct KeychainFailure {
  bool no_such_entry = false;
  std::string text;
};

// The keychain service itself. The real one talks to the desktop Secret
// Service; tests may swap in an in-memory one.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  // Entry handles are (service, account) pairs; opening can fail on an
  // account the service refuses.
  virtual std::optional<KeychainFailure> open(const std::string& service,
                                              const std::string& account) = 0;
  virtual std::optional<KeychainFailure> read(const std::string& service,
                                              const std::string& account,
                                              std::string& secret) = 0;
  virtual std::optional<KeychainFailure> store(const std::string& service,
                                               const std::string& account,
                                               const std::string& secret) = 0;
  virtual std::optional<KeychainFailure> remove(const std::string& service,
                                                const std::string& account) = 0;
  virtual std::optional<KeychainFailure> status() = 0;
};

// The Secret Service over libsecret, loaded from `library` the first time
// the keychain is used; where it cannot be loaded, each call fails naming
// the file and why.
inline constexpr const char* kSecretServiceLibrary = "libsecret-1.so.0";
std::unique_ptr<KeychainBackend> make_secret_service_backend(const std::string& library = kSecretServiceLibrary);
std::unique_ptr<KeychainBackend> make_memory_keychain_backend();

// The backend in use; the Secret Service unless replaced (tests only).
KeychainBackend& keychain_backend();
void set_keychain_backend(std::unique_ptr<KeychainBackend> backend);

inline constexpr const char* kKeychainService = "velmora-cli";
std::string keychain_account(const std::string& profile_name);

Error keychain_credential_error(const std::string& operation, const KeychainFailure& failure);

Result<std::optional<std::string>> read_keychain_credential(const std::string& profile_name);
Result<std::string> require_keychain_credential(const std::string& profile_name);
Status store_keychain_credential(const std::string& profile_name, const std::string& secret);
Result<bool> delete_keychain_credential(const std::string& profile_name);
Status credential_store_status();

}  // namespace velmora
