// Qt's own texts (the buttons and labels Qt puts in its dialogs, such as a
// message box's "Show Details...") in Chinese, like the rest of the
// interface: Qt's base catalogue for zh_CN (qtbase_zh_CN.qm, from the
// system's Qt translations folder) is installed into the application.
//
// Threading: main thread, after the QCoreApplication exists. The translator
// belongs to the application object.
#pragma once

namespace vx::platform {

// Installs the catalogue once per application object; later calls do
// nothing. False (and Qt's English texts stay) when the catalogue is not
// installed on the system or cannot be read.
bool installQtTranslations();

}  // namespace vx::platform
