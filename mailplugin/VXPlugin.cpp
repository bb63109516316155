/*
 * Changes classes while the host runs, by copying one class's methods into another and by
 * exchanging two implementations. Both work on the runtime's method entries, so later message
 * sends see the change. installPatchingCategory wraps them as class methods of the root class,
 * where the receiver is the source or the patched class.
 */
#include "mailplugin/VXPlugin.h"

#include "foundation/base/Log.h"

namespace vx::mail {

namespace {

// Relies on addMethod to refuse a name the target side already declares. The target gets an entry
// of its own, so a later exchange there leaves the source as it was.
void copySide(mailrt::Runtime& runtime, mailrt::Class& source, mailrt::Class* target,
              bool classSide) {
  for (mailrt::Method* m : source.copyMethodList(classSide)) {
    const bool added = target && runtime.addMethod(*target, m->name(), m->implementation(),
                                                   m->typeEncoding(), classSide);
    if (!added) {
      VXLogInfo("AddAsCategoryToClass: could not add %@ to %@", m->name(),
                target ? target->name() : std::string("(null)"));
    }
  }
}

}  // namespace

void delegateClass(mailrt::Runtime& runtime, mailrt::Class& source, mailrt::Class* target) {
  copySide(runtime, source, target, true);
  if (!target) return;
  copySide(runtime, source, target, false);
}

// Lets a replacement reach the original under the other name: if A ran 1 and B ran 2, A now runs 2
// and B runs 1.
void delegateMethod(mailrt::Runtime& runtime, mailrt::Class* cls, const std::string& selectorA,
                    const std::string& selectorB, bool isClassMethod) {
  if (!cls) return;
  mailrt::Method* a = cls->getMethod(selectorA, isClassMethod);
  mailrt::Method* b = cls->getMethod(selectorB, isClassMethod);
  if (!a || !b) return;
  runtime.exchangeImplementations(*a, *b);
}

// The added methods keep a reference to the runtime, so it must outlive them.
void installPatchingCategory(mailrt::Runtime& runtime) {
  mailrt::Class* root = runtime.lookUpClass("Object");
  if (!root) return;
  runtime.addMethod(
      *root, "delegateClass:",
      [&runtime](mailrt::Object& self, const mailrt::Args& args) -> std::any {
        if (auto* source = dynamic_cast<mailrt::Class*>(&self)) {
          delegateClass(runtime, *source, mailrt::arg<mailrt::Class*>(args, 0));
        }
        return {};
      },
      "v@:#", true);
  runtime.addMethod(
      *root, "delegateMethod:withMethod:isClassMethod:",
      [&runtime](mailrt::Object& self, const mailrt::Args& args) -> std::any {
        delegateMethod(runtime, dynamic_cast<mailrt::Class*>(&self),
                       mailrt::arg<std::string>(args, 0), mailrt::arg<std::string>(args, 1),
                       mailrt::arg<bool>(args, 2));
        return {};
      },
      "v@:::c", true);
}

}  // namespace vx::mail
