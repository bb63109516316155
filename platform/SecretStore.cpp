#include "platform/SecretStore.h"

#include <gio/gio.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "platform/SecretSessionKey.h"

namespace vx {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kEncryptedAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
// Taking a question down at shutdown is not waited for longer than this.
constexpr int kDismissTimeoutMs = 500;
// How long a service that has just appeared is given to open a keyring
// of its own accord before a locked one is asked to unlock.
constexpr std::chrono::seconds kSettleTime{5};

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The session bus address GLib would use, or empty when there is none.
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

GVariant* attributesVariant(const SecretStore::Attributes& attributes) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [key, value] : attributes)
    g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
  return g_variant_builder_end(&builder);
}

GVariant* pathsVariant(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const auto& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

std::vector<std::string> pathsOf(GVariant* list) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

// True for a NameOwnerChanged whose old owner is gone (left the bus or
// gave the name to another); a first owner (a service started on demand)
// is not.
bool ownerLeft(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return false;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  return *oldOwner != '\0';
}

// Cancels `cancellable` once `timeout` passes, unless destroyed first.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout) {
    source_ = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(cancellable), g_object_unref);
    context_ = g_main_context_new();
    g_source_attach(source_, context_);
    thread_ = std::thread([this] {
      while (!done_.load()) g_main_context_iteration(context_, TRUE);
    });
  }
  ~Deadline() {
    done_.store(true);
    g_source_destroy(source_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_source_unref(source_);
    g_main_context_unref(context_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  GSource* source_;
  GMainContext* context_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

// The D-Bus side, used on the worker thread only (but `cancel`, which
// shutdown() trips from any thread).
struct SecretStore::Service {
  Service(std::string schema, std::chrono::milliseconds timeout, std::atomic<bool>& refused)
      : schema(std::move(schema)),
        timeout(timeout),
        refused(refused),
        cancel(g_cancellable_new()) {}
  ~Service() {
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_object_unref(cancel);
  }

  const std::string schema;
  const std::chrono::milliseconds timeout;
  std::atomic<bool>& refused;
  GCancellable* const cancel;
  // Set by shutdown(): no new question is put to the user. `prompting`
  // is true while one is up.
  std::atomic<bool> closing{false};
  std::atomic<bool> prompting{false};
  // True while waitForService() watches the bus for a service to appear.
  std::atomic<bool> awaiting{false};
  // The service left the bus during a call: its session went with it, and
  // the next call looks for a service again.
  bool gone = false;
  std::optional<bool> available;
  GDBusConnection* bus = nullptr;
  std::string session;
  std::unique_ptr<SecretSessionKey> sessionKey;  // null for a "plain" session

  bool shutDown() const { return g_cancellable_is_cancelled(cancel); }
  // A call that got no answer: the service left (`gone`) or the process
  // ends, else the service failed.
  Result failure() const { return shutDown() || gone ? Result::Unavailable : Result::Failed; }

  // A call to the service, cut short by shutdown(). Without an answer
  // within the time-out the service is asked something cheap (a property):
  // one that answers that while it holds this call is asking the user a
  // question of its own before it replies (a password manager's unlock
  // window), and the call is waited for as long as the user needs, with
  // `prompting` set; the service is asked again each time-out and a service
  // that stops answering is given up as before. A service that answers
  // nothing is given up at the time-out. `held` false gives up at the
  // time-out whatever (calls no keyring asks the user about). The service
  // leaving the bus meanwhile ends the call at once and marks it `gone`.
  // `refused` (may be null) is set when the service answered with an error.
  Variant call(const std::string& path, const char* iface, const char* method, GVariant* args,
               const char* replyType, bool* refused = nullptr, bool held = true) {
    if (refused != nullptr) *refused = false;
    struct Pending {
      bool done = false;
      bool tick = false;
      bool ownerChanged = false;
      GVariant* reply = nullptr;
      GError* error = nullptr;
    } pending;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Cancelled by shutdown() and when the call is given up.
    GCancellable* own = g_cancellable_new();
    const gulong link =
        g_cancellable_connect(cancel, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                g_cancellable_cancel(static_cast<GCancellable*>(data));
                              }),
                              own, nullptr);
    const guint watch = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBusName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          if (ownerLeft(parameters)) static_cast<Pending*>(data)->ownerChanged = true;
        },
        &pending, nullptr);
    g_dbus_connection_call(
        bus, kBusName, path.c_str(), iface, method, args,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, own,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
          p->done = true;
        },
        &pending);
    auto armTimer = [&] {
      GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
      g_source_set_callback(
          timer,
          [](gpointer data) -> gboolean {
            static_cast<Pending*>(data)->tick = true;
            return G_SOURCE_REMOVE;
          },
          &pending, nullptr);
      g_source_attach(timer, context);
      g_source_unref(timer);
    };
    armTimer();
    bool asking = false;
    bool givenUp = false;
    while (!pending.done) {
      g_main_context_iteration(context, TRUE);
      if (pending.done) break;
      if (pending.ownerChanged && !givenUp) {
        // A call the service never answers: it left, or another took its
        // name (and knows nothing of this call).
        gone = true;
        givenUp = true;
        g_cancellable_cancel(own);
      } else if (pending.tick && !givenUp) {
        pending.tick = false;
        if (held && !shutDown() && answersMeanwhile()) {
          if (!asking) {
            asking = true;
            prompting.store(true);
          }
          armTimer();
        } else {
          givenUp = true;
          g_cancellable_cancel(own);
        }
      }
    }
    if (asking) prompting.store(false);
    g_dbus_connection_signal_unsubscribe(bus, watch);
    g_cancellable_disconnect(cancel, link);
    g_object_unref(own);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::unique_ptr<GError, ErrorFree> error(pending.error);
    if (refused != nullptr) *refused = error && g_dbus_error_is_remote_error(error.get());
    // The service left without replying (the bus says so at once).
    if (error && !gone && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) &&
        serviceOwner().empty())
      gone = true;
    return Variant(pending.reply);
  }

  // True when the service answers a cheap question (one no keyring holds)
  // within the time-out.
  bool answersMeanwhile() {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, kBusName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kServiceIface, "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), cancel, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    // An error the service sent is an answer too.
    return reply || (error && g_dbus_error_is_remote_error(error.get()));
  }

  Variant busCall(const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), cancel, nullptr);
    return Variant(reply);
  }

  // The unique name of the connection that owns the service's name now,
  // or empty when none does.
  std::string serviceOwner() {
    Variant reply = busCall("GetNameOwner", g_variant_new("(s)", kBusName));
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
  }

  // The probe: a bus, a service on it, and a session it opens in time.
  bool connect() {
    if (shutDown()) return false;
    if (gone) {
      gone = false;
      available.reset();
      session.clear();
      sessionKey.reset();
      if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
      }
    }
    if (available) return *available;
    bool nameMissing = false;
    const bool found = probe(nameMissing);
    // No service on the bus is no lasting answer: a password manager or
    // keyring started later takes the name, and the next call (the sign-in
    // that follows, say) uses it. Asking the bus again costs two cheap
    // calls. A service that is there but failed to open a session is held
    // to its answer until it leaves the bus, so that a stuck one costs the
    // time-out once.
    if (!nameMissing) available = found;
    return found;
  }

  bool probe(bool& nameMissing) {
    if (!ensureBus()) return false;
    if (!nameThere()) {
      nameMissing = true;
      return false;
    }
    return openSession();
  }

  // The session bus connection, made on first use; false without a bus.
  bool ensureBus() {
    if (bus != nullptr) return true;
    const std::string address = sessionBusAddress();
    if (address.empty()) return false;
    {
      // Connecting may stall on a bus that accepts but never answers.
      GCancellable* connecting = g_cancellable_new();
      gulong link = g_cancellable_connect(cancel, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                            g_cancellable_cancel(static_cast<GCancellable*>(data));
                                          }),
                                          connecting, nullptr);
      {
        Deadline deadline(connecting, timeout);
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, connecting, nullptr);
      }
      g_cancellable_disconnect(cancel, link);
      g_object_unref(connecting);
    }
    return bus != nullptr;
  }

  // True when the service's name is owned, or the bus can start its owner.
  // Asks only the bus: a call to the name itself could start a keyring.
  bool nameThere() {
    bool found = false;
    if (Variant reply = busCall("NameHasOwner", g_variant_new("(s)", kBusName))) {
      gboolean owned = FALSE;
      g_variant_get(reply.get(), "(b)", &owned);
      found = owned;
    }
    if (!found) {
      if (Variant reply = busCall("ListActivatableNames", nullptr)) {
        GVariantIter* names = nullptr;
        g_variant_get(reply.get(), "(as)", &names);
        const char* name = nullptr;
        while (g_variant_iter_loop(names, "&s", &name))
          if (g_strcmp0(name, kBusName) == 0) found = true;
        g_variant_iter_free(names);
      }
    }
    return found;
  }

  // How many keyrings the service offers, and how many of them are open
  // (asked only while its name is owned, so nothing is started by it).
  std::pair<size_t, size_t> collections() {
    Variant reply = busCallTo(kBusName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", kServiceIface, "Collections"));
    if (!reply) return {0, 0};
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    Variant owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("ao"))) return {0, 0};
    const std::vector<std::string> paths = pathsOf(value);
    size_t open = 0;
    for (const auto& path : paths) {
      Variant locked = busCallTo(kBusName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", kCollectionIface, "Locked"));
      if (!locked) continue;
      GVariant* flag = nullptr;
      g_variant_get(locked.get(), "(v)", &flag);
      Variant ownedFlag(flag);
      if (g_variant_is_of_type(flag, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(flag))
        ++open;
    }
    return {paths.size(), open};
  }

  Variant busCallTo(const char* name, const char* path, const char* iface, const char* method,
                    GVariant* args) {
    return Variant(g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE,
                                               static_cast<int>(timeout.count()), cancel, nullptr));
  }

  // See SecretStore::waitForServiceLater.
  bool waitForService(std::chrono::milliseconds limit) {
    if (shutDown() || !ensureBus()) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    struct Watch {
      bool owned = false;
      bool changed = false;
    } watch;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Watched before the name is first looked at, so that a service taking
    // it in between is not missed.
    const guint owner = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBusName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
          const char* name = nullptr;
          const char* oldOwner = nullptr;
          const char* newOwner = nullptr;
          g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
          auto* w = static_cast<Watch*>(data);
          w->owned = *newOwner != '\0';
          w->changed = true;
        },
        &watch, nullptr);
    // A keyring the service shows or opens later is announced.
    const guint created = g_dbus_connection_signal_subscribe(
        bus, nullptr, kServiceIface, nullptr, kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer data) { static_cast<Watch*>(data)->changed = true; },
        &watch, nullptr);
    // shutdown() wakes the wait below (from its own thread).
    const gulong wake =
        g_cancellable_connect(cancel, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                g_main_context_wakeup(static_cast<GMainContext*>(data));
                              }),
                              context, nullptr);

    bool there = nameThere();
    bool waited = false;
    if (!there) {
      waited = true;
      awaiting.store(true);
      while (!shutDown() && !watch.owned && std::chrono::steady_clock::now() < until)
        iterateUntil(context, until);
      there = watch.owned && !shutDown();
    }
    // A service that just took the name may not show its keyrings yet, nor
    // have opened them (a password manager unlocking its database with a
    // password it was given): it is given until the limit to show one, and
    // a few seconds more to open one, before a locked one is asked to
    // unlock. Checked at each announcement and twice a second, since not
    // every service announces them.
    if (there && waited) {
      const auto settle = std::min(until, std::chrono::steady_clock::now() + kSettleTime);
      auto ready = [&] {
        const auto [shown, open] = collections();
        return shown > 0 && (open > 0 || std::chrono::steady_clock::now() >= settle);
      };
      while (!shutDown() && !ready() && std::chrono::steady_clock::now() < until) {
        watch.changed = false;
        const auto next =
            std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        while (!shutDown() && !watch.changed && std::chrono::steady_clock::now() < next)
          iterateUntil(context, next);
      }
      there = !shutDown();
    }
    awaiting.store(false);
    g_cancellable_disconnect(cancel, wake);
    g_dbus_connection_signal_unsubscribe(bus, owner);
    g_dbus_connection_signal_unsubscribe(bus, created);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // The service was not on the bus: what an earlier probe found (none, or
    // one that left since, with its session) is not the answer any more.
    if (waited) gone = true;
    return there;
  }

  // One wait of `context`'s loop, woken at `until` at the latest.
  static void iterateUntil(GMainContext* context, std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(left.count(), 0)));
    g_source_set_callback(
        timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  // A cheap call the service must answer in time: the session every
  // secret travels in. Encrypted where the service offers it, so that
  // another program watching the bus does not read the secrets; "plain"
  // (which every Secret Service offers) only when it refuses that.
  bool openSession() {
    if (std::unique_ptr<SecretSessionKey> key = SecretSessionKey::generate()) {
      const SecretSessionKey::Bytes& ours = key->publicKey();
      GVariant* input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ours.data(), ours.size(), 1);
      bool refused = false;
      Variant reply =
          call(kServicePath, kServiceIface, "OpenSession",
               g_variant_new("(sv)", kEncryptedAlgorithm, input), "(vo)", &refused, false);
      if (reply) {
        const char* path = nullptr;
        GVariant* output = nullptr;
        g_variant_get(reply.get(), "(v&o)", &output, &path);
        Variant owned(output);
        if (!g_variant_is_of_type(output, G_VARIANT_TYPE_BYTESTRING)) return false;
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(output, &size, 1));
        if (!key->agree(SecretSessionKey::Bytes(data, data + size))) return false;
        session = path;
        sessionKey = std::move(key);
        return true;
      }
      // No answer in time is a stuck service, not a refusal.
      if (!refused) return false;
    }
    Variant reply =
        call(kServicePath, kServiceIface, "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", nullptr, false);
    if (!reply) return false;
    const char* path = nullptr;
    GVariant* output = nullptr;
    g_variant_get(reply.get(), "(v&o)", &output, &path);
    g_variant_unref(output);
    session = path;
    return true;
  }

  // The secret as the session carries it: (session, parameters, value,
  // content type). Null when it cannot be encrypted.
  GVariant* secretValue(const std::string& secret) {
    SecretSessionKey::Bytes iv, cipher;
    const void* value = secret.data();
    gsize size = secret.size();
    if (sessionKey) {
      if (!sessionKey->encrypt(secret, iv, cipher)) return nullptr;
      value = cipher.data();
      size = cipher.size();
    }
    return g_variant_new("(o@ay@ays)", session.c_str(),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, iv.data(), iv.size(), 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value, size, 1),
                         "text/plain");
  }

  // The secret out of a (session, parameters, value, content type) the
  // service sent; false when it does not decrypt.
  bool secretText(GVariant* content, std::string& secret) {
    Variant parameters(g_variant_get_child_value(content, 1));
    Variant value(g_variant_get_child_value(content, 2));
    gsize ivSize = 0;
    gsize size = 0;
    const auto* iv =
        static_cast<const uint8_t*>(g_variant_get_fixed_array(parameters.get(), &ivSize, 1));
    const auto* data =
        static_cast<const uint8_t*>(g_variant_get_fixed_array(value.get(), &size, 1));
    if (!sessionKey) {
      secret.assign(reinterpret_cast<const char*>(data), size);
      return true;
    }
    return sessionKey->decrypt(SecretSessionKey::Bytes(iv, iv + ivSize),
                               SecretSessionKey::Bytes(data, data + size), secret);
  }

  // Shows the question at `path` and waits, without a limit, for the
  // user's answer; shutdown() ends the wait and takes the question down.
  // Fills `result` (may be null) with the prompt's result value.
  Result prompt(const std::string& path, Variant* result) {
    if (path == "/") return Result::Ok;
    if (refused.load()) return Result::Refused;
    if (closing.load()) return Result::Unavailable;
    // The answer counts only from the service itself: any other client of
    // the bus can send a "Completed" of its own to the question's path.
    const std::string owner = serviceOwner();
    if (owner.empty()) return failure();
    prompting.store(true);
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{prompting};
    struct Wait {
      bool done = false;
      bool dismissed = false;
      bool ownerChanged = false;
      Variant result;
    } wait;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, owner.c_str(), kPromptIface, "Completed", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
          gboolean dismissed = FALSE;
          GVariant* value = nullptr;
          g_variant_get(parameters, "(bv)", &dismissed, &value);
          w->dismissed = dismissed;
          w->result.reset(value);
          w->done = true;
        },
        &wait, nullptr);
    // A service that leaves the bus (or gives its name to another) never
    // answers: the wait ends then.
    const guint watch = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBusName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          if (ownerLeft(parameters)) static_cast<Wait*>(data)->ownerChanged = true;
        },
        &wait, nullptr);
    // Wakes the wait below when shutdown() trips the cancellable.
    GSource* wake = g_cancellable_source_new(cancel);
    GCancellableSourceFunc woken = [](GCancellable*, gpointer) -> gboolean {
      return G_SOURCE_REMOVE;
    };
    g_source_set_callback(wake, G_SOURCE_FUNC(woken), nullptr, nullptr);
    g_source_attach(wake, context);

    // The process ends: a question that may be on screen goes with it.
    auto dismiss = [&] {
      Variant(g_dbus_connection_call_sync(bus, kBusName, path.c_str(), kPromptIface, "Dismiss",
                                          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                          kDismissTimeoutMs, nullptr, nullptr));
    };
    Result outcome = Result::Ok;
    if (!call(path, kPromptIface, "Prompt", g_variant_new("(s)", ""), nullptr)) {
      // Cut short by shutdown(), the question may already be up.
      if (shutDown()) dismiss();
      outcome = failure();
    } else {
      while (!wait.done && !wait.ownerChanged && !shutDown())
        g_main_context_iteration(context, TRUE);
      if (!wait.done && !shutDown()) {
        gone = true;
        outcome = Result::Unavailable;
      } else if (!wait.done) {
        dismiss();
        outcome = Result::Unavailable;
      } else if (wait.dismissed) {
        refused.store(true);
        outcome = Result::Refused;
      } else if (result != nullptr) {
        *result = std::move(wait.result);
      }
    }
    g_source_destroy(wake);
    g_source_unref(wake);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_signal_unsubscribe(bus, watch);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return outcome;
  }

  Result unlock(const std::vector<std::string>& paths) {
    if (paths.empty()) return Result::Ok;
    Variant reply = call(kServicePath, kServiceIface, "Unlock",
                         g_variant_new("(@ao)", pathsVariant(paths)), "(aoo)");
    if (!reply) return failure();
    const char* promptPath = nullptr;
    GVariant* done = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", &done, &promptPath);
    g_variant_unref(done);
    return prompt(promptPath, nullptr);
  }

  // The default keyring, created or unlocked first when needed.
  Result defaultCollection(std::string& path) {
    Variant alias =
        call(kServicePath, kServiceIface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!alias) return failure();
    const char* found = nullptr;
    g_variant_get(alias.get(), "(&o)", &found);
    path = found;
    if (path == "/") {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                            g_variant_new_string("Default keyring"));
      Variant created =
          call(kServicePath, kServiceIface, "CreateCollection",
               g_variant_new("(@a{sv}s)", g_variant_builder_end(&properties), "default"), "(oo)");
      if (!created) return failure();
      const char* collection = nullptr;
      const char* promptPath = nullptr;
      g_variant_get(created.get(), "(&o&o)", &collection, &promptPath);
      path = collection;
      if (path == "/") {
        Variant result;
        const Result r = prompt(promptPath, &result);
        if (r != Result::Ok) return r;
        if (!result || !g_variant_is_of_type(result.get(), G_VARIANT_TYPE_OBJECT_PATH))
          return Result::Failed;
        path = g_variant_get_string(result.get(), nullptr);
      }
      return Result::Ok;
    }
    Variant locked = call(path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kCollectionIface, "Locked"), "(v)");
    if (!locked) return failure();
    GVariant* value = nullptr;
    g_variant_get(locked.get(), "(v)", &value);
    const bool isLocked =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return isLocked ? unlock({path}) : Result::Ok;
  }

  Attributes withSchema(const Attributes& attributes) const {
    Attributes all = attributes;
    all[kSchemaAttribute] = schema;
    return all;
  }

  // Our items that can be read now (`unlocked`), and the items a keyring
  // must be unlocked for before they can be told apart (`locked`).
  Result search(const Attributes& match, std::vector<std::string>& unlocked,
                std::vector<std::string>& locked) {
    std::vector<std::string> ignored;
    if (Result r = searchFor(withSchema(match), unlocked, ignored); r != Result::Ok) return r;
    // A locked gnome-keyring compares the schema attribute of its items with
    // nothing a search can give, so a search that names the schema misses
    // every locked item: the locked ones are looked for without it, and
    // told apart by the search above once their keyring is open.
    return searchFor(match, ignored, locked);
  }

  Result searchFor(const Attributes& match, std::vector<std::string>& unlocked,
                   std::vector<std::string>& locked) {
    Variant reply = call(kServicePath, kServiceIface, "SearchItems",
                         g_variant_new("(@a{ss})", attributesVariant(match)), "(aoao)");
    if (!reply) return failure();
    GVariant* open = nullptr;
    GVariant* shut = nullptr;
    g_variant_get(reply.get(), "(@ao@ao)", &open, &shut);
    unlocked = pathsOf(open);
    locked = pathsOf(shut);
    g_variant_unref(open);
    g_variant_unref(shut);
    return Result::Ok;
  }

  Result store(const Attributes& attributes, const std::string& label, const std::string& secret) {
    if (!connect()) return Result::Unavailable;
    std::string collection;
    if (Result r = defaultCollection(collection); r != Result::Ok) return r;
    // An item kept already gets the new value. Replacing it through
    // CreateItem is not what every service does well: KeePassXC answers a
    // replacing CreateItem with a question whose end it never announces.
    std::vector<std::string> kept, locked;
    if (Result r = searchFor(withSchema(attributes), kept, locked); r != Result::Ok) return r;
    if (!kept.empty()) {
      GVariant* content = secretValue(secret);
      if (content == nullptr) return Result::Failed;
      if (!call(kept.front(), kItemIface, "SetSecret", g_variant_new("(@(oayays))", content),
                nullptr))
        return failure();
      // Copies from elsewhere would come back in a later lookup.
      for (size_t i = 1; i < kept.size(); ++i)
        if (Result r = deleteItem(kept[i]); r != Result::Ok) return r;
      return Result::Ok;
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          attributesVariant(withSchema(attributes)));
    GVariant* content = secretValue(secret);
    if (content == nullptr) {
      g_variant_builder_clear(&properties);
      return Result::Failed;
    }
    Variant reply =
        call(collection, kCollectionIface, "CreateItem",
             g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), content, TRUE),
             "(oo)");
    if (!reply) return failure();
    const char* item = nullptr;
    const char* promptPath = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &item, &promptPath);
    return prompt(promptPath, nullptr);
  }

  Result itemAttributes(const std::string& item, Attributes& attributes) {
    Variant reply = call(item, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemIface, "Attributes"), "(v)");
    if (!reply) return failure();
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, value);
      const char* key = nullptr;
      const char* text = nullptr;
      while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
        if (g_strcmp0(key, kSchemaAttribute) != 0) attributes[key] = text;
    }
    g_variant_unref(value);
    return Result::Ok;
  }

  Result lookupAll(const Attributes& match, Secrets& found) {
    if (!connect()) return Result::Unavailable;
    std::vector<std::string> unlocked, locked;
    if (Result r = search(match, unlocked, locked); r != Result::Ok) return r;
    Result outcome = Result::Ok;
    if (!locked.empty()) {
      outcome = unlock(locked);
      if (outcome == Result::Ok) {
        if (Result r = search(match, unlocked, locked); r != Result::Ok) return r;
      }
    }
    if (unlocked.empty()) return outcome;
    Variant reply =
        call(kServicePath, kServiceIface, "GetSecrets",
             g_variant_new("(@aoo)", pathsVariant(unlocked), session.c_str()), "(a{o(oayays)})");
    if (!reply) return failure();
    GVariant* secrets = nullptr;
    g_variant_get(reply.get(), "(@a{o(oayays)})", &secrets);
    GVariantIter iter;
    g_variant_iter_init(&iter, secrets);
    const char* item = nullptr;
    GVariant* content = nullptr;
    while (g_variant_iter_next(&iter, "{&o@(oayays)}", &item, &content)) {
      Variant owned(content);
      std::string secret;
      if (!secretText(content, secret)) continue;
      Attributes attributes;
      if (itemAttributes(item, attributes) == Result::Ok) found[attributes] = std::move(secret);
    }
    g_variant_unref(secrets);
    return outcome;
  }

  Result lookup(const Attributes& attributes, std::string& secret) {
    Secrets found;
    const Result r = lookupAll(attributes, found);
    // Every item found has the asked attributes and perhaps some of its
    // keeper's own (a password manager adds a title, a path, ...): one
    // with nothing else is preferred, any other does.
    auto match = found.find(attributes);
    if (match == found.end()) match = found.begin();
    if (match == found.end()) return r == Result::Ok ? Result::NotFound : r;
    secret = match->second;
    return Result::Ok;
  }

  Result clear(const Attributes& attributes) {
    if (!connect()) return Result::Unavailable;
    std::vector<std::string> unlocked, locked;
    if (Result r = search(attributes, unlocked, locked); r != Result::Ok) return r;
    if (!locked.empty()) {
      if (Result r = unlock(locked); r != Result::Ok) return r;
      if (Result r = search(attributes, unlocked, locked); r != Result::Ok) return r;
    }
    for (const auto& item : unlocked)
      if (Result r = deleteItem(item); r != Result::Ok) return r;
    return Result::Ok;
  }

  Result clearWhere(const Attributes& match, const std::function<bool(const Attributes&)>& which) {
    if (!connect()) return Result::Unavailable;
    std::vector<std::string> unlocked, locked;
    if (Result r = search(match, unlocked, locked); r != Result::Ok) return r;
    if (!locked.empty()) {
      if (Result r = unlock(locked); r != Result::Ok) return r;
      if (Result r = search(match, unlocked, locked); r != Result::Ok) return r;
    }
    for (const auto& item : unlocked) {
      Attributes attributes;
      if (Result r = itemAttributes(item, attributes); r != Result::Ok) return r;
      if (!which(attributes)) continue;
      if (Result r = deleteItem(item); r != Result::Ok) return r;
    }
    return Result::Ok;
  }

  Result deleteItem(const std::string& item) {
    Variant reply = call(item, kItemIface, "Delete", nullptr, "(o)");
    if (!reply) return failure();
    const char* promptPath = nullptr;
    g_variant_get(reply.get(), "(&o)", &promptPath);
    return prompt(promptPath, nullptr);
  }
};

SecretStore::SecretStore(std::string schemaName, std::chrono::milliseconds timeout)
    : service_(std::make_unique<Service>(std::move(schemaName), timeout, refused_)) {
  // OpenSSL's first use reads its configuration; done on the worker, the
  // state made meanwhile belongs to no thread and outlives it. So it is
  // done here, on the creating thread.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

SecretStore::~SecretStore() { shutdown(); }

SecretStore& SecretStore::shared() {
  // OpenSSL's own clean-up at exit must come after this instance's end
  // (which ends the worker and its OpenSSL state): exit handlers run in the
  // reverse order of their registration.
  [[maybe_unused]] static const bool crypto =
      OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  static SecretStore instance;
  return instance;
}

void SecretStore::post(Task task) {
  {
    std::lock_guard lock(queueMutex_);
    if (!stopping_) {
      if (!worker_.joinable()) {
        worker_ = std::thread([this] { workerMain(); });
        workerId_ = worker_.get_id();
      }
      tasks_.push_back(std::move(task));
      queueCv_.notify_one();
      return;
    }
  }
  // After shutdown nothing reaches the service: the task finds it so at once.
  task();
}

void SecretStore::workerLoop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
    }
    task();
    {
      std::lock_guard lock(queueMutex_);
      running_ = false;
    }
    queueCv_.notify_all();
  }
}

void SecretStore::workerMain() {
  workerLoop();
  // The session's key used OpenSSL on this thread: its per-thread state
  // goes with the thread, not at the end of the process.
  OPENSSL_thread_stop();
}

template <typename F>
auto SecretStore::runWaiting(F&& f) -> decltype(f()) {
  using R = decltype(f());
  {
    std::lock_guard lock(queueMutex_);
    if (worker_.joinable() && std::this_thread::get_id() == workerId_) return f();
  }
  std::promise<R> promise;
  std::future<R> future = promise.get_future();
  post([&] { promise.set_value(f()); });
  return future.get();
}

bool SecretStore::isAvailable() {
  return runWaiting([this] { return service_->connect(); });
}

SecretStore::Result SecretStore::store(const Attributes& attributes, const std::string& label,
                                       const std::string& secret) {
  return runWaiting([&] { return service_->store(attributes, label, secret); });
}

SecretStore::Result SecretStore::lookup(const Attributes& attributes, std::string& secret) {
  return runWaiting([&] { return service_->lookup(attributes, secret); });
}

SecretStore::Result SecretStore::clear(const Attributes& attributes) {
  return runWaiting([&] { return service_->clear(attributes); });
}

SecretStore::Result SecretStore::lookupAll(const Attributes& match, Secrets& found) {
  return runWaiting([&] { return service_->lookupAll(match, found); });
}

void SecretStore::storeLater(const Attributes& attributes, const std::string& label,
                             const std::string& secret, std::function<void(Result)> done) {
  post([this, attributes, label, secret, done = std::move(done)] {
    const Result r = service_->store(attributes, label, secret);
    if (done) done(r);
  });
}

void SecretStore::clearLater(const Attributes& attributes, std::function<void(Result)> done) {
  post([this, attributes, done = std::move(done)] {
    const Result r = service_->clear(attributes);
    if (done) done(r);
  });
}

void SecretStore::lookupAllLater(const Attributes& match,
                                 std::function<void(Result, Secrets)> done) {
  post([this, match, done = std::move(done)] {
    Secrets found;
    const Result r = service_->lookupAll(match, found);
    if (done) done(r, std::move(found));
  });
}

void SecretStore::clearWhereLater(const Attributes& match,
                                  std::function<bool(const Attributes&)> which,
                                  std::function<void(Result)> done) {
  post([this, match, which = std::move(which), done = std::move(done)] {
    const Result r = service_->clearWhere(match, which);
    if (done) done(r);
  });
}

bool SecretStore::isShuttingDown() const { return service_->closing.load(); }

bool SecretStore::isAsking() const { return service_->prompting.load(); }

void SecretStore::waitForServiceLater(std::chrono::milliseconds limit,
                                      std::function<void(bool)> done) {
  post([this, limit, done = std::move(done)] {
    const bool there = service_->waitForService(limit);
    if (done) done(there);
  });
}

bool SecretStore::isWaitingForService() const { return service_->awaiting.load(); }

void SecretStore::afterQueued(std::function<void()> done) { post(std::move(done)); }

void SecretStore::shutdown(std::chrono::milliseconds grace) {
  service_->closing.store(true);
  if (grace.count() > 0) {
    // Writes already queued usually take milliseconds: they may finish,
    // so that a sign-in made just before the end is kept. A question on
    // screen is not waited for.
    const auto until = std::chrono::steady_clock::now() + grace;
    std::unique_lock lock(queueMutex_);
    if (!(worker_.joinable() && std::this_thread::get_id() == workerId_)) {
      // Polled as well: a question coming up is not announced on queueCv_.
      while ((running_ || !tasks_.empty()) && !service_->prompting.load() &&
             !service_->awaiting.load() && std::chrono::steady_clock::now() < until) {
        queueCv_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
  }
  g_cancellable_cancel(service_->cancel);
  std::thread worker;
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
    queueCv_.notify_all();
    // From the worker itself (a `done` callback) the thread ends on its own.
    if (worker_.joinable() && std::this_thread::get_id() != workerId_) worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void SecretStore::remember(const Attributes& attributes, const std::string& secret) {
  std::lock_guard lock(memoryMutex_);
  if (secret.empty())
    memory_.erase(attributes);
  else
    memory_[attributes] = secret;
}

bool SecretStore::recall(const Attributes& attributes, std::string& secret) {
  std::lock_guard lock(memoryMutex_);
  auto kept = memory_.find(attributes);
  if (kept == memory_.end()) return false;
  secret = kept->second;
  return true;
}

}  // namespace vx
