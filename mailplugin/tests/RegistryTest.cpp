// The host's class registry and the plug-in's patching operations on it.
#include <gtest/gtest.h>

#include "mailplugin/MailAddons/VXEditor.h"
#include "mailplugin/VXPlugin.h"
#include "mailplugin/host/ClassRegistry.h"
#include "mailplugin/host/HostClasses.h"
#include "mailplugin/tests/MailTestSupport.h"

namespace vx::mail {
namespace {

using mailrt::Args;
using mailrt::Object;

// The text is captured by value, so the method can outlive the call that made it. It is returned
// as a std::string, the type that call() and the result<std::string> checks take out of the
// std::any.
mailrt::Imp answer(std::string text) {
  return [text](Object&, const Args&) -> std::any { return text; };
}

// Goes through send, so it shows what a caller of the selector gets after any patching, inherited
// methods included.
std::string call(mailhost::ClassRegistry& r, Object& o, const std::string& sel) {
  return mailrt::result<std::string>(r.send(o, sel));
}

// The answers name their origin, so each check tells whose implementation survived. The last
// argument of addMethod selects the class side (true) or the instance side (false); "initialize"
// and "own" collide with what Target declares, while "inherited" collides only with Base.
TEST(ClassRegistry, CopyKeepsWhatTheTargetDeclaresAndLogsEachKeptName) {
  test::ScopedLogCapture log;
  mailhost::ClassRegistry r;
  mailrt::Class* base = r.allocateClass("Base", nullptr);
  mailrt::Class* target = r.allocateClass("Target", base);
  mailrt::Class* source = r.allocateClass("Source", nullptr);
  r.addMethod(*base, "inherited", answer("base"), "@@:", false);
  r.addMethod(*target, "initialize", answer("target-init"), "v@:", true);
  r.addMethod(*target, "own", answer("target"), "@@:", false);
  r.addMethod(*source, "initialize", answer("source-init"), "v@:", true);
  r.addMethod(*source, "install", answer("source-install"), "v@:", true);
  r.addMethod(*source, "own", answer("source"), "@@:", false);
  r.addMethod(*source, "inherited", answer("source-inherited"), "@@:", false);
  r.addMethod(*source, "fresh", answer("source-fresh"), "@@:", false);

  delegateClass(r, *source, target);

  // Class side: the target's initialiser stays, install is added; one line.
  EXPECT_EQ(log.sink().count("AddAsCategoryToClass: could not add initialize to Target"), 1);
  // Sending to the class also runs its initialisers first, which is why the check of "initialize"
  // after this one fetches the method and calls it directly.
  EXPECT_EQ(mailrt::result<std::string>(r.send(*target, "install")), "source-install");
  EXPECT_EQ(mailrt::result<std::string>(
                target->getMethod("initialize", true)->implementation()(*target, {})),
            "target-init");
  // Instance side: the declared method stays (one line), an inherited one is
  // overridden, a new one is added.
  mailhost::Instance object(target);
  EXPECT_EQ(call(r, object, "own"), "target");
  EXPECT_EQ(call(r, object, "inherited"), "source-inherited");
  EXPECT_EQ(call(r, object, "fresh"), "source-fresh");
  EXPECT_EQ(log.sink().count("AddAsCategoryToClass: could not add own to Target"), 1);
  // Counts every kept-name line: one for initialize and one for own. Overriding an inherited
  // method or adding a new one logs nothing.
  EXPECT_EQ(log.sink().count("AddAsCategoryToClass"), 2);
  // The base class itself is untouched.
  mailhost::Instance baseObject(base);
  EXPECT_EQ(call(r, baseObject, "inherited"), "base");
}

// With no target, each class method is reported as not added, under the name "(null)". The
// instance method "own" is passed over silently, which the total of 2 shows.
TEST(ClassRegistry, CopyWithoutTargetLogsClassMethodsOnly) {
  test::ScopedLogCapture log;
  mailhost::ClassRegistry r;
  mailrt::Class* source = r.allocateClass("Source", nullptr);
  r.addMethod(*source, "initialize", answer("i"), "v@:", true);
  r.addMethod(*source, "install", answer("i"), "v@:", true);
  r.addMethod(*source, "own", answer("o"), "@@:", false);
  delegateClass(r, *source, nullptr);
  EXPECT_EQ(log.sink().count("could not add initialize to (null)"), 1);
  EXPECT_EQ(log.sink().count("could not add install to (null)"), 1);
  EXPECT_EQ(log.sink().count("AddAsCategoryToClass"), 2);
}

TEST(ClassRegistry, ExchangeSwapsTwiceRestoresAndReachesSubclasses) {
  mailhost::ClassRegistry r;
  mailrt::Class* base = r.allocateClass("Base", nullptr);
  mailrt::Class* sub = r.allocateClass("Sub", base);
  r.addMethod(*base, "a", answer("A"), "@@:", false);
  r.addMethod(*base, "b", answer("B"), "@@:", false);
  r.addMethod(*base, "ca", answer("cA"), "@@:", true);
  r.addMethod(*base, "cb", answer("cB"), "@@:", true);
  mailhost::Instance object(sub);
  // The lookup from Sub finds both methods on Base, and the swap happens there, so a plain Base
  // object sees it too.
  delegateMethod(r, sub, "a", "b", false);  // inherited: changes for every class
  EXPECT_EQ(call(r, object, "a"), "B");
  EXPECT_EQ(call(r, object, "b"), "A");
  mailhost::Instance baseObject(base);
  EXPECT_EQ(call(r, baseObject, "a"), "B");
  // A second exchange of the same pair puts the first one back. Code that patches must therefore
  // run once: running it twice leaves the host unpatched.
  delegateMethod(r, sub, "a", "b", false);
  EXPECT_EQ(call(r, object, "a"), "A");
  EXPECT_EQ(call(r, object, "b"), "B");
  // The class side is exchanged separately through the last argument, and Sub gets the swapped
  // answer by inheritance.
  delegateMethod(r, base, "ca", "cb", true);
  EXPECT_EQ(mailrt::result<std::string>(r.send(*sub, "ca")), "cB");
  // A missing selector or class changes nothing.
  delegateMethod(r, base, "a", "missing", false);
  // A null class is accepted and ignored, so a caller need not check its class lookup first.
  delegateMethod(r, nullptr, "a", "b", false);
  EXPECT_EQ(call(r, object, "a"), "A");
}

TEST(ClassRegistry, ReplacementReachesTheOriginalThroughItsOwnSelector) {
  mailhost::ClassRegistry r;
  mailrt::Class* cls = r.allocateClass("C", nullptr);
  r.addMethod(*cls, "name", answer("host"), "@@:", false);
  // The lambda keeps a plain pointer to the registry, so the registry must outlive any call of the
  // method.
  mailhost::ClassRegistry* rp = &r;
  r.addMethod(
      *cls, "name_SW",
      [rp](Object& self, const Args&) -> std::any {
        return mailrt::result<std::string>(rp->send(self, "name_SW")) + "+plugin";
      },
      "@@:", false);
  // After the exchange "name" runs the lambda and "name_SW" runs the host's method. The lambda's
  // send to "name_SW" therefore yields "host", and the result is "host+plugin". Before the
  // exchange, that same send would call the lambda again without end.
  delegateMethod(r, cls, "name", "name_SW", false);
  mailhost::Instance object(cls);
  EXPECT_EQ(call(r, object, "name"), "host+plugin");
}

TEST(ClassRegistry, InitialisersRunOnceSuperclassFirstAndUnknownMessagesAreHarmless) {
  test::ScopedLogCapture log;
  mailhost::ClassRegistry r;
  std::vector<std::string> order;
  mailrt::Class* base = r.allocateClass("Base", nullptr);
  mailrt::Class* sub = r.allocateClass("Sub", base);
  // Records the class that receives the message, so the list shows both the order of the
  // initialisers and which class each ran for.
  auto init = [&order](Object& self, const Args&) -> std::any {
    order.push_back(self.objectClass()->name());
    return {};
  };
  r.addMethod(*base, "initialize", init, "v@:", true);
  r.addMethod(*sub, "initialize", init, "v@:", true);
  r.addMethod(*sub, "ping", answer("pong"), "@@:", true);
  // The first message to Sub triggers the initialisers, Base before Sub, and then gets its answer.
  // The second ping must add nothing to the order.
  EXPECT_EQ(mailrt::result<std::string>(r.send(*sub, "ping")), "pong");
  r.send(*sub, "ping");
  EXPECT_EQ(order, (std::vector<std::string>{"Base", "Sub"}));
  // An unanswered message gives an empty std::any and a log line, not an exception.
  EXPECT_FALSE(r.send(*sub, "nothing").has_value());
  EXPECT_TRUE(log.sink().contains("Sub does not answer +nothing"));
  // A class name can be taken once: a second allocation returns null, even with a different
  // superclass, and so does looking up an unknown name.
  EXPECT_EQ(r.allocateClass("Sub", nullptr), nullptr);
  EXPECT_EQ(r.lookUpClass("Nope"), nullptr);
}

}  // namespace
}  // namespace vx::mail

namespace vx::mail {
namespace {

using mailrt::Args;
using mailrt::Object;

// A host whose compose controller offers no flexible space: the default
// list stays as it is, and the item is only among the allowed ones.
TEST(EditorInstall, ADefaultListWithoutFlexibleSpaceIsLeftAlone) {
  test::ScopedLogCapture log;
  mailhost::ClassRegistry r;
  mailrt::Class* editor = r.allocateClass("MailDocumentEditor", nullptr);
  // The host's three methods must exist before the install below, because exchanging with a
  // missing selector changes nothing.
  r.addMethod(
      *editor, "toolbarDefaultItemIdentifiers:",
      [](Object&, const Args&) -> std::any {
        return std::vector<std::string>{"Send", "Attach"};
      },
      "@@:@", false);
  r.addMethod(
      *editor, "toolbarAllowedItemIdentifiers:",
      [](Object&, const Args&) -> std::any { return std::vector<std::string>{"Send"}; }, "@@:@",
      false);
  // The host refuses every item, so a true answer further down can come only from the plug-in's
  // replacement.
  r.addMethod(
      *editor, "validateToolbarItem:", [](Object&, const Args&) -> std::any { return false; },
      "c@:@", false);
  installPatchingCategory(r);
  VXEditor::registerClass(r);
  VXEditor::install(r);
  mailhost::Instance controller(editor);
  EXPECT_EQ(mailrt::result<std::vector<std::string>>(
                r.send(controller, "toolbarDefaultItemIdentifiers:", {nullptr})),
            (std::vector<std::string>{"Send", "Attach"}));
  // The plug-in's identifier goes after the host's own entries, which keep their place.
  EXPECT_EQ(mailrt::result<std::vector<std::string>>(
                r.send(controller, "toolbarAllowedItemIdentifiers:", {nullptr})),
            (std::vector<std::string>{"Send", "VXToolbarItem"}));
  // Validation goes by the item's identifier: the plug-in's own item is enabled, and "Send" still
  // gets the host's refusal.
  auto mine = std::make_shared<mailrt::ToolbarItem>();
  mine->itemIdentifier = "VXToolbarItem";
  auto other = std::make_shared<mailrt::ToolbarItem>();
  other->itemIdentifier = "Send";
  EXPECT_TRUE(mailrt::result<bool>(r.send(controller, "validateToolbarItem:", {mine})));
  EXPECT_FALSE(mailrt::result<bool>(r.send(controller, "validateToolbarItem:", {other})));
  // Installing with no compose controller class adds nothing and says so
  // for each class method.
  mailhost::ClassRegistry bare;
  installPatchingCategory(bare);
  VXEditor::registerClass(bare);
  VXEditor::install(bare);
  // The sink has been listening since the start of the test, so this total also shows that the
  // first install, which had a target, logged no such line.
  EXPECT_EQ(log.sink().count("to (null)"), 2);
}

}  // namespace
}  // namespace vx::mail
