// The bandwidth sheet: edits the rate-limit fields of a UserSettingInfo in
// place (the caller refreshes the record before and stores it after). Any
// download row but 0 enables the download speed; only upload row 2 enables
// the upload speed. Each speed field has a stepper kept in step with it,
// takes digits only, and the two fields line up one above the other.
// Update reads both fields as numbers; a field that reads as 0 keeps the
// speed the record had. Then it closes and ends with 1; Cancel ends with 0
// (type changes already made stay in the record).
//
// Threading: main thread. Ownership: the record belongs to the caller and
// must outlive the sheet.
#pragma once

#include <QDialog>

#include "foundation/records/UserSettingInfo.h"

class QButtonGroup;
class QLabel;
class QLineEdit;

namespace vx {

class Stepper;

class LimitSpeedWindowController : public QDialog {
 public:
  LimitSpeedWindowController(UserSettingInfo& userSetting, QWidget* parent = nullptr);

  void updateUI();
  void downBandwidthTypeChanged();
  void upBandwidthTypeChanged();
  // From the stepper or the field of that direction: both take its value.
  void stepOnDownloadSpeed(QObject* sender);
  void stepOnUploadSpeed(QObject* sender);
  void updateClicked();
  void cancelClicked();

  QButtonGroup* downloadSpeedMatrix = nullptr;
  QButtonGroup* uploadSpeedMatrix = nullptr;
  QLineEdit* downloadSpeedTextField = nullptr;
  QLineEdit* uploadSpeedTextField = nullptr;
  Stepper* downloadSpeedStepper = nullptr;
  Stepper* uploadSpeedStepper = nullptr;
  QLabel* downloadSpeedLabel = nullptr;
  QLabel* uploadSpeedLabel = nullptr;

 private:
  void fill();

  UserSettingInfo& userSetting_;
};

}  // namespace vx
