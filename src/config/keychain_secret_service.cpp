// The Secret Service backend of the keychain, over libsecret.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "config/keychain.h"

namespace velmora {

namespace {

// libsecret and the GLib, GIO and D-Bus libraries below it are loaded the
// first time the keychain is used, not at start-up: a dozen libraries whose
// mapping and relocation every run paid, though most runs (a token in the
// environment or in the protected config file) never touch the keychain.
struct SecretLibrary {
  // decltype only takes the function's type from the header and does not use the function, so
  // these fields need no link to libsecret while calls through the pointers stay type-checked. A
  // pointer may be null unless failure is empty, so failure has to be tested before calling one.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&secret_service_get_sync) get_service = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias = nullptr;
  decltype(&secret_collection_get_locked) collection_locked = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_dbus_error_get_remote_error) remote_error = nullptr;
  decltype(&g_dbus_error_encode_gerror) encode_error = nullptr;
  decltype(&g_dbus_error_quark) dbus_error_quark = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  // Why it could not be used; empty once every function is there.
  std::string failure;
};

// Function is deduced from the pointer field, so the cast gives dlsym's untyped address the right
// signature. Only the first missing name is recorded; later lookups still run but leave the
// message alone.
template <class Function>
void bind(void* library, const char* name, Function& function, std::string& failure) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (function == nullptr && failure.empty()) failure = fmt::format("the Secret Service library lacks {}", name);
}

SecretLibrary load_secret_library(const std::string& file) {
  SecretLibrary lib;
  // RTLD_NOW resolves undefined functions during loading, so a broken dependency shows up here as
  // an error and not in the middle of a later call. RTLD_LOCAL keeps the library's symbols out of
  // the lookup for other libraries.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    lib.failure = fmt::format("the Secret Service library {} could not be loaded: {}", file,
                              why != nullptr ? why : "unknown error");
    return lib;
  }
  // GLib's functions are found through libsecret's own dependencies.
  std::string& f = lib.failure;
  // Each name must match the field's declared function, because the cast in bind cannot notice a
  // mismatch.
  bind(library, "secret_password_lookup_sync", lib.lookup, f);
  bind(library, "secret_password_store_sync", lib.store, f);
  bind(library, "secret_password_clear_sync", lib.clear, f);
  bind(library, "secret_password_free", lib.free_password, f);
  bind(library, "secret_service_get_sync", lib.get_service, f);
  bind(library, "secret_collection_for_alias_sync", lib.collection_for_alias, f);
  bind(library, "secret_collection_get_locked", lib.collection_locked, f);
  bind(library, "g_object_unref", lib.object_unref, f);
  bind(library, "g_dbus_error_get_remote_error", lib.remote_error, f);
  bind(library, "g_dbus_error_encode_gerror", lib.encode_error, f);
  bind(library, "g_dbus_error_quark", lib.dbus_error_quark, f);
  bind(library, "g_free", lib.free, f);
  bind(library, "g_error_free", lib.error_free, f);
  return lib;
}

// Loaded once a process for each file name, and never unloaded.
const SecretLibrary& secret_library(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, SecretLibrary> loaded;
  // Held during the load as well, so two threads cannot load the same file at once.
  std::lock_guard lock(mutex);
  auto it = loaded.find(file);
  // A failed load is stored too and not retried in this process. Map nodes do not move, so the
  // returned reference stays valid while other entries are added.
  if (it == loaded.end()) it = loaded.emplace(file, load_secret_library(file)).first;
  return it->second;
}

const SecretSchema* credential_schema() {
  // The schema name is stored with each item and compared on lookup, so changing it or an
  // attribute name would hide credentials saved earlier. The null name ends the attribute list.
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
std::string describe(const SecretLibrary& lib, GError* error) {
  // Takes over error and frees it at the end; its message has to be copied into text before that.
  std::string text;
  gchar* remote = lib.remote_error(error);
  // An error in GDBus's own domain may carry no remote name but can be encoded into one, such as
  // org.freedesktop.DBus.Error.ServiceUnknown, which credential_store_status looks for. Other
  // domains are left alone, since encoding would give them a made-up name.
  if (remote == nullptr && error->domain == lib.dbus_error_quark()) {
    remote = lib.encode_error(error);
  }
  if (remote != nullptr) {
    text = fmt::format("{}: {}", remote, error->message);
    lib.free(remote);
  } else {
    text = error->message != nullptr ? error->message : "unknown error";
  }
  lib.error_free(error);
  return text;
}

class SecretServiceKeychain final : public KeychainBackend {
 public:
  explicit SecretServiceKeychain(std::string library) : library_(std::move(library)) {}

  std::optional<KeychainFailure> open(const std::string& service,
                                      const std::string& account) override {
    // Checks the arguments and the library without contacting the service, so a stopped service
    // shows up only in the calls that follow.
    if (service.empty() || account.empty()) {
      return KeychainFailure{false, "entry needs a service and an account"};
    }
    if (const SecretLibrary& lib = secret_library(library_); !lib.failure.empty())
      return KeychainFailure{false, lib.failure};
    return std::nullopt;
  }

  std::optional<KeychainFailure> read(const std::string& service, const std::string& account,
                                      std::string& secret) override {
    const SecretLibrary& lib = secret_library(library_);
    if (!lib.failure.empty()) return KeychainFailure{false, lib.failure};
    GError* error = nullptr;
    // Attributes are passed as name and value pairs ended by nullptr, with the names from
    // credential_schema. No match gives a null value without an error, so error is tested first to
    // keep the two cases apart.
    gchar* value = lib.lookup(credential_schema(), nullptr, &error, "service", service.c_str(),
                              "account", account.c_str(), nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(lib, error)};
    if (value == nullptr) return KeychainFailure{true, "no matching entry found"};
    // Copied out before secret_password_free, which wipes the buffer and releases it.
    secret = value;
    lib.free_password(value);
    return std::nullopt;
  }

  std::optional<KeychainFailure> store(const std::string& service, const std::string& account,
                                       const std::string& secret) override {
    const SecretLibrary& lib = secret_library(library_);
    if (!lib.failure.empty()) return KeychainFailure{false, lib.failure};
    GError* error = nullptr;
    // The label is only what keyring tools display, such as "velmora-cli profile:work"; lookups go
    // by the attributes. Storing with the same attributes replaces the existing item.
    std::string label = fmt::format("{} {}", service, account);
    gboolean ok = lib.store(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                            secret.c_str(), nullptr, &error, "service", service.c_str(), "account",
                            account.c_str(), nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(lib, error)};
    if (!ok) return KeychainFailure{false, "the secret service refused the secret"};
    return std::nullopt;
  }

  std::optional<KeychainFailure> remove(const std::string& service,
                                        const std::string& account) override {
    const SecretLibrary& lib = secret_library(library_);
    if (!lib.failure.empty()) return KeychainFailure{false, lib.failure};
    GError* error = nullptr;
    gboolean removed = lib.clear(credential_schema(), nullptr, &error, "service", service.c_str(),
                                 "account", account.c_str(), nullptr);
    if (error != nullptr) return KeychainFailure{false, describe(lib, error)};
    // FALSE without an error means nothing matched, which delete_keychain_credential reports as
    // false and not as a failure.
    if (!removed) return KeychainFailure{true, "no matching entry found"};
    return std::nullopt;
  }

  // A lookup cannot tell a locked or missing store from a missing entry, so
  // ask the service for its default collection and whether it is locked.
  std::optional<KeychainFailure> status() override {
    const SecretLibrary& lib = secret_library(library_);
    if (!lib.failure.empty()) return KeychainFailure{false, lib.failure};
    GError* error = nullptr;
    SecretService* service = lib.get_service(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr) return KeychainFailure{false, describe(lib, error)};
    SecretCollection* collection = lib.collection_for_alias(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // Released before the error test so that both outcomes give the reference back.
    lib.object_unref(service);
    if (error != nullptr) return KeychainFailure{false, describe(lib, error)};
    // A null collection without an error means the default alias points to nothing.
    if (collection == nullptr) {
      return KeychainFailure{false, "the Secret Service has no default collection"};
    }
    bool locked = lib.collection_locked(collection);
    lib.object_unref(collection);
    if (locked) return KeychainFailure{false, "the default Secret Service collection is locked"};
    return std::nullopt;
  }

 private:
  std::string library_;
};

}  // namespace

// Nothing is loaded here; the backend keeps the file name and loads the library on its first
// operation.
std::unique_ptr<KeychainBackend> make_secret_service_backend(const std::string& library) {
  return std::make_unique<SecretServiceKeychain>(library);
}

}  // namespace velmora
