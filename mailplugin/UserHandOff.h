// The plug-in's side of the hand-off with VexaDrive on the session bus.
//
// VexaDrive owns the bus name kVexaDriveBusName. The plug-in asks it by a
// method call addressed to that name (askTheCurUserInfo, answered a{sv} to
// the caller only) and takes nothing but that reply as the user and tokens:
// an answer cannot come from another peer. VexaDrive also announces each of
// its starts with the signal answerTheCurUserInfo carrying no user; the
// plug-in listens to that signal only from the name's current owner and
// takes it as "a new VexaDrive runs": the user it had is dropped and it asks
// again. So the plug-in is signed in again when VexaDrive starts after the
// mail host, or restarts.
//
// Threading: main thread (replies and signals arrive through its event loop).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vx::mail {

inline constexpr const char* kVexaDriveBusName = "com.halvorn.VexaDrive";
inline constexpr const char* kVexaDriveObjectPath = "/com/halvorn/VexaDrive";
inline constexpr const char* kVexaDriveMailInterface = "com.halvorn.VexaDrive.Mail";
inline constexpr const char* kAskMethod = "askTheCurUserInfo";
inline constexpr const char* kAnnounceSignal = "answerTheCurUserInfo";

// The user and tokens of one answer; 0 and absent when it names no user.
struct UserAnswer {
  int64_t userID = 0;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;

  // Reads "curUserID" (0 when missing), "accessToken" and "refreshToken"
  // (absent when missing or not texts).
  static UserAnswer fromMap(const QVariantMap& map);
};

class UserHandOff : public QObject {
  Q_OBJECT
 public:
  using AnswerHandler = std::function<void(const UserAnswer&)>;

  // `onAnswer` runs on the main thread for every accepted answer.
  UserHandOff(QDBusConnection bus, AnswerHandler onAnswer, QObject* parent = nullptr);

  // True when some peer owns VexaDrive's bus name.
  bool isVexaDriveRunning() const;
  // Starts listening for the owner's start-up announcements, and for the
  // name getting a new owner, which counts as one (once).
  void listenForAnnouncements();
  // Sends the question to the owner of the name; only its reply is used.
  // A failed call (nobody owns the name, an error reply) changes nothing.
  void ask();

  int questionsAsked() const { return asked_; }

 private slots:
  void onAnnouncement(const QVariantMap& info);

 private:
  QDBusConnection bus_;
  AnswerHandler onAnswer_;
  bool listening_ = false;
  int asked_ = 0;
};

}  // namespace vx::mail
