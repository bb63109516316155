// Whether the desktop runs a host for the application's tray icon, looked
// at without Qt's own tray check: that check fixes Qt's choice of tray
// protocol for the rest of the process, so a host started later would never
// be used.
//
// - A StatusNotifierItem host: the name kStatusNotifierWatcherName is owned
//   on the session bus and its watcher says a host is registered
//   ("IsStatusNotifierHostRegistered"), as Qt requires before it publishes an
//   item there.
// - An XEmbed tray: the X selection "_NET_SYSTEM_TRAY_S<screen>" has an
//   owner (xcb platform only; false elsewhere).
//
// Threading: main thread, with a QGuiApplication. The bus question is
// bounded by a short time-out.
#pragma once

namespace vx::platform {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

bool statusNotifierHostRuns();
bool xembedTrayRuns();
inline bool trayHostRuns() { return statusNotifierHostRuns() || xembedTrayRuns(); }

}  // namespace vx::platform
