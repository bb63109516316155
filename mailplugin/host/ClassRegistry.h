// The host's class registry: the run time of MailRuntime.h.
//
// Owns every class and method for the life of the registry. Used on the
// main thread only. Message sends that find no method are logged and answer
// an empty value, so a plug-in's slip does not end the host.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "mailplugin/host/MailRuntime.h"

namespace vx::mailhost {

class ClassRegistry final : public mailrt::Runtime {
 public:
  // A registry holding only the root class "Object".
  ClassRegistry();
  ~ClassRegistry() override;
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  // The registry the host program exports to plug-ins.
  static ClassRegistry& shared();

  mailrt::Class* lookUpClass(const std::string& name) override;
  mailrt::Class* allocateClass(const std::string& name, mailrt::Class* superclass) override;
  mailrt::Class* setSuperclass(mailrt::Class& cls, mailrt::Class* superclass) override;
  bool addMethod(mailrt::Class& cls, const std::string& name, mailrt::Imp imp,
                 const std::string& types, bool classSide) override;
  void exchangeImplementations(mailrt::Method& a, mailrt::Method& b) override;
  std::any send(mailrt::Object& receiver, const std::string& selector,
                const mailrt::Args& args = {}) override;
  std::any sendFrom(mailrt::Class& from, mailrt::Object& receiver, const std::string& selector,
                    const mailrt::Args& args = {}) override;
  bool respondsTo(mailrt::Object& receiver, const std::string& selector) override;
  bool registerImage(const std::string& name, const std::string& path) override;
  std::shared_ptr<QPixmap> imageNamed(const std::string& name) override;

  mailrt::Class& rootClass();

 private:
  class MethodSlot;
  class RuntimeClass;

  void ensureInitialized(mailrt::Class* cls);

  std::map<std::string, std::unique_ptr<RuntimeClass>> classes_;
  std::set<const mailrt::Class*> initialized_;
  std::map<std::string, std::shared_ptr<QPixmap>> images_;
};

// An instance of a registered class with nothing of its own; host classes
// derive from it to carry their state.
class Instance : public mailrt::Object {
 public:
  explicit Instance(mailrt::Class* cls) : cls_(cls) {}
  mailrt::Class* objectClass() const override { return cls_; }

 private:
  mailrt::Class* cls_;
};

}  // namespace vx::mailhost

// The entry point plug-ins look up (MailRuntime.h); returns
// ClassRegistry::shared().
extern "C" vx::mailrt::Runtime* VXMailHostRuntime();
