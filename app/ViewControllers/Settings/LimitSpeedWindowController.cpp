/*
 * Builds the bandwidth sheet from two option groups of the same make and puts the user's choices
 * into the caller's record. A click on a row goes into the record at once and switches the speed
 * controls on or off, while typed speeds stay in the widgets until Update copies them over. The
 * constructor fills the widgets before it connects their signals, so the starting values don't run
 * through the handlers. Button ids double as the stored type numbers, which ties the order of the
 * rows to the saved records.
 */
#include "app/ViewControllers/Settings/LimitSpeedWindowController.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ViewControllers/Settings/NumberText.h"
#include "app/ViewControllers/Settings/SheetButtons.h"
#include "app/ViewControllers/Settings/Stepper.h"
#include "platform/qt/WindowCloseKeys.h"

namespace vx {
namespace {

// Six digits long, like the longest text the field's validator accepts. A limit of seven digits
// needs a wider pattern there too.
constexpr int64_t kStepperMax = 100000;

// Puts one radio button per entry of rows in column 0 and the speed controls in column 1. The
// group, field, stepper and unit come back through the reference parameters, while the box owns
// them as their parent. The prefix keeps the object names of the two groups apart, as in
// uploadRow2 and downloadRow1.
QGroupBox* makeGroup(QWidget* parent, const QString& title, QButtonGroup*& group,
                     const std::vector<const char*>& rows, int limitRow, QLineEdit*& field,
                     Stepper*& stepper, QLabel*& unit, const QString& prefix) {
  auto* box = new QGroupBox(title, parent);
  auto* grid = new QGridLayout(box);
  group = new QButtonGroup(box);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(rows[i]), box);
    radio->setObjectName(QStringLiteral("%1Row%2").arg(prefix).arg(i));
    // The row index becomes the button id and so the stored bandwidth type. Reordering the rows
    // would change the meaning of records already saved.
    group->addButton(radio, i);
    grid->addWidget(radio, i, 0);
  }
  auto* speed = new QHBoxLayout();
  field = new QLineEdit(box);
  field->setObjectName(prefix + "SpeedTextField");
  field->setFixedWidth(70);
  field->setAlignment(Qt::AlignRight);
  // Digits only, as many as the stepper's largest value has.
  field->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field));
  stepper = new Stepper(box);
  stepper->setObjectName(prefix + "SpeedStepper");
  // The range leaves out 0, the value updateClicked treats as no new speed.
  stepper->setRange(1, kStepperMax);
  unit = new QLabel(QStringLiteral("KB/s"), box);
  speed->addWidget(field);
  speed->addWidget(stepper);
  speed->addWidget(unit);
  speed->addStretch(1);
  grid->addLayout(speed, limitRow, 1);
  return box;
}

}  // namespace

// makeGroup assigns the widget members, so both groups must exist before the width pass, fill and
// the connections use them.
LimitSpeedWindowController::LimitSpeedWindowController(UserSettingInfo& userSetting,
                                                       QWidget* parent)
    : QDialog(parent), userSetting_(userSetting) {
  setObjectName("LimitSpeedWindowController");
  setWindowTitle(QStringLiteral("带宽设置"));
  platform::closeOnWindowKeys(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(makeGroup(this, QStringLiteral("下载速度"), downloadSpeedMatrix,
                              {"不限制", "限制为："}, 1, downloadSpeedTextField,
                              downloadSpeedStepper, downloadSpeedLabel, "download"));
  layout->addWidget(makeGroup(this, QStringLiteral("上传速度"), uploadSpeedMatrix,
                              {"不限制", "自动（不限制）", "限制为："}, 2, uploadSpeedTextField,
                              uploadSpeedStepper, uploadSpeedLabel, "upload"));
  // The two groups lay out their rows apart; one width for their radio
  // column puts both speed fields at the same place.
  int radioColumn = 0;
  for (QButtonGroup* g : {downloadSpeedMatrix, uploadSpeedMatrix}) {
    for (QAbstractButton* b : g->buttons())
      radioColumn = std::max(radioColumn, b->sizeHint().width());
  }
  for (QButtonGroup* g : {downloadSpeedMatrix, uploadSpeedMatrix}) {
    // The parent of a radio button is its group box, whose layout is the grid from makeGroup.
    if (auto* grid = qobject_cast<QGridLayout*>(g->buttons().front()->parentWidget()->layout())) {
      grid->setColumnMinimumWidth(0, radioColumn);
      grid->setColumnStretch(1, 1);
    }
  }

  // The pair is unpacked by position, cancel first; swapped names would exchange what the two
  // buttons do.
  auto [cancel, update] = addSheetButtons(this, layout);

  fill();
  connect(downloadSpeedMatrix, &QButtonGroup::idClicked, this,
          [this] { downBandwidthTypeChanged(); });
  connect(uploadSpeedMatrix, &QButtonGroup::idClicked, this, [this] { upBandwidthTypeChanged(); });
  downloadSpeedStepper->setOnChanged(
      [this](int64_t) { stepOnDownloadSpeed(downloadSpeedStepper); });
  uploadSpeedStepper->setOnChanged([this](int64_t) { stepOnUploadSpeed(uploadSpeedStepper); });
  // Comes on Return or when the field loses focus, not on each keystroke, so the stepper doesn't
  // follow half-typed numbers.
  connect(downloadSpeedTextField, &QLineEdit::editingFinished, this,
          [this] { stepOnDownloadSpeed(downloadSpeedTextField); });
  connect(uploadSpeedTextField, &QLineEdit::editingFinished, this,
          [this] { stepOnUploadSpeed(uploadSpeedTextField); });
  connect(update, &QPushButton::clicked, this, [this] { updateClicked(); });
  connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
}

// A stored type without a matching button id leaves no row checked, and the record keeps that
// number until the user picks a row.
void LimitSpeedWindowController::fill() {
  if (QAbstractButton* row = downloadSpeedMatrix->button(userSetting_.downBandwidthType)) {
    row->setChecked(true);
  }
  if (QAbstractButton* row = uploadSpeedMatrix->button(userSetting_.upBandwidthType)) {
    row->setChecked(true);
  }
  downloadSpeedTextField->setText(
      QString::number(static_cast<qlonglong>(userSetting_.maxDownloadSpeed)));
  downloadSpeedStepper->setValue(userSetting_.maxDownloadSpeed);
  uploadSpeedTextField->setText(
      QString::number(static_cast<qlonglong>(userSetting_.maxUploadSpeed)));
  uploadSpeedStepper->setValue(userSetting_.maxUploadSpeed);
  updateUI();
}

// Reads the record and not the buttons, so a handler must store the new type before it calls this.
// Type 1 enables the speed for download but not for upload, where row 1 is the automatic one.
void LimitSpeedWindowController::updateUI() {
  bool down = userSetting_.downBandwidthType != 0;
  bool up = userSetting_.upBandwidthType == 2;
  downloadSpeedTextField->setEnabled(down);
  downloadSpeedStepper->setEnabled(down);
  downloadSpeedLabel->setEnabled(down);
  uploadSpeedTextField->setEnabled(up);
  uploadSpeedStepper->setEnabled(up);
  uploadSpeedLabel->setEnabled(up);
}

void LimitSpeedWindowController::downBandwidthTypeChanged() {
  userSetting_.downBandwidthType = downloadSpeedMatrix->checkedId();
  updateUI();
}

void LimitSpeedWindowController::upBandwidthTypeChanged() {
  userSetting_.upBandwidthType = uploadSpeedMatrix->checkedId();
  updateUI();
}

namespace {

// Carries the value of the widget the user changed over to the other one. A typed text is also
// written back as a number, which drops leading zeros.
void syncPair(QObject* sender, QLineEdit* field, Stepper* stepper) {
  int64_t v = sender == stepper ? stepper->value() : leadingInt64(field->text().toStdString());
  stepper->setValue(v);
  // After typing, the field keeps the typed number and not the stepper's: 250000 stays in the
  // field although the stepper's range ends at 100000.
  field->setText(QString::number(static_cast<qlonglong>(sender == stepper ? stepper->value() : v)));
}

}  // namespace

void LimitSpeedWindowController::stepOnDownloadSpeed(QObject* sender) {
  syncPair(sender, downloadSpeedTextField, downloadSpeedStepper);
}

void LimitSpeedWindowController::stepOnUploadSpeed(QObject* sender) {
  syncPair(sender, uploadSpeedTextField, uploadSpeedStepper);
}

// Reads the texts and not the steppers, and does so for disabled fields too. With 500 in the
// record, a field reading 800 replaces it and one reading 0 leaves 500.
void LimitSpeedWindowController::updateClicked() {
  if (int64_t v = leadingInt64(downloadSpeedTextField->text().toStdString()); v != 0) {
    userSetting_.maxDownloadSpeed = v;
  }
  if (int64_t v = leadingInt64(uploadSpeedTextField->text().toStdString()); v != 0) {
    userSetting_.maxUploadSpeed = v;
  }
  // The preferences window saves the record only when the sheet ends with this code.
  done(1);
}

void LimitSpeedWindowController::cancelClicked() { done(0); }

}  // namespace vx
