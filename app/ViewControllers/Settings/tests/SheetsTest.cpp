// The bandwidth and proxy sheets opened from the preferences window on a
// real store: what each row enables, how the fields are read, and that
// Update writes the row before the engine is told while Cancel writes
// nothing.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "app/ViewControllers/Settings/LimitSpeedWindowController.h"
#include "app/ViewControllers/Settings/NumberText.h"
#include "app/ViewControllers/Settings/ProxyFieldCheck.h"
#include "app/ViewControllers/Settings/ProxyWindowController.h"
#include "app/ViewControllers/Settings/Stepper.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"

namespace vx::testing {
namespace {

// Drives both sheets through real clicks and then compares three things: the window's own record,
// the row in the store, and the names in `log_`. A test that expects a write checks
// `rowSeenByEngine_` as well, which shows whether the row was already stored when the engine
// callback ran.
class SheetsTest : public SettingsFixture {
 protected:
  // Engine stand-ins that read the row the way the engine does, so the test
  // sees what the engine would see.
  SettingsActions actionsReadingTheRow() {
    SettingsActions a = recordingActions();
    // Replaces the recorded callback with one that logs the same name and also takes a snapshot of
    // the stored row at that moment. Reading the store later, from the test body, could not tell a
    // write before the call from one after it.
    a.updateBandwidthSetting = [this] {
      log_.calls.push_back("updateBandwidthSetting");
      rowSeenByEngine_ = storedRow();
    };
    a.updateProxySetting = [this] {
      log_.calls.push_back("updateProxySetting");
      rowSeenByEngine_ = storedRow();
    };
    return a;
  }
  void clickRow(QButtonGroup* group, int row) {
    // The group's ids are the row numbers, and `row` must be one of them, since button() returns
    // null for an unknown id. click() is used because it emits the clicked signals that setting
    // the checked state from code would not.
    group->button(row)->click();
    QApplication::processEvents();
  }
  // Holds the defaults until one of the two callbacks runs, and each later call overwrites it.
  UserSettingInfo rowSeenByEngine_;
};

// Leading spaces and one sign are accepted, then digits up to the first other character, so
// "3128x" gives 3128. Text without a leading number gives 0, which callers therefore cannot tell
// from a typed "0". A number too large for the type stops at INT64_MAX instead of wrapping.
TEST(NumberTextTest, LeadingNumber) {
  struct Case {
    const char* text;
    int64_t value;
  };
  for (Case c : {Case{"3128", 3128}, Case{"3128x", 3128}, Case{"  42", 42}, Case{"-7", -7},
                 Case{"+9", 9}, Case{"abc", 0}, Case{"", 0}, Case{"0", 0}, Case{"x12", 0},
                 Case{"99999999999999999999", INT64_MAX}}) {
    EXPECT_EQ(leadingInt64(c.text), c.value) << c.text;
  }
}

TEST_F(SheetsTest, BandwidthRowsFieldsAndUpdate) {
  auto& w = openWindow(actionsReadingTheRow());
  w.advanceToolbarItem->trigger();
  w.limitBandwidthButton->click();
  LimitSpeedWindowController* sheet = w.limitSpeedWC();
  // An ASSERT rather than an EXPECT, because everything below dereferences the sheet.
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // A row with the defaults of a new record: nothing limited, 50 and 10.
  EXPECT_EQ(sheet->downloadSpeedMatrix->checkedId(), 0);
  EXPECT_EQ(sheet->uploadSpeedMatrix->checkedId(), 0);
  EXPECT_EQ(sheet->downloadSpeedTextField->text(), "50");
  EXPECT_EQ(sheet->uploadSpeedTextField->text(), "10");
  // The list type is spelled out because the fields, steppers and labels have different pointer
  // types, from which no common element type would be deduced.
  for (QWidget* c : std::initializer_list<QWidget*>{
           sheet->downloadSpeedTextField, sheet->downloadSpeedStepper, sheet->downloadSpeedLabel,
           sheet->uploadSpeedTextField, sheet->uploadSpeedStepper, sheet->uploadSpeedLabel}) {
    EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  }

  // Which row enables which field.
  clickRow(sheet->downloadSpeedMatrix, 1);
  EXPECT_TRUE(sheet->downloadSpeedTextField->isEnabled());
  EXPECT_TRUE(sheet->downloadSpeedStepper->isEnabled());
  EXPECT_TRUE(sheet->downloadSpeedLabel->isEnabled());
  // The two groups number their rows differently: the download field opens with row 1, the upload
  // field only with row 2.
  clickRow(sheet->uploadSpeedMatrix, 1);
  EXPECT_FALSE(sheet->uploadSpeedTextField->isEnabled()) << "upload row 1 enables nothing";
  clickRow(sheet->uploadSpeedMatrix, 2);
  EXPECT_TRUE(sheet->uploadSpeedTextField->isEnabled());
  EXPECT_TRUE(sheet->uploadSpeedStepper->isEnabled());

  // The stepper moves the field of its own direction only.
  sheet->downloadSpeedStepper->findChild<QToolButton*>("stepUp")->click();
  // One step is 1: 50 becomes 51 here, and the upload field goes from 10 to 9 below.
  EXPECT_EQ(sheet->downloadSpeedTextField->text(), "51");
  EXPECT_EQ(sheet->uploadSpeedTextField->text(), "10");
  sheet->uploadSpeedStepper->findChild<QToolButton*>("stepDown")->click();
  EXPECT_EQ(sheet->uploadSpeedTextField->text(), "9");

  // 0 keeps the earlier speed; "20x" reads as 20.
  sheet->downloadSpeedTextField->setText("0");
  // QLineEdit does not run setText() through a validator as it does typed keys, so the "x" can
  // reach the code that reads the field.
  sheet->uploadSpeedTextField->setText("20x");
  sheet->findChild<QPushButton*>("updateButton")->click();
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isVisible());
  UserSettingInfo row = storedRow();
  EXPECT_EQ(row.downBandwidthType, 1);
  EXPECT_EQ(row.upBandwidthType, 2);
  // The speed kept is the 50 of the record, not the 51 the stepper had put in the field: stepping
  // alone changes only the text.
  EXPECT_EQ(row.maxDownloadSpeed, 50);
  EXPECT_EQ(row.maxUploadSpeed, 20);
  // Comparing the whole list also proves that the engine was told once and that the proxy callback
  // stayed silent.
  EXPECT_EQ(log_.calls, std::vector<std::string>{"updateBandwidthSetting"});
  // Had the callback come before the write, the snapshot would still hold the old 10 and row 0.
  EXPECT_EQ(rowSeenByEngine_.maxUploadSpeed, 20) << "the row is written before the engine is told";
  EXPECT_EQ(rowSeenByEngine_.upBandwidthType, 2);
}

TEST_F(SheetsTest, BandwidthCancelChangesNothingStored) {
  auto& w = openWindow(actionsReadingTheRow());
  w.limitBandwidth();
  LimitSpeedWindowController* sheet = w.limitSpeedWC();
  clickRow(sheet->downloadSpeedMatrix, 1);
  sheet->downloadSpeedTextField->setText("77");
  sheet->findChild<QPushButton*>("cancelButton")->click();
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isVisible());
  // A click on a row changes the window's record at once, before Update, so after Cancel the
  // record says 1 while the store still says 0.
  EXPECT_EQ(w.userSettingInfo().downBandwidthType, 1) << "kept in the window's record only";
  EXPECT_EQ(storedRow().downBandwidthType, 0);
  EXPECT_EQ(storedRow().maxDownloadSpeed, 50);
  EXPECT_TRUE(log_.calls.empty());
  // The next opening starts again from the stored row.
  w.limitBandwidth();
  // Reopening makes a new sheet object. `sheet` is only compared here and not used again.
  ASSERT_NE(w.limitSpeedWC(), sheet);
  // The window's record held 1 after the cancel, so a 0 here shows that opening reads the store
  // afresh.
  EXPECT_EQ(w.limitSpeedWC()->downloadSpeedMatrix->checkedId(), 0);
  EXPECT_EQ(w.limitSpeedWC()->downloadSpeedTextField->text(), "50");
}

TEST_F(SheetsTest, ProxyEnablingAndPortChecks) {
  auto& w = openWindow(actionsReadingTheRow());
  w.useProxy();
  ProxyWindowController* sheet = w.proxyWC();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->proxyServerPortTextField->text(), "8080");
  // The casts give all elements one type, so that `auto` deduces an initializer_list of QWidget
  // pointers.
  auto details = {static_cast<QWidget*>(sheet->proxyDetailTypeComboBox),
                  static_cast<QWidget*>(sheet->proxyServerIPTextField),
                  static_cast<QWidget*>(sheet->proxyServerPortTextField),
                  static_cast<QWidget*>(sheet->proxyNeedAuthButton)};
  auto credentials = {static_cast<QWidget*>(sheet->proxyUserNameLabel),
                      static_cast<QWidget*>(sheet->proxyUserNameTextField),
                      static_cast<QWidget*>(sheet->proxyUserPasswordLabel),
                      static_cast<QWidget*>(sheet->proxyUserPasswordSecureTextField)};
  for (int row : {0, 1}) {
    clickRow(sheet->proxyMainTypeMatrix, row);
    for (QWidget* c : details) EXPECT_FALSE(c->isEnabled()) << row;
    for (QWidget* c : credentials) EXPECT_FALSE(c->isEnabled()) << row;
  }
  clickRow(sheet->proxyMainTypeMatrix, 2);
  for (QWidget* c : details) EXPECT_TRUE(c->isEnabled());
  // The credentials need two conditions, row 2 and the authentication box. Row 2 alone leaves them
  // disabled.
  for (QWidget* c : credentials) EXPECT_FALSE(c->isEnabled());
  sheet->proxyNeedAuthButton->click();
  for (QWidget* c : credentials) EXPECT_TRUE(c->isEnabled());

  // A port that reads as 0 keeps the sheet open with the field emptied and
  // focused; nothing is stored.
  sheet->activateWindow();
  // focusWidget() returns null while no window of the application is active, hence the activation
  // before the loop. " x1" counts as 0 because the space is skipped and the "x" then ends the
  // number before any digit.
  for (const char* port : {"0", "", "abc", " x1"}) {
    sheet->proxyServerPortTextField->setText(port);
    sheet->findChild<QPushButton*>("updateButton")->click();
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible()) << port;
    EXPECT_EQ(sheet->proxyServerPortTextField->text(), "") << port;
    EXPECT_EQ(QApplication::focusWidget(), sheet->proxyServerPortTextField) << port;
  }
  EXPECT_TRUE(log_.calls.empty());

  sheet->proxyDetailTypeComboBox->setCurrentIndex(1);
  // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so the
  // test emits it by hand.
  emit sheet->proxyDetailTypeComboBox->activated(1);
  sheet->proxyServerIPTextField->setText("10.0.0.1");
  sheet->proxyServerPortTextField->setText("3128");
  sheet->proxyUserNameTextField->setText("bob");
  sheet->proxyUserPasswordSecureTextField->setText("proxy-secret");
  // Credentials switched off again: their texts are still written.
  sheet->proxyNeedAuthButton->click();
  sheet->findChild<QPushButton*>("updateButton")->click();
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isVisible());
  UserSettingInfo row = storedRow();
  EXPECT_EQ(row.proxyMainType, 2);
  EXPECT_EQ(row.proxyType, 1);
  EXPECT_EQ(row.ip, "10.0.0.1");
  EXPECT_EQ(row.port, 3128);
  EXPECT_FALSE(row.isNeedAuth);
  EXPECT_EQ(row.proxyName, "bob");
  EXPECT_EQ(row.proxyPassword, "proxy-secret");
  EXPECT_EQ(log_.calls, std::vector<std::string>{"updateProxySetting"});
  EXPECT_EQ(rowSeenByEngine_.port, 3128);
}

TEST_F(SheetsTest, ProxyCancelChangesNothingStored) {
  auto& w = openWindow(actionsReadingTheRow());
  w.useProxy();
  ProxyWindowController* sheet = w.proxyWC();
  // The fixture's account is new: it follows the system's proxy settings.
  EXPECT_EQ(sheet->proxyMainTypeMatrix->checkedId(), 1);
  EXPECT_EQ(sheet->proxyMainTypeMatrix->button(1)->text(), QString::fromUtf8("使用系统代理设置"));
  clickRow(sheet->proxyMainTypeMatrix, 2);
  sheet->proxyDetailTypeComboBox->setCurrentIndex(1);
  emit sheet->proxyDetailTypeComboBox->activated(1);
  sheet->proxyServerPortTextField->setText("9999");
  sheet->findChild<QPushButton*>("cancelButton")->click();
  QApplication::processEvents();
  // Like the rows, a choice in the combo box reaches the window's record immediately. The store
  // keeps type 0 and port 8080.
  EXPECT_EQ(w.userSettingInfo().proxyType, 1) << "kept in the window's record only";
  UserSettingInfo row = storedRow();
  EXPECT_EQ(row.proxyMainType, 1);
  EXPECT_EQ(row.proxyType, 0);
  EXPECT_EQ(row.port, 8080);
  EXPECT_TRUE(log_.calls.empty());
  w.useProxy();
  EXPECT_EQ(w.proxyWC()->proxyMainTypeMatrix->checkedId(), 1);
  EXPECT_EQ(w.proxyWC()->proxyDetailTypeComboBox->currentIndex(), 0);
}

TEST_F(SheetsTest, ProxySheetRefusesUnusableServerFieldsAndSaysWhy) {
  auto& w = openWindow(actionsReadingTheRow());
  w.useProxy();
  ProxyWindowController* sheet = w.proxyWC();
  clickRow(sheet->proxyMainTypeMatrix, 2);
  sheet->activateWindow();
  // processEvents() lets the pending focus and visibility changes take effect before they are
  // checked.
  auto update = [&] {
    sheet->findChild<QPushButton*>("updateButton")->click();
    QApplication::processEvents();
  };
  struct Case {
    const char* address;
    const char* port;
    const char* message;
    QWidget* focus;
  };
  QWidget* portField = sheet->proxyServerPortTextField;
  QWidget* addressField = sheet->proxyServerIPTextField;
  // Each case spoils one field and leaves the other usable, so the message and the focus can be
  // traced to that field. The port must be a number as a whole: "3128x" is refused although
  // leadingInt64() would read 3128 from it. 65536 is the first value above the range.
  for (Case c : {Case{"127.0.0.1", "0", kProxyPortInvalid, portField},
                 Case{"127.0.0.1", "65536", kProxyPortInvalid, portField},
                 Case{"127.0.0.1", "99999", kProxyPortInvalid, portField},
                 Case{"127.0.0.1", "abc", kProxyPortInvalid, portField},
                 Case{"127.0.0.1", "3128x", kProxyPortInvalid, portField},
                 Case{"127.0.0.1", "-80", kProxyPortInvalid, portField},
                 Case{"", "3128", kProxyAddressMissing, addressField},
                 Case{"http://proxy.example:3128", "3128", kProxyAddressInvalid, addressField},
                 Case{"proxy example", "3128", kProxyAddressInvalid, addressField}}) {
    sheet->proxyServerIPTextField->setText(c.address);
    sheet->proxyServerPortTextField->setText(c.port);
    update();
    EXPECT_TRUE(sheet->isVisible()) << c.address << " " << c.port;
    EXPECT_TRUE(sheet->proxyServerErrorLabel->isVisible()) << c.port;
    EXPECT_EQ(sheet->proxyServerErrorLabel->text().toStdString(), c.message) << c.port;
    EXPECT_EQ(QApplication::focusWidget(), c.focus) << c.address << " " << c.port;
  }
  EXPECT_TRUE(log_.calls.empty());
  // None of the refused updates reached the store, so the port is still the initial 8080.
  EXPECT_EQ(storedRow().port, 8080);

  // The highest port, typed with spaces around it, is taken.
  sheet->proxyServerIPTextField->setText(" proxy.example ");
  sheet->proxyServerPortTextField->setText(" 65535 ");
  update();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(storedRow().port, 65535);
  // The spaces around the address are dropped before it is stored, whereas the space inside "proxy
  // example" was refused above.
  EXPECT_EQ(storedRow().ip, "proxy.example");
  EXPECT_EQ(log_.calls, std::vector<std::string>{"updateProxySetting"});
}

TEST_F(SheetsTest, BandwidthFieldsTakeDigitsOnlyAndLineUp) {
  auto& w = openWindow(actionsReadingTheRow());
  w.limitBandwidth();
  LimitSpeedWindowController* sheet = w.limitSpeedWC();
  // Both fields must be enabled first, because a disabled widget takes no key input.
  clickRow(sheet->downloadSpeedMatrix, 1);
  clickRow(sheet->uploadSpeedMatrix, 2);
  for (QLineEdit* field : {sheet->downloadSpeedTextField, sheet->uploadSpeedTextField}) {
    // Without clearing, the preset 50 or 10 would stay in front of the typed digits. From "a1b2-c3
    // x" only 1, 2 and 3 are let through.
    field->clear();
    QTest::keyClicks(field, "a1b2-c3 x");
    EXPECT_EQ(field->text(), "123") << field->objectName().toStdString();
  }
  sheet->findChild<QPushButton*>("updateButton")->click();
  QApplication::processEvents();
  EXPECT_EQ(storedRow().maxDownloadSpeed, 123);
  EXPECT_EQ(storedRow().maxUploadSpeed, 123);

  w.limitBandwidth();
  sheet = w.limitSpeedWC();
  QApplication::processEvents();
  // Both positions are mapped to the sheet because a widget's own position is relative to its
  // parent, which need not be the same for the two fields. y grows downwards, so the larger one is
  // the lower field.
  const QPoint down = sheet->downloadSpeedTextField->mapTo(sheet, QPoint(0, 0));
  const QPoint up = sheet->uploadSpeedTextField->mapTo(sheet, QPoint(0, 0));
  EXPECT_EQ(down.x(), up.x()) << "the two speed fields start at the same place";
  EXPECT_GT(up.y(), down.y());
}

}  // namespace
}  // namespace vx::testing
