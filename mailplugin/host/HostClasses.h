// The host's own classes in the registry, as a plug-in finds them by name.
//
//   "MVMailBundle"        base class of plug-ins. Class side:
//                           registerBundle()      records the receiving class as a
//                                                 loaded bundle (registeredBundles()).
//   "MailDocumentEditor"  the compose window's controller, the delegate of its
//                         toolbar. Class side: initialize() (does nothing).
//                         Instance side (arguments and results as std::any):
//                           toolbarAllowedItemIdentifiers:  (QToolBar*) -> std::vector<std::string>
//                           toolbarDefaultItemIdentifiers:  (QToolBar*) -> std::vector<std::string>
//                           toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:
//                                   (QToolBar*, std::string, bool) -> mailrt::ToolbarItemPtr
//                                   (null for an identifier the host does not know)
//                           validateToolbarItem:  (mailrt::ToolbarItemPtr) -> bool
//                                   (true only for the host's own items)
//                           composeWindow  () -> QWidget* (the window it controls)
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "mailplugin/host/ClassRegistry.h"

class QWidget;

namespace vx::mailhost {

inline constexpr const char* kMailBundleClassName = "MVMailBundle";
inline constexpr const char* kDocumentEditorClassName = "MailDocumentEditor";

// Host item identifiers of the compose toolbar.
inline constexpr const char* kSendItem = "SendMessage";
inline constexpr const char* kAttachItem = "AttachFiles";
inline constexpr const char* kFontsItem = "ShowFonts";
inline constexpr const char* kPhotosItem = "PhotoBrowser";

// Registers the two classes once per registry (a second call does nothing).
void registerHostClasses(ClassRegistry& registry);

// Names of the classes that sent registerBundle, in order.
std::vector<std::string>& registeredBundles();

// The compose window's controller object (class "MailDocumentEditor").
class DocumentEditor final : public Instance {
 public:
  DocumentEditor(ClassRegistry& registry, QWidget* window);
  QWidget* window() const { return window_; }

 private:
  QWidget* window_;
};

}  // namespace vx::mailhost
