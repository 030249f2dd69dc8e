/*
 * Stores one secret per profile through a replaceable backend and turns the backend's failures
 * into the program's errors. The credential functions open the entry first, then read, store or
 * remove it on the single backend held in backend_slot; credential_store_status asks only for the
 * backend's state. The in-memory backend keeps its entries in a map for the life of the object.
 */
#include "config/keychain.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace velmora {

namespace {

// The function-local static exists from the first call on, so no code depends on initialization
// order between source files.
std::unique_ptr<KeychainBackend>& backend_slot() {
  static std::unique_ptr<KeychainBackend> slot;
  return slot;
}

// Answers a missing entry with no_such_entry set, as the Secret Service backend does, so callers
// behave alike with both. The mutex covers each operation on the map; open and status have nothing
// that can fail.
class MemoryKeychain final : public KeychainBackend {
 public:
  std::optional<KeychainFailure> open(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<KeychainFailure> read(const std::string& service, const std::string& account,
                                      std::string& secret) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return KeychainFailure{true, "no matching entry found"};
    secret = it->second;
    return std::nullopt;
  }
  std::optional<KeychainFailure> store(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
    std::lock_guard lock(mu_);
    entries_[{service, account}] = secret;
    return std::nullopt;
  }
  std::optional<KeychainFailure> remove(const std::string& service,
                                        const std::string& account) override {
    std::lock_guard lock(mu_);
    if (entries_.erase({service, account}) == 0) {
      return KeychainFailure{true, "no matching entry found"};
    }
    return std::nullopt;
  }
  std::optional<KeychainFailure> status() override { return std::nullopt; }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::unique_ptr<KeychainBackend> make_memory_keychain_backend() {
  return std::make_unique<MemoryKeychain>();
}

KeychainBackend& keychain_backend() {
  auto& slot = backend_slot();
  // Built on first use, and not at all when set_keychain_backend has installed another before
  // that.
  if (!slot) slot = make_secret_service_backend();
  return *slot;
}

void set_keychain_backend(std::unique_ptr<KeychainBackend> backend) {
  // Destroys the previous backend, so references taken from keychain_backend() earlier become
  // invalid; a null pointer makes the next use build the Secret Service one.
  backend_slot() = std::move(backend);
}

std::string keychain_account(const std::string& profile_name) {
  return "profile:" + profile_name;
}

Error keychain_credential_error(const std::string& operation, const KeychainFailure& failure) {
  if (failure.no_such_entry) {
    return Error(
        "credential not found for profile; run `velmora auth login` or `velmora auth migrate`");
  }
  return Error(fmt::format("failed to {} OS-keychain credential: {}", operation, failure.text));
}

namespace {

std::optional<KeychainFailure> open_entry(const std::string& profile_name) {
  return keychain_backend().open(kKeychainService, keychain_account(profile_name));
}

}  // namespace

Result<std::optional<std::string>> read_keychain_credential(const std::string& profile_name) {
  if (auto f = open_entry(profile_name)) return keychain_credential_error("open", *f);
  std::string secret;
  if (auto f = keychain_backend().read(kKeychainService, keychain_account(profile_name), secret)) {
    // Absence is a normal answer here, given as an empty optional inside a successful result;
    // require_keychain_credential turns the same case into an error.
    if (f->no_such_entry) return std::optional<std::string>();
    return keychain_credential_error("read", *f);
  }
  return std::optional<std::string>(std::move(secret));
}

Result<std::string> require_keychain_credential(const std::string& profile_name) {
  if (auto f = open_entry(profile_name)) return keychain_credential_error("open", *f);
  std::string secret;
  if (auto f = keychain_backend().read(kKeychainService, keychain_account(profile_name), secret)) {
    return keychain_credential_error("read", *f);
  }
  return secret;
}

Status store_keychain_credential(const std::string& profile_name, const std::string& secret) {
  if (auto f = open_entry(profile_name)) return keychain_credential_error("open", *f);
  if (auto f = keychain_backend().store(kKeychainService, keychain_account(profile_name), secret)) {
    return keychain_credential_error("store", *f);
  }
  return {};
}

Result<bool> delete_keychain_credential(const std::string& profile_name) {
  if (auto f = open_entry(profile_name)) return keychain_credential_error("open", *f);
  if (auto f = keychain_backend().remove(kKeychainService, keychain_account(profile_name))) {
    // false means there was nothing to delete.
    if (f->no_such_entry) return false;
    return keychain_credential_error("delete", *f);
  }
  return true;
}

Status credential_store_status() {
  auto f = keychain_backend().status();
  if (!f) return {};
  const std::string& text = f->text;
  // Relies on the D-Bus error name being part of the text, as in
  // "org.freedesktop.DBus.Error.ServiceUnknown: ..."; both the error and the service must be
  // named, so an unknown service of another name keeps its full text.
  if (text.find("ServiceUnknown") != std::string::npos &&
      (text.find("org.freedesktop.secrets") != std::string::npos ||
       text.find("Secret Service") != std::string::npos)) {
    return Error("OS credential store is unavailable: no Secret Service provider is running");
  }
  return Error(fmt::format("OS credential store is unavailable: {}", text));
}

}  // namespace velmora
