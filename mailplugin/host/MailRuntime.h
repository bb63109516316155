// The class run time of the mail host, as a plug-in sees it.
//
// The host keeps a registry of named classes. A class has a superclass (or
// none, for the root class "Object"), methods of its own on its instance side
// and on its class side, and can be asked to change any of these at run time.
// A method is a named slot holding an implementation (a std::function) and a
// type text; messages are sent by name and looked up along the superclass
// chain, so changing a slot changes what every object of the class (and of
// its subclasses that do not override it) runs.
//
// A plug-in links against nothing of the host. It finds the run time through
// the C entry point kMailRuntimeEntryName, which the host program exports
// (look it up with dlsym(RTLD_DEFAULT, ...)), and uses only the virtual
// interface below. Values cross the boundary as std::any; the value types
// each host method takes and gives are listed with the host's classes.
//
// Threading: the registry and every object are used on the host's main
// (GUI) thread only.
//
// Lifetime: classes, methods and images live until the host process ends;
// pointers to them stay valid. Objects are owned by whoever made them (the
// compose window owns its controller object).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QPixmap;

namespace vx::mailrt {

class Class;
class Runtime;

// Anything a message can be sent to: an instance of a registered class, or a
// class itself (its class side answers).
class Object {
 public:
  virtual ~Object() = default;
  // The class whose instance methods answer this object's messages. For a
  // class object: the class itself (class-side methods answer it).
  virtual Class* objectClass() const = 0;
  virtual bool isClassObject() const { return false; }
};

using Args = std::vector<std::any>;
// An implementation: the receiver, then the message's arguments in order.
using Imp = std::function<std::any(Object& self, const Args& args)>;

// One method slot of a class (instance side or class side).
class Method {
 public:
  virtual ~Method() = default;
  virtual const std::string& name() const = 0;
  virtual Imp implementation() const = 0;
  // Replaces the implementation; returns the one it held.
  virtual Imp setImplementation(Imp imp) = 0;
  virtual const std::string& typeEncoding() const = 0;
};

class Class : public Object {
 public:
  Class* objectClass() const override { return const_cast<Class*>(this); }
  bool isClassObject() const override { return true; }

  virtual const std::string& name() const = 0;
  virtual Class* superclass() const = 0;
  // The methods the class itself declares on the given side, in the order
  // they were added; inherited methods are not listed.
  virtual std::vector<Method*> copyMethodList(bool classSide) const = 0;
  // The method of that name, the class's own or the nearest inherited one;
  // null when no class of the chain has it.
  virtual Method* getMethod(const std::string& name, bool classSide) const = 0;
};

// What a toolbar delegate hands the compose window's toolbar for one item.
// The host shows `view` when one is set, else a button with `image` and
// `label`; activating either sends `action` to `target` with the activating
// widget as the only argument.
struct ToolbarItem {
  std::string itemIdentifier;
  std::string label;
  std::string paletteLabel;
  std::string toolTip;
  Object* target = nullptr;
  std::string action;  // a selector, e.g. "togglePopover:"
  bool enabled = true;
  // Unparented until the toolbar that shows the item adopts it (as a
  // child); an item that is never shown leaves deleting it to its maker.
  QWidget* view = nullptr;
  std::shared_ptr<QPixmap> image;  // may be null
};
using ToolbarItemPtr = std::shared_ptr<ToolbarItem>;

// Identifiers the toolbar knows by itself.
inline constexpr const char* kToolbarFlexibleSpaceItemIdentifier = "ToolbarFlexibleSpaceItem";
inline constexpr const char* kToolbarSpaceItemIdentifier = "ToolbarSpaceItem";
inline constexpr const char* kToolbarSeparatorItemIdentifier = "ToolbarSeparatorItem";

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Looks a class up by name; null when none is registered under it.
  virtual Class* lookUpClass(const std::string& name) = 0;
  // Registers a new class below `superclass` (null: the root class). Null
  // when the name is taken.
  virtual Class* allocateClass(const std::string& name, Class* superclass) = 0;
  // Makes `superclass` the class's superclass; returns the previous one.
  virtual Class* setSuperclass(Class& cls, Class* superclass) = 0;
  // Adds a method unless the class itself already declares one of that name
  // (an inherited one is overridden). False when it was not added.
  virtual bool addMethod(Class& cls, const std::string& name, Imp imp, const std::string& types,
                         bool classSide) = 0;
  // Swaps the implementations of two methods.
  virtual void exchangeImplementations(Method& a, Method& b) = 0;

  // Sends a message: looks the selector up from the receiver's class (for a
  // class object, on the class side) and runs it. A class gets its
  // "initialize" class method run, superclasses first, before its first
  // message. An unanswered message returns an empty value and logs it.
  virtual std::any send(Object& receiver, const std::string& selector, const Args& args = {}) = 0;
  // The same, with the look-up starting at `from` (a superclass call).
  virtual std::any sendFrom(Class& from, Object& receiver, const std::string& selector,
                            const Args& args = {}) = 0;
  // True when the receiver's class (chain) answers the selector.
  virtual bool respondsTo(Object& receiver, const std::string& selector) = 0;

  // The process-wide image names: register a file's image under a name, and
  // look it up (null when no image has that name).
  virtual bool registerImage(const std::string& name, const std::string& path) = 0;
  virtual std::shared_ptr<QPixmap> imageNamed(const std::string& name) = 0;
};

// The C entry point the host exports: returns the host's run time.
inline constexpr const char* kMailRuntimeEntryName = "VXMailHostRuntime";
using MailRuntimeEntry = Runtime* (*)();

// Reads an argument of the expected type; a missing or differently typed
// argument gives the type's empty value.
template <typename T>
T arg(const Args& args, size_t index) {
  if (index >= args.size()) return T{};
  if (const T* v = std::any_cast<T>(&args[index])) return *v;
  return T{};
}

// Reads a result of the expected type, or the empty value.
template <typename T>
T result(const std::any& value) {
  if (const T* v = std::any_cast<T>(&value)) return *v;
  return T{};
}

}  // namespace vx::mailrt
