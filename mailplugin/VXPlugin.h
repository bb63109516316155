// The two patching operations the plug-in uses on the host's classes. Both
// are also class methods of the root class ("delegateClass:" and
// "delegateMethod:withMethod:isClassMethod:"), so every class answers them.
//
// delegateClass: copies every method `source` itself declares (class side
// onto the target's class side, instance side into the target) unless the
// target itself declares one of that name: that one is kept and the line
// "AddAsCategoryToClass: could not add <selector> to <target>" is logged. A
// method the target only inherits is overridden. With no target, every
// class method is logged as not added and the instance side is skipped.
//
// delegateMethod: exchanges the implementations of two methods of `cls`
// (class side when `isClassMethod`), found along the superclass chain; an
// inherited method changes for every class that inherits it. Doing it twice
// restores both. Nothing happens when either is missing.
// Main thread only.
#pragma once

#include <string>

#include "mailplugin/host/MailRuntime.h"

namespace vx::mail {

void delegateClass(mailrt::Runtime& runtime, mailrt::Class& source, mailrt::Class* target);
void delegateMethod(mailrt::Runtime& runtime, mailrt::Class* cls, const std::string& selectorA,
                    const std::string& selectorB, bool isClassMethod);

// Adds the two operations to the root class as class methods (once).
void installPatchingCategory(mailrt::Runtime& runtime);

}  // namespace vx::mail
