// The proxy sheet: edits the proxy fields of a UserSettingInfo in place
// (the caller refreshes the record before and stores it after). Main-type
// row 2 (a proxy set by hand) enables the server details; authentication
// enables the credentials. Update reads the port as a number and refuses a
// port that reads as 0 (the field is emptied and focused, the sheet stays
// open); otherwise it writes port, address, user name and password, closes
// and ends with 1. Cancel ends with 0; changes the radio group, combo box
// and check box already made stay in the record.
//
// Before it accepts, Update checks the server fields (see ProxyFieldCheck):
// with a hand-set proxy the address must be usable and the port a number
// from 1 to 65535. What is wrong is said in red under the server row
// (`proxyServerErrorLabel`), the field in question is focused (a refused
// port is emptied) and nothing is written.
//
// Threading: main thread. Ownership: the record belongs to the caller and
// must outlive the sheet.
#pragma once

#include <QDialog>

#include "foundation/records/UserSettingInfo.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace vx {

class ProxyWindowController : public QDialog {
 public:
  ProxyWindowController(UserSettingInfo& userSetting, QWidget* parent = nullptr);

  void updateUI();
  void proxyTypeMatrixChanged();
  void comboBoxSelectionDidChange();
  void needAuth();
  void updateClicked();
  void cancelClicked();

  UserSettingInfo& userSetting() { return userSetting_; }

  QButtonGroup* proxyMainTypeMatrix = nullptr;
  QComboBox* proxyDetailTypeComboBox = nullptr;
  QLineEdit* proxyServerIPTextField = nullptr;
  QLineEdit* proxyServerPortTextField = nullptr;
  QLabel* proxyServerErrorLabel = nullptr;
  QCheckBox* proxyNeedAuthButton = nullptr;
  QLabel* proxyUserNameLabel = nullptr;
  QLineEdit* proxyUserNameTextField = nullptr;
  QLabel* proxyUserPasswordLabel = nullptr;
  QLineEdit* proxyUserPasswordSecureTextField = nullptr;

 private:
  void fill();

  UserSettingInfo& userSetting_;
};

}  // namespace vx
