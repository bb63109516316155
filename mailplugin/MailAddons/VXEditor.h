// What the plug-in adds to the host's compose-window controller
// ("MailDocumentEditor"): the toolbar item "VXToolbarItem" and its action.
//
// install() copies the methods of the registry class "VXEditor" into the
// controller class and exchanges the controller's four toolbar-delegate
// methods with the "_SW" replacements, each of which reaches the host's own
// code by sending its own "_SW" selector:
//   allowed identifiers  the host's list with "VXToolbarItem" at the end;
//   default identifiers  "VXToolbarItem" inserted right after each flexible
//                        space (a list without one is unchanged);
//   item for identifier  the host is asked first; for "VXToolbarItem" the
//                        plug-in's item (label "VexaMovari", the "logo.png"
//                        image at 20 x 18, a one-segment control) instead;
//   validate             true for "VXToolbarItem", else the host's answer.
// togglePopover: opens the chooser on the first click, reopens it while
// nothing is chosen, and otherwise shows the popover of the choice below the
// clicked control.
//
// State shared by every compose window (the chooser, the popover and its
// controller) lives until the process ends. Main thread only.
#pragma once

#include <QWidget>

#include "mailplugin/host/MailRuntime.h"

namespace vx::mail {

class PopoverViewController;
class VXChooser;

inline constexpr const char* kVXToolbarItemIdentifier = "VXToolbarItem";
inline constexpr const char* kVXToolbarItemLabel = "VexaMovari";
inline constexpr const char* kVXEditorClassName = "VXEditor";

namespace VXEditor {

// Registers the class "VXEditor" and its methods (at the plug-in's load).
void registerClass(mailrt::Runtime& runtime);
// The copy and the four exchanges into "MailDocumentEditor".
void install(mailrt::Runtime& runtime);

void togglePopover(mailrt::Runtime& runtime, mailrt::Object& self, QWidget* sender);
void showVXChooser(QWidget* sender);
void popoverWillShow();

// The process-wide state, for the host's tests.
VXChooser* chooser();
QWidget* popover();
PopoverViewController* popoverController();
// Drops the shared state (tests only; the plug-in never does).
void resetForTesting();

}  // namespace VXEditor

}  // namespace vx::mail
