#include "platform/SecretStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vx {

namespace {

// Cancels a GCancellable once the time-out passes, unless disarmed first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The session bus address libsecret will use, or empty when there is none.
std::string sessionBusAddress() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env != nullptr) return env;
  // Without the variable GLib falls back to the per-user bus socket; never
  // to autolaunching a new bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

// A schema whose attribute names are those given, all of them text.
SecretSchema* makeSchema(const std::string& name, const SecretStore::Attributes& attributes) {
  GHashTable* types = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [key, value] : attributes)
    g_hash_table_insert(types, const_cast<char*>(key.c_str()),
                        GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  SecretSchema* schema = secret_schema_newv(name.c_str(), SECRET_SCHEMA_NONE, types);
  g_hash_table_unref(types);
  return schema;
}

GHashTable* makeAttributes(const SecretStore::Attributes& attributes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [key, value] : attributes)
    g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
  return table;
}

}  // namespace

SecretStore::SecretStore(std::string schemaName, std::chrono::milliseconds timeout)
    : schemaName_(std::move(schemaName)), timeout_(timeout) {}

SecretStore& SecretStore::shared() {
  static SecretStore instance;
  return instance;
}

bool SecretStore::probe() {
  std::string address = sessionBusAddress();
  if (address.empty()) return false;
  Watchdog watchdog(timeout_);
  GError* raw = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, watchdog.get(), &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (bus == nullptr) return false;
  int timeoutMs = static_cast<int>(timeout_.count());
  auto call = [&](const char* method, GVariant* args) -> GVariant* {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, watchdog.get(), &e);
    if (e != nullptr) g_error_free(e);
    return reply;
  };
  bool found = false;
  if (GVariant* reply = call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned;
    g_variant_unref(reply);
  }
  if (!found) {
    if (GVariant* reply = call("ListActivatableNames", nullptr)) {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const char* name = nullptr;
      while (g_variant_iter_loop(names, "&s", &name))
        if (g_strcmp0(name, "org.freedesktop.secrets") == 0) found = true;
      g_variant_iter_free(names);
      g_variant_unref(reply);
    }
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return found;
}

bool SecretStore::isAvailable() {
  std::lock_guard lock(mutex_);
  if (!available_) available_ = probe();
  return *available_;
}

SecretStore::Result SecretStore::store(const Attributes& attributes, const std::string& label,
                                       const std::string& secret) {
  if (!isAvailable()) return Result::Unavailable;
  std::lock_guard lock(mutex_);
  SecretSchema* schema = makeSchema(schemaName_, attributes);
  GHashTable* table = makeAttributes(attributes);
  Watchdog watchdog(timeout_);
  GError* raw = nullptr;
  gboolean ok = secret_password_storev_sync(schema, table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secret.c_str(), watchdog.get(), &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  g_hash_table_unref(table);
  secret_schema_unref(schema);
  return ok ? Result::Ok : Result::Failed;
}

SecretStore::Result SecretStore::lookup(const Attributes& attributes, std::string& secret) {
  if (!isAvailable()) return Result::Unavailable;
  std::lock_guard lock(mutex_);
  SecretSchema* schema = makeSchema(schemaName_, attributes);
  GHashTable* table = makeAttributes(attributes);
  Watchdog watchdog(timeout_);
  GError* raw = nullptr;
  gchar* value = secret_password_lookupv_sync(schema, table, watchdog.get(), &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  g_hash_table_unref(table);
  secret_schema_unref(schema);
  if (error) return Result::Failed;
  if (value == nullptr) return Result::NotFound;
  secret.assign(value);
  secret_password_free(value);
  return Result::Ok;
}

SecretStore::Result SecretStore::clear(const Attributes& attributes) {
  if (!isAvailable()) return Result::Unavailable;
  std::lock_guard lock(mutex_);
  SecretSchema* schema = makeSchema(schemaName_, attributes);
  GHashTable* table = makeAttributes(attributes);
  Watchdog watchdog(timeout_);
  GError* raw = nullptr;
  secret_password_clearv_sync(schema, table, watchdog.get(), &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  g_hash_table_unref(table);
  secret_schema_unref(schema);
  return error ? Result::Failed : Result::Ok;
}

void SecretStore::remember(const Attributes& attributes, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (secret.empty())
    memory_.erase(attributes);
  else
    memory_[attributes] = secret;
}

bool SecretStore::recall(const Attributes& attributes, std::string& secret) {
  std::lock_guard lock(mutex_);
  auto kept = memory_.find(attributes);
  if (kept == memory_.end()) return false;
  secret = kept->second;
  return true;
}

}  // namespace vx
