// Another program of the same user watching a session bus: a monitor
// connection (org.freedesktop.DBus.Monitoring.BecomeMonitor) that keeps
// every message it sees, as sent on the wire. saw() tells whether some
// bytes appeared in any of them.
#pragma once

#include <gio/gio.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// The constructor connects, installs the filter and turns the connection into a monitor. From then
// on GLib's worker thread runs the filter and adds to blobs_, while the test's thread reads
// through messages() and saw(); mutex_ guards both sides. Check watching() first, since after a
// failed setup saw() returning false proves nothing.
class BusMonitor {
 public:
  explicit BusMonitor(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Installed before BecomeMonitor, so that no message arrives unseen once monitoring starts.
    filter_ = g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
           gpointer data) -> GDBusMessage* {
          auto* self = static_cast<BusMonitor*>(data);
          // The filter sees outgoing messages too; swallowing them would stop the BecomeMonitor
          // call from being sent.
          if (!incoming) return message;
          // The bus's answers to this connection's own calls go on to it.
          const GDBusMessageType type = g_dbus_message_get_message_type(message);
          // Without this exception the synchronous call below would never get its reply and would
          // wait out its 5000 ms. Bus replies addressed to other clients do not match and are
          // kept.
          if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
              g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") == 0 &&
              g_strcmp0(g_dbus_message_get_destination(message),
                        g_dbus_connection_get_unique_name(self->connection_)) == 0)
            return message;
          self->keep(message);
          // A filter owns the message it is given, so one that is not passed on must be released
          // here.
          g_object_unref(message);
          return nullptr;  // a monitor answers nothing
        },
        this, nullptr);
    // The empty list of match rules asks for all messages.
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                    g_variant_new("(@asu)", g_variant_new_strv(nullptr, 0), 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    watching_ = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  ~BusMonitor() {
    if (connection_ == nullptr) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The filter holds a pointer to this very object, so a copy could not stand in for it.
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  bool watching() const { return watching_; }
  size_t messages() const {
    std::lock_guard lock(mutex_);
    return blobs_.size();
  }
  // Searches each message separately, so bytes spread over two messages are not found. Empty
  // `bytes` match as soon as one message has been kept.
  bool saw(const std::string& bytes) const {
    std::lock_guard lock(mutex_);
    for (const auto& blob : blobs_)
      if (::memmem(blob.data(), blob.size(), bytes.data(), bytes.size()) != nullptr) return true;
    return false;
  }

 private:
  void keep(GDBusMessage* message) {
    gsize size = 0;
    guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (blob == nullptr) return;
    std::lock_guard lock(mutex_);
    // The explicit size matters: a serialized message contains zero bytes, at which a plain C
    // string would end.
    blobs_.emplace_back(reinterpret_cast<const char*>(blob), size);
    g_free(blob);
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  bool watching_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> blobs_;
};

}  // namespace vx::test
