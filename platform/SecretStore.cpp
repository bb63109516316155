#include "platform/SecretStore.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <vector>

namespace vx {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";
constexpr const char* kSchemaAttribute = "xdg:schema";
// Taking a question down at shutdown is not waited for longer than this.
constexpr int kDismissTimeoutMs = 500;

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
  std::optional<bool> available;
  GDBusConnection* bus = nullptr;
  std::string session;

  bool shutDown() const { return g_cancellable_is_cancelled(cancel); }
  Result failure() const { return shutDown() ? Result::Unavailable : Result::Failed; }

  // A call bounded by the time-out (and cut short by shutdown()).
  Variant call(const std::string& path, const char* iface, const char* method, GVariant* args,
               const char* replyType) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, path.c_str(), iface, method, args,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(timeout.count()), cancel, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    return Variant(reply);
  }

  Variant busCall(const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), cancel, nullptr);
    return Variant(reply);
  }

  // The probe: a bus, a service on it, and a session it opens in time.
  bool connect() {
    if (shutDown()) return false;
    if (available) return *available;
    available = probe();
    return *available;
  }

  bool probe() {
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
    if (bus == nullptr) return false;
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
    if (!found) return false;
    // A cheap call the service must answer in time: the session every
    // secret travels in. The bus is the user's own; "plain" is what every
    // Secret Service offers.
    Variant reply = call(kServicePath, kServiceIface, "OpenSession",
                         g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!reply) return false;
    const char* path = nullptr;
    GVariant* output = nullptr;
    g_variant_get(reply.get(), "(v&o)", &output, &path);
    g_variant_unref(output);
    session = path;
    return true;
  }

  // Shows the question at `path` and waits, without a limit, for the
  // user's answer; shutdown() ends the wait and takes the question down.
  // Fills `result` (may be null) with the prompt's result value.
  Result prompt(const std::string& path, Variant* result) {
    if (path == "/") return Result::Ok;
    if (refused.load()) return Result::Refused;
    if (closing.load()) return Result::Unavailable;
    prompting.store(true);
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{prompting};
    struct Wait {
      bool done = false;
      bool dismissed = false;
      Variant result;
    } wait;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, kPromptIface, "Completed", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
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
      while (!wait.done && !shutDown()) g_main_context_iteration(context, TRUE);
      if (!wait.done) {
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
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          attributesVariant(withSchema(attributes)));
    GVariant* value =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
    GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    GVariant* content = g_variant_new("(o@ay@ays)", session.c_str(), none, value, "text/plain");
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
      Variant bytes(g_variant_get_child_value(content, 2));
      gsize size = 0;
      const void* data = g_variant_get_fixed_array(bytes.get(), &size, 1);
      Attributes attributes;
      if (itemAttributes(item, attributes) == Result::Ok)
        found[attributes] = std::string(static_cast<const char*>(data), size);
    }
    g_variant_unref(secrets);
    return outcome;
  }

  Result lookup(const Attributes& attributes, std::string& secret) {
    Secrets found;
    const Result r = lookupAll(attributes, found);
    auto exact = found.find(attributes);
    if (exact == found.end()) return r == Result::Ok ? Result::NotFound : r;
    secret = exact->second;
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
    for (const auto& item : unlocked) {
      Variant reply = call(item, kItemIface, "Delete", nullptr, "(o)");
      if (!reply) return failure();
      const char* promptPath = nullptr;
      g_variant_get(reply.get(), "(&o)", &promptPath);
      if (Result r = prompt(promptPath, nullptr); r != Result::Ok) return r;
    }
    return Result::Ok;
  }
};

SecretStore::SecretStore(std::string schemaName, std::chrono::milliseconds timeout)
    : service_(std::make_unique<Service>(std::move(schemaName), timeout, refused_)) {}

SecretStore::~SecretStore() { shutdown(); }

SecretStore& SecretStore::shared() {
  static SecretStore instance;
  return instance;
}

void SecretStore::post(Task task) {
  {
    std::lock_guard lock(queueMutex_);
    if (!stopping_) {
      if (!worker_.joinable()) {
        worker_ = std::thread([this] { workerLoop(); });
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
             std::chrono::steady_clock::now() < until) {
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
