// A stand-in Secret Service for tests: owns org.freedesktop.secrets on the
// session bus it is started on and speaks the part of the protocol the
// application's client uses, with a keyring question (a prompt) whose
// answer comes after a set time, or is a refusal.
//
//   vx-secret-service-standin [--keyring none|locked|open] [--prompt-seconds N]
//                             [--dismiss] [--stuck] [--item "k=v;k=v" SECRET]...
//                             [--extra-attributes] [--hold-search] [--record FILE]
//
// --keyring: no default keyring yet (creating it asks; the default), a locked
//   one (unlocking asks), or an open one.
// --prompt-seconds: how long each question stays up before it is answered.
// --dismiss: the user refuses each question.
// --stuck: the service never answers OpenSession (a hung keyring).
// --hold-search: as a password manager does, a search while the keyring is
//   locked is not answered until the keyring's own question (counted with
//   the others) is: after --prompt-seconds the keyring opens (stays locked
//   with --dismiss) and the held searches get their answer. Every other
//   call is answered meanwhile.
// --item: a secret already kept in the default keyring (repeatable).
// --extra-attributes: as password managers do, every item written gets
//   attributes of the keeper's own besides the ones given (Title, UserName,
//   URL, Notes, Uuid, Path); a replacing write replaces an item whose
//   attributes include the given ones.
// --record: rewritten after every change: "questions N", "dismissed-by-client
//   N", "prompt PATH" (the last question's object), then one "item
//   ATTRIBUTES<TAB>SECRET" line per kept secret (a test peer's own record;
//   it holds test secrets only).
// Prints "ready" on standard output once the name is owned; ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Attributes = std::map<std::string, std::string>;

// GDBus checks an incoming call's arguments against these signatures before it calls methodCall,
// which is why the handlers unpack parameters without testing their types. Changing a signature
// here means changing the matching g_variant_get and g_variant_new format strings too.
constexpr const char* kIntrospection = R"xml(<node>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="CreateCollection"><arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/>
    <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/>
    <arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
    <arg type="a{o(oayays)}" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
    <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <property name="Locked" type="b" access="read"/>
  <property name="Label" type="s" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
  <method name="Delete"><arg type="o" direction="out"/></method>
  <method name="SetSecret"><arg type="(oayays)" direction="in"/></method>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg type="s" direction="in"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
</interface>
<interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
</interface>
</node>)xml";

constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";

// Items are held by unique_ptr, so a reference from addItem or a pointer from itemAt survives
// growth of the vector, but not a Delete of that item.
struct Item {
  std::string path;
  std::string label;
  Attributes attributes;
  std::string secret;
  // Registration id from GDBus, needed to take the object off the bus again when the item is
  // deleted.
  guint registration = 0;
};

// A question the client must start by calling Prompt on its object. It ends once, by its timer or
// by the client's Dismiss, and either way with a Completed signal.
struct Prompt {
  std::string path;
  // Makes the accepted change (creating or unlocking the keyring) and returns the value for
  // Completed. A refused question leaves it uncalled, so the state stays as it was.
  std::function<GVariant*()> answer;  // runs when the user accepts
  // GLib source id of the running countdown; 0 means none is running.
  guint timer = 0;
  bool done = false;
};

// The whole state of the process. D-Bus calls and timers are all dispatched from the one main
// loop, so no locking is needed.
struct StandIn {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  bool collection = false;
  // One flag for the keyring and every item in it. After start-up it only goes from true to false;
  // nothing locks the keyring again.
  bool locked = false;
  int promptSeconds = 0;
  bool dismiss = false;
  bool stuck = false;
  bool extraAttributes = false;
  bool holdSearch = false;
  // Searches waiting for the keyring's own question, each with the attributes it asked for.
  // Keeping the invocation is enough to reply later, since GDBus gives it up only when it is
  // answered.
  std::vector<std::pair<GDBusMethodInvocation*, Attributes>> heldSearches;
  std::string lastPrompt;
  std::string record;
  int questions = 0;
  int dismissedByClient = 0;
  // Last number handed out, shared by items, sessions and prompts. With one seeded item at number
  // 1, the first session opened after it is s2.
  int next = 0;
  std::vector<std::unique_ptr<Item>> items;
  std::map<std::string, std::unique_ptr<Prompt>> prompts;
  std::vector<GDBusMethodInvocation*> unanswered;
  guint collectionRegistration = 0;
} gStandIn;

// Does nothing without --record. Otherwise the text goes to a side file that is then renamed over
// the record, so a test polling the path reads either the old record or the new one, not half of
// one.
void writeRecord() {
  if (gStandIn.record.empty()) return;
  const std::string temp = gStandIn.record + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename below.
    std::ofstream out(temp);
    out << "questions " << gStandIn.questions << "\n";
    out << "dismissed-by-client " << gStandIn.dismissedByClient << "\n";
    out << "prompt " << gStandIn.lastPrompt << "\n";
    for (const auto& item : gStandIn.items) {
      out << "item ";
      bool first = true;
      for (const auto& [k, v] : item->attributes) {
        // Attributes come out in key order because they sit in a std::map: b=2 and a=1 are written
        // as "a=1;b=2" whatever order the client sent.
        out << (first ? "" : ";") << k << "=" << v;
        first = false;
      }
      out << "\t" << item->secret << "\n";
    }
  }
  std::rename(temp.c_str(), gStandIn.record.c_str());
}

// The iterator lends pointers into the dictionary and the map copies them, so the caller may drop
// its reference to the dictionary as soon as this returns.
Attributes attributesOf(GVariant* dict) {
  Attributes out;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* k = nullptr;
  const char* v = nullptr;
  while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) out[k] = v;
  return out;
}

// Returns a floating reference, which the g_variant_new call or the GDBus reply that receives it
// takes over; callers must not unref it. An empty vector gives a valid empty "ao".
GVariant* pathList(const std::vector<std::string>& paths) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (const auto& p : paths) g_variant_builder_add(&b, "o", p.c_str());
  return g_variant_builder_end(&b);
}

// Declared early because the vtable below needs both handlers, while they in turn reach
// registerAt, which uses the vtable.
void methodCall(GDBusConnection*, const char*, const char* path, const char* iface,
                const char* method, GVariant* params, GDBusMethodInvocation* call, gpointer);
GVariant* getProperty(GDBusConnection*, const char*, const char* path, const char* iface,
                      const char* name, GError**, gpointer);
const GDBusInterfaceVTable kVTable = {methodCall, getProperty, nullptr, {}};

GDBusInterfaceInfo* interfaceInfo(const char* name) {
  return g_dbus_node_info_lookup_interface(gStandIn.node, name);
}

// Every object shares the one vtable and passes no user data; the handlers tell objects apart by
// path and interface. Pass `id` for an object that has to be unregistered later.
void registerAt(const std::string& path, const char* iface, guint* id = nullptr) {
  guint r = g_dbus_connection_register_object(gStandIn.bus, path.c_str(), interfaceInfo(iface),
                                              &kVTable, nullptr, nullptr, nullptr);
  if (id != nullptr) *id = r;
}

void makeCollection() {
  gStandIn.collection = true;
  registerAt(kCollectionPath, "org.freedesktop.Secret.Collection",
             &gStandIn.collectionRegistration);
}

// True when each pair of `some` is in `all` with the same value; extra pairs in `all` do not
// matter, and an empty `some` matches everything.
bool includes(const Attributes& all, const Attributes& some) {
  for (const auto& [k, v] : some) {
    auto it = all.find(k);
    if (it == all.end() || it->second != v) return false;
  }
  return true;
}

// Updates the first matching item, or adds a new one and puts it on the bus. An update changes the
// label and the secret only; path, registration and stored attributes stay, so a client holding
// the path can go on using it.
Item& addItem(Attributes attributes, const std::string& label, const std::string& secret) {
  for (auto& item : gStandIn.items) {
    // With the keeper's own attributes added, a stored item holds more than the client gave, so
    // equality would not find it again. A stored {app=x, Title=t, ...} is matched by a given
    // {app=x} through includes.
    if (gStandIn.extraAttributes ? includes(item->attributes, attributes)
                                 : item->attributes == attributes) {
      item->label = label;
      item->secret = secret;
      return *item;
    }
  }
  auto item = std::make_unique<Item>();
  // For the first item this gives "1": the path ends in "/1" and, with extra attributes, Uuid is
  // "00001".
  const std::string number = std::to_string(++gStandIn.next);
  item->path = std::string(kCollectionPath) + "/" + number;
  if (gStandIn.extraAttributes) {
    attributes["Title"] = label;
    attributes["UserName"] = "";
    attributes["URL"] = "";
    attributes["Notes"] = "";
    attributes["Uuid"] = "0000" + number;
    attributes["Path"] = "/" + label;
  }
  item->attributes = attributes;
  item->label = label;
  item->secret = secret;
  registerAt(item->path, "org.freedesktop.Secret.Item", &item->registration);
  gStandIn.items.push_back(std::move(item));
  return *gStandIn.items.back();
}

Item* itemAt(const std::string& path) {
  for (auto& item : gStandIn.items)
    if (item->path == path) return item.get();
  return nullptr;
}

// Ends a question once: later calls return at the flag, so a Dismiss after the countdown sends no
// second signal.
void complete(Prompt& prompt, bool dismissed) {
  if (prompt.done) return;
  prompt.done = true;
  // The answer runs before the signal goes out, so a client that reacts to Completed at once
  // already finds the keyring open. A refusal still needs some value for the variant, here an
  // empty string.
  GVariant* result = dismissed ? g_variant_new_string("") : prompt.answer();
  g_dbus_connection_emit_signal(gStandIn.bus, nullptr, prompt.path.c_str(),
                                "org.freedesktop.Secret.Prompt", "Completed",
                                g_variant_new("(bv)", dismissed, result), nullptr);
  writeRecord();
}

// Registers the question but does not start it: the count of questions and the countdown wait for
// the client's Prompt call. Prompts stay in the map after they finish, so their objects keep
// answering.
std::string newPrompt(std::function<GVariant*()> answer) {
  auto prompt = std::make_unique<Prompt>();
  prompt->path = "/org/freedesktop/secrets/prompt/p" + std::to_string(++gStandIn.next);
  prompt->answer = std::move(answer);
  registerAt(prompt->path, "org.freedesktop.Secret.Prompt");
  std::string path = prompt->path;
  gStandIn.lastPrompt = path;
  gStandIn.prompts[path] = std::move(prompt);
  return path;
}

// Sorts the matching items into the reply's two lists, unlocked first and locked second. The lock
// covers the whole keyring, so one of the two lists is always empty.
void answerSearch(GDBusMethodInvocation* call, const Attributes& wanted) {
  std::vector<std::string> open, shut;
  for (const auto& item : gStandIn.items) {
    bool all = true;
    for (const auto& [k, v] : wanted) {
      auto it = item->attributes.find(k);
      if (it == item->attributes.end() || it->second != v) all = false;
      // As gnome-keyring: while locked, an item's schema attribute
      // matches nothing a search names.
      if (gStandIn.locked && k == "xdg:schema") all = false;
    }
    if (all) (gStandIn.locked ? shut : open).push_back(item->path);
  }
  g_dbus_method_invocation_return_value(call,
                                        g_variant_new("(@ao@ao)", pathList(open), pathList(shut)));
}

// The keyring's own unlock window, up while searches are held.
void askOwnQuestion() {
  ++gStandIn.questions;
  writeRecord();
  g_timeout_add_seconds(
      static_cast<guint>(gStandIn.promptSeconds),
      [](gpointer) -> gboolean {
        // The lock changes before the replies, so after acceptance the held searches report their
        // matches as unlocked; after a refusal they report them as locked.
        if (!gStandIn.dismiss) gStandIn.locked = false;
        // The list is emptied before any reply, so if the keyring stays locked the next search is
        // again the first one held and raises a new question.
        auto held = std::move(gStandIn.heldSearches);
        gStandIn.heldSearches.clear();
        for (auto& [call, wanted] : held) answerSearch(call, wanted);
        writeRecord();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Handles the calls of all objects, chosen by interface and then by method name. A branch must
// answer its invocation exactly once or keep it for later; an invocation left alone leaves the
// caller waiting until its own timeout.
void methodCall(GDBusConnection*, const char*, const char* path, const char* iface,
                const char* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string m = method;
  const std::string i = iface;
  if (i == "org.freedesktop.Secret.Service") {
    if (m == "OpenSession") {
      const char* algorithm = nullptr;
      GVariant* input = nullptr;
      // The algorithm is borrowed from the parameters, but the variant comes with a reference of
      // its own, released right away because the plain algorithm has no use for its content.
      g_variant_get(params, "(&sv)", &algorithm, &input);
      g_variant_unref(input);
      if (gStandIn.stuck) {
        gStandIn.unanswered.push_back(call);  // never answered
        return;
      }
      // In a plain session secrets cross the bus unencrypted, so no key is negotiated and the
      // session output is an empty string.
      if (std::strcmp(algorithm, "plain") != 0) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                   "only plain");
        return;
      }
      const std::string session =
          "/org/freedesktop/secrets/session/s" + std::to_string(++gStandIn.next);
      registerAt(session, "org.freedesktop.Secret.Session");
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
    } else if (m == "ReadAlias") {
      // The alias name is not looked at: any alias gives the one collection. The path "/" is the
      // protocol's way of saying there is no such object.
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(o)", gStandIn.collection ? kCollectionPath : "/"));
    } else if (m == "CreateCollection") {
      // The reply is a pair of collection and prompt in which "/" marks the absent one: an
      // existing collection comes back at once, a new one only through the prompt.
      if (gStandIn.collection) {
        g_dbus_method_invocation_return_value(call, g_variant_new("(oo)", kCollectionPath, "/"));
        return;
      }
      const std::string prompt = newPrompt([] {
        // Tested again because two clients may each get a prompt before either is answered; the
        // second answer must not register the same path twice.
        if (!gStandIn.collection) makeCollection();
        gStandIn.locked = false;
        return g_variant_new_object_path(kCollectionPath);
      });
      g_dbus_method_invocation_return_value(call, g_variant_new("(oo)", "/", prompt.c_str()));
    } else if (m == "SearchItems") {
      GVariant* dict = nullptr;
      g_variant_get(params, "(@a{ss})", &dict);
      const Attributes wanted = attributesOf(dict);
      g_variant_unref(dict);
      if (gStandIn.holdSearch && gStandIn.locked) {
        gStandIn.heldSearches.emplace_back(call, wanted);
        // Only the first held search raises the question; later ones join the list. Three searches
        // during one wait count as one question and are answered together.
        if (gStandIn.heldSearches.size() == 1) askOwnQuestion();
        return;
      }
      answerSearch(call, wanted);
    } else if (m == "Unlock") {
      GVariant* list = nullptr;
      g_variant_get(params, "(@ao)", &list);
      std::vector<std::string> paths;
      GVariantIter iter;
      g_variant_iter_init(&iter, list);
      const char* p = nullptr;
      while (g_variant_iter_next(&iter, "&o", &p)) paths.emplace_back(p);
      g_variant_unref(list);
      // On an open keyring the requested paths are echoed back as unlocked, with no prompt. They
      // are not compared with the kept items.
      if (!gStandIn.locked) {
        g_dbus_method_invocation_return_value(call, g_variant_new("(@aoo)", pathList(paths), "/"));
        return;
      }
      // The paths are captured by copy because the answer runs from a timer, long after this call
      // has returned.
      const std::string prompt = newPrompt([paths] {
        gStandIn.locked = false;
        return pathList(paths);
      });
      g_dbus_method_invocation_return_value(call,
                                            g_variant_new("(@aoo)", pathList({}), prompt.c_str()));
    } else if (m == "GetSecrets") {
      GVariant* list = nullptr;
      const char* session = nullptr;
      g_variant_get(params, "(@ao&o)", &list, &session);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
      GVariantIter iter;
      g_variant_iter_init(&iter, list);
      const char* p = nullptr;
      while (g_variant_iter_next(&iter, "&o", &p)) {
        Item* item = itemAt(p);
        // Unknown paths and a locked keyring are skipped without an error, so the reply can hold
        // fewer entries than were asked for, or none.
        if (item == nullptr || gStandIn.locked) continue;
        // The secret's structure is session, parameters, value and content type. The parameters
        // are an empty byte array, as a plain session has none, and the value is passed with its
        // length, so it may contain zero bytes.
        g_variant_builder_add(&b, "{o(o@ay@ays)}", p, session,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item->secret.data(),
                                                        item->secret.size(), 1),
                              "text/plain");
      }
      g_variant_unref(list);
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
    }
    return;
  }
  if (i == "org.freedesktop.Secret.Collection" && m == "CreateItem") {
    if (gStandIn.locked) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Secret.Error.IsLocked",
                                                 "locked");
      return;
    }
    GVariant* properties = nullptr;
    GVariant* secret = nullptr;
    gboolean replace = FALSE;
    // The "@" formats return new references, which the unref calls at the end of this branch
    // release.
    g_variant_get(params, "(@a{sv}@(oayays)b)", &properties, &secret, &replace);
    Attributes attributes;
    const char* label = "";
    if (GVariant* a = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Attributes",
                                             G_VARIANT_TYPE("a{ss}"))) {
      attributes = attributesOf(a);
      g_variant_unref(a);
    }
    GVariant* l = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Label",
                                         G_VARIANT_TYPE_STRING);
    // The label points into `l`, so `l` must be kept until addItem has copied the text.
    if (l != nullptr) label = g_variant_get_string(l, nullptr);
    // Child 2 of (oayays) is the value, after the session path and the parameters. The data
    // pointer below belongs to `bytes`, which must outlive the copy into the string.
    GVariant* bytes = g_variant_get_child_value(secret, 2);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    Item& item = addItem(attributes, label, std::string(static_cast<const char*>(data), size));
    g_variant_unref(bytes);
    if (l != nullptr) g_variant_unref(l);
    g_variant_unref(secret);
    g_variant_unref(properties);
    // Written before the reply, so a test that has seen the call succeed already finds the new
    // secret in the record.
    writeRecord();
    g_dbus_method_invocation_return_value(call, g_variant_new("(oo)", item.path.c_str(), "/"));
    return;
  }
  if (i == "org.freedesktop.Secret.Item" && m == "SetSecret") {
    Item* item = itemAt(path);
    if (item == nullptr || gStandIn.locked) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Secret.Error.IsLocked",
                                                 "locked");
      return;
    }
    GVariant* secret = nullptr;
    g_variant_get(params, "(@(oayays))", &secret);
    GVariant* bytes = g_variant_get_child_value(secret, 2);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    item->secret.assign(static_cast<const char*>(data), size);
    g_variant_unref(bytes);
    g_variant_unref(secret);
    writeRecord();
    g_dbus_method_invocation_return_value(call, nullptr);
    return;
  }
  if (i == "org.freedesktop.Secret.Item" && m == "Delete") {
    for (auto it = gStandIn.items.begin(); it != gStandIn.items.end(); ++it) {
      if ((*it)->path == path) {
        // Unregistered while the item still exists to supply its id; from then on the bus answers
        // calls to this path as to an unknown object.
        g_dbus_connection_unregister_object(gStandIn.bus, (*it)->registration);
        gStandIn.items.erase(it);
        // Erasing invalidates the iterator, so the loop must stop here.
        break;
      }
    }
    writeRecord();
    // "/" tells the client that no prompt is needed and the deletion is complete.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", "/"));
    return;
  }
  if (i == "org.freedesktop.Secret.Prompt") {
    auto found = gStandIn.prompts.find(path);
    if (found == gStandIn.prompts.end()) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Secret.Error.NoSuchObject",
                                                 "no prompt");
      return;
    }
    Prompt& prompt = *found->second;
    if (m == "Prompt") {
      ++gStandIn.questions;
      writeRecord();
      // The call returns at once and the outcome follows in the Completed signal. Even with 0
      // seconds the countdown fires from the main loop, after this handler has returned.
      g_dbus_method_invocation_return_value(call, nullptr);
      // The timer gets the prompt's raw address. That holds because the map owns prompts through
      // unique_ptr and never erases them.
      prompt.timer = g_timeout_add_seconds(
          static_cast<guint>(gStandIn.promptSeconds),
          [](gpointer data) -> gboolean {
            auto* p = static_cast<Prompt*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first;
            // otherwise a later Dismiss would try to remove a source that is gone.
            p->timer = 0;
            complete(*p, gStandIn.dismiss);
            return G_SOURCE_REMOVE;
          },
          &prompt);
    } else if (m == "Dismiss") {
      ++gStandIn.dismissedByClient;
      // Stops the countdown so that the question ends as dismissed. Completed is sent before the
      // reply to Dismiss, so a client can see the signal first.
      if (prompt.timer != 0) g_source_remove(prompt.timer);
      prompt.timer = 0;
      complete(prompt, true);
      g_dbus_method_invocation_return_value(call, nullptr);
    }
    return;
  }
  // Calls not handled above, such as a session's Close, get an empty reply. The session's object
  // stays registered.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Answers property reads from the current state, so Locked changes as soon as a question is
// accepted. No change signal is sent; clients have to read again.
GVariant* getProperty(GDBusConnection*, const char*, const char* path, const char* iface,
                      const char* name, GError**, gpointer) {
  const std::string i = iface;
  const std::string n = name;
  if (i == "org.freedesktop.Secret.Service")
    return pathList(gStandIn.collection ? std::vector<std::string>{kCollectionPath}
                                        : std::vector<std::string>{});
  if (i == "org.freedesktop.Secret.Collection") {
    if (n == "Locked") return g_variant_new_boolean(gStandIn.locked);
    // Label is the only other property this interface declares.
    return g_variant_new_string("Login");
  }
  Item* item = itemAt(path);
  if (item == nullptr) return nullptr;
  if (n == "Attributes") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [k, v] : item->attributes)
      g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_builder_end(&b);
  }
  if (n == "Locked") return g_variant_new_boolean(gStandIn.locked);
  return g_variant_new_string(item->label.c_str());
}

// Reads the "k=v;k=v" text of --item. For "a=1;b=2" the first ';' is at 3, giving a=1, and the
// search resumes at 4 for b=2. A pair splits at its first '=', so "k=x=y" gives k the value "x=y";
// pieces without '=' are dropped and a repeated key keeps its last value.
Attributes parseAttributes(const std::string& text) {
  Attributes out;
  size_t start = 0;
  // The "<=" admits start equal to the length, as after a trailing ';' or for empty text. That
  // yields one empty piece, which is dropped, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    std::string pair =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyring = "none";
  // Collected first and added later, because addItem registers objects and so needs the bus
  // connection and the interface descriptions.
  std::vector<std::pair<Attributes, std::string>> seeded;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    // An option that lacks its value fails this test and ends up in the last branch, so it is
    // reported as an unknown argument with exit code 2.
    if (arg == "--keyring" && a + 1 < argc) {
      keyring = argv[++a];
    } else if (arg == "--prompt-seconds" && a + 1 < argc) {
      gStandIn.promptSeconds = std::atoi(argv[++a]);
    } else if (arg == "--dismiss") {
      gStandIn.dismiss = true;
    } else if (arg == "--stuck") {
      gStandIn.stuck = true;
    } else if (arg == "--extra-attributes") {
      gStandIn.extraAttributes = true;
    } else if (arg == "--hold-search") {
      gStandIn.holdSearch = true;
    } else if (arg == "--record" && a + 1 < argc) {
      gStandIn.record = argv[++a];
    } else if (arg == "--item" && a + 2 < argc) {
      Attributes attributes = parseAttributes(argv[a + 1]);
      seeded.emplace_back(std::move(attributes), argv[a + 2]);
      a += 2;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  GError* error = nullptr;
  gStandIn.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  gStandIn.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (gStandIn.bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  // The shared bus connection would by default end the process when it closes. With that off, a
  // vanished bus reaches the name-lost handler below, which prints a message and exits with 1.
  g_dbus_connection_set_exit_on_close(gStandIn.bus, FALSE);
  registerAt("/org/freedesktop/secrets", "org.freedesktop.Secret.Service");
  // Seeded items need a collection to live in, so --item with --keyring none still starts with
  // one, and it is open because only "locked" sets the flag.
  if (keyring != "none" || !seeded.empty()) makeCollection();
  gStandIn.locked = keyring == "locked";
  // Items with equal attributes collapse into one here as well, and the last secret given wins.
  for (const auto& [attributes, secret] : seeded) addItem(attributes, "seeded", secret);
  // The record exists before "ready" is printed, so a test can read it from then on, with 0
  // questions.
  writeRecord();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The handler runs from the main loop and not in signal context, so it may call GLib freely.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  // The name is claimed last, when the service, the collection and the seeded items are already
  // registered, so a client that waits for the name finds them all.
  g_bus_own_name_on_connection(
      gStandIn.bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        // Standard output is usually a pipe under a test and then fully buffered; without the
        // flush the waiting test would not see the line.
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) {
        // Also reached when the name cannot be had at the start because another service owns it,
        // so the process fails at once and "ready" is not printed.
        std::fprintf(stderr, "name lost\n");
        std::exit(1);
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
