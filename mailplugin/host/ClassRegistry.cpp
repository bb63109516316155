/*
 * Keeps classes as named lists of methods and delivers messages by searching those lists at run
 * time. A send first makes sure the receiver's class is initialised, then walks the superclass
 * chain for the selector and calls the implementation it finds. Since the search is repeated for
 * each send, added methods, exchanged implementations and a changed superclass take effect with
 * the next message. The registry also holds pictures by name for the host and its plug-ins to
 * share.
 */
#include "mailplugin/host/ClassRegistry.h"

#include <QPixmap>
#include <vector>

#include "foundation/base/Log.h"

namespace vx::mailhost {

// One method entry. Its name and types stay fixed while the implementation can be replaced, which
// is what makes an exchange possible.
class ClassRegistry::MethodSlot final : public mailrt::Method {
 public:
  MethodSlot(std::string name, mailrt::Imp imp, std::string types)
      : name_(std::move(name)), imp_(std::move(imp)), types_(std::move(types)) {}
  const std::string& name() const override { return name_; }
  mailrt::Imp implementation() const override { return imp_; }
  // The swap leaves the previous implementation in the parameter, which is then handed back to the
  // caller.
  mailrt::Imp setImplementation(mailrt::Imp imp) override {
    std::swap(imp, imp_);
    return imp;
  }
  const std::string& typeEncoding() const override { return types_; }

 private:
  std::string name_;
  mailrt::Imp imp_;
  std::string types_;
};

// A class with separate method lists for its class side and its instance side, so the same name
// can stand once on each.
class ClassRegistry::RuntimeClass final : public mailrt::Class {
 public:
  RuntimeClass(std::string name, mailrt::Class* superclass)
      : name_(std::move(name)), superclass_(superclass) {}

  const std::string& name() const override { return name_; }
  mailrt::Class* superclass() const override { return superclass_; }
  void setSuper(mailrt::Class* s) { superclass_ = s; }

  // The list is a snapshot of borrowed pointers: the class still owns the methods, and a caller
  // may add methods while going through it.
  std::vector<mailrt::Method*> copyMethodList(bool classSide) const override {
    std::vector<mailrt::Method*> out;
    for (const auto& m : side(classSide)) out.push_back(m.get());
    return out;
  }

  mailrt::Method* ownMethod(const std::string& name, bool classSide) const {
    for (const auto& m : side(classSide)) {
      if (m->name() == name) return m.get();
    }
    return nullptr;
  }

  mailrt::Method* getMethod(const std::string& name, bool classSide) const override {
    // The chain is walked through the public interface: a superclass may be
    // any registered class. A bound on the walk keeps a superclass loop
    // from hanging the host.
    const mailrt::Class* c = this;
    for (int depth = 0; c && depth < 256; ++depth) {
      // A class of another kind adds no methods to the search, but its superclass is still
      // followed.
      if (auto* rc = dynamic_cast<const RuntimeClass*>(c)) {
        if (auto* m = rc->ownMethod(name, classSide)) return m;
      }
      c = c->superclass();
    }
    return nullptr;
  }

  bool add(const std::string& name, mailrt::Imp imp, const std::string& types, bool classSide) {
    // Only this class's own side is checked, so a method that is merely inherited can be
    // overridden.
    if (ownMethod(name, classSide)) return false;
    side(classSide).push_back(std::make_unique<MethodSlot>(name, std::move(imp), types));
    return true;
  }

 private:
  using Slots = std::vector<std::unique_ptr<MethodSlot>>;
  const Slots& side(bool classSide) const { return classSide ? classMethods_ : instanceMethods_; }
  Slots& side(bool classSide) { return classSide ? classMethods_ : instanceMethods_; }

  std::string name_;
  mailrt::Class* superclass_;
  // Each slot is held by pointer, so a Method* handed out stays valid when the list grows.
  Slots instanceMethods_;
  Slots classMethods_;
};

ClassRegistry::ClassRegistry() {
  auto root = std::make_unique<RuntimeClass>("Object", nullptr);
  // Every class inherits an initialiser that does nothing.
  root->add(
      "initialize", [](mailrt::Object&, const mailrt::Args&) -> std::any { return {}; },
      "v@:", true);
  classes_["Object"] = std::move(root);
}

ClassRegistry::~ClassRegistry() = default;

ClassRegistry& ClassRegistry::shared() {
  // Lives as long as the process: plug-ins keep pointers into it.
  static ClassRegistry* registry = new ClassRegistry();
  return *registry;
}

// The constructor registers "Object" and nothing removes it, so at() finds it.
mailrt::Class& ClassRegistry::rootClass() { return *classes_.at("Object"); }

mailrt::Class* ClassRegistry::lookUpClass(const std::string& name) {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

// Answers null for an empty or taken name; an existing class is never replaced. Without a
// superclass the new class goes below the root.
mailrt::Class* ClassRegistry::allocateClass(const std::string& name, mailrt::Class* superclass) {
  if (name.empty() || classes_.count(name)) return nullptr;
  auto cls = std::make_unique<RuntimeClass>(name, superclass ? superclass : &rootClass());
  auto* raw = cls.get();
  classes_[name] = std::move(cls);
  return raw;
}

// Returns the superclass being replaced. Null can also mean that the class is not one of this
// registry's own.
mailrt::Class* ClassRegistry::setSuperclass(mailrt::Class& cls, mailrt::Class* superclass) {
  auto* rc = dynamic_cast<RuntimeClass*>(&cls);
  if (!rc) return nullptr;
  mailrt::Class* previous = rc->superclass();
  rc->setSuper(superclass);
  return previous;
}

bool ClassRegistry::addMethod(mailrt::Class& cls, const std::string& name, mailrt::Imp imp,
                              const std::string& types, bool classSide) {
  auto* rc = dynamic_cast<RuntimeClass*>(&cls);
  return rc && rc->add(name, std::move(imp), types, classSide);
}

void ClassRegistry::exchangeImplementations(mailrt::Method& a, mailrt::Method& b) {
  if (&a == &b) return;
  mailrt::Imp first = a.implementation();
  // With a holding X and b holding Y, b takes X and gives back Y, which a then takes.
  a.setImplementation(b.setImplementation(std::move(first)));
}

// Runs a class's initialiser once, before its first message is delivered and after those of its
// superclasses. The lookup includes inherited methods, so a class that declares no initialiser
// runs the nearest inherited one with itself as the receiver.
void ClassRegistry::ensureInitialized(mailrt::Class* cls) {
  if (!cls || initialized_.count(cls)) return;
  // Marked first: messages the initialiser sends to its own class go through.
  initialized_.insert(cls);
  ensureInitialized(cls->superclass());
  if (mailrt::Method* m = cls->getMethod("initialize", true)) {
    if (auto imp = m->implementation()) imp(*cls, {});
  }
}

std::any ClassRegistry::send(mailrt::Object& receiver, const std::string& selector,
                             const mailrt::Args& args) {
  mailrt::Class* cls = receiver.objectClass();
  if (!cls) return {};
  return sendFrom(*cls, receiver, selector, args);
}

// The search starts at `from` while the receiver stays the same, so a method can call the version
// it overrides by passing its superclass.
std::any ClassRegistry::sendFrom(mailrt::Class& from, mailrt::Object& receiver,
                                 const std::string& selector, const mailrt::Args& args) {
  const bool classSide = receiver.isClassObject();
  ensureInitialized(receiver.objectClass());
  mailrt::Method* m = from.getMethod(selector, classSide);
  // This is a copy, so the method may have its own entry exchanged while it runs.
  mailrt::Imp imp = m ? m->implementation() : nullptr;
  if (!imp) {
    VXLogError("%@ does not answer %@%@", from.name(), classSide ? "+" : "-", selector);
    return {};
  }
  return imp(receiver, args);
}

// Looks without initialising the class, so methods that its initialiser would add are not seen
// before the first message.
bool ClassRegistry::respondsTo(mailrt::Object& receiver, const std::string& selector) {
  mailrt::Class* cls = receiver.objectClass();
  return cls && cls->getMethod(selector, receiver.isClassObject()) != nullptr;
}

bool ClassRegistry::registerImage(const std::string& name, const std::string& path) {
  auto pixmap = std::make_shared<QPixmap>();
  // A picture that fails to load leaves the one already stored under that name in place; a
  // successful load replaces it.
  if (name.empty() || !pixmap->load(QString::fromStdString(path))) return false;
  images_[name] = std::move(pixmap);
  return true;
}

std::shared_ptr<QPixmap> ClassRegistry::imageNamed(const std::string& name) {
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : it->second;
}

}  // namespace vx::mailhost

// C linkage keeps the symbol name plain, and default visibility exports it, so that plug-ins can
// find it by name at run time.
extern "C" __attribute__((visibility("default"))) vx::mailrt::Runtime* VXMailHostRuntime() {
  return &vx::mailhost::ClassRegistry::shared();
}
