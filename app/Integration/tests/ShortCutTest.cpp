// The casting hot key's stored preference, menu key equivalent and key-name
// helpers, with a registry that records what it is asked to register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/Integration/KeyCodeUtil.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/Integration/UserDefaults.h"

namespace vx {
namespace {

// Checks the hot key code without a window system: key-name tables, the stored combination, the
// menu key equivalent and the defaults file beneath them. The manager under test writes
// combinations to a defaults file in a temporary directory and passes hot keys to a registry that
// merely keeps them in a vector. Tests then read both ends, the JSON value and the vector, and
// call a recorded action by hand to stand in for a key press.
class RecordingRegistry : public HotKeyRegistry {
 public:
  bool registerHotKey(const HotKey& hotKey) override {
    // Appends without looking for the name, so a repeated registration shows up as a second entry
    // unless the manager unregisters the old one first.
    registered.push_back(hotKey);
    return answer;
  }
  void unregisterHotKey(const std::string& name) override {
    std::erase_if(registered, [&](const HotKey& h) { return h.name == name; });
  }
  std::vector<HotKey> registered;
  bool answer = true;
};

class ShortCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vx-shortcut.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    defaults_ = std::make_unique<UserDefaults>(dir_ + "/defaults.json");
    manager_ = std::make_unique<QVShortCutManager>(*defaults_, registry_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::unique_ptr<UserDefaults> defaults_;
  RecordingRegistry registry_;
  // Declared last so that it is destroyed first, before the registry and defaults it was given.
  std::unique_ptr<QVShortCutManager> manager_;
};

TEST(KeyCodeUtilTest, FunctionKeyCharacters) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {"F1", "\xEF\x9C\x84"},
      {"F5", "\xEF\x9C\x88"},
      {"F6", "\xEF\x9C\x89"},
      {"F10", "\xEF\x9C\x8D"},
      {"F12", "\xEF\x9C\x8F"},
      {"F13", "F13"},
      {"F19", "F19"},
      {"F0", "F0"},
      {"F1x", "F1x"},
      {"f1", "f1"},
      {"K", "K"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Names outside F1 to F12 come back unchanged, and no name gives an empty string. Within the
    // range the last byte rises by one per key: F1 ends in 0x84, so F10 ends in 0x84 + 9 = 0x8D.
    EXPECT_EQ(KeyCodeUtil::unicodeForFunctionKey(c.in), c.out) << c.in.value_or("(none)");
  }
}

TEST(KeyCodeUtilTest, TranslationsAgree) {
  EXPECT_EQ(KeyCodeUtil::keyNameForKeyCode(97), "F6");
  EXPECT_EQ(KeyCodeUtil::keyNameForKeyCode(0x28), "K");
  EXPECT_EQ(KeyCodeUtil::keyNameForKeyCode(0x31), "Space");
  EXPECT_EQ(KeyCodeUtil::keyNameForKeyCode(999), "");
  // Every code that maps to a Qt key maps back to itself.
  for (int32_t code = 0; code < 128; ++code) {
    int qt = KeyCodeUtil::qtKeyForKeyCode(code);
    if (qt != 0) {
      // Also catches two codes sharing one Qt key, since the reverse lookup can return just one of
      // them.
      EXPECT_EQ(KeyCodeUtil::keyCodeForQtKey(qt), code) << code;
    }
  }
  int32_t flags = kModifierShift | kModifierCommand | kModifierOption | kModifierControl;
  EXPECT_EQ(KeyCodeUtil::flagsForQtModifiers(KeyCodeUtil::qtModifiersForFlags(flags)), flags);
}

TEST_F(ShortCutTest, DefaultIsF6WithCommandUntilOneIsRecorded) {
  // The defaults file does not exist yet, so this is the fallback; 97 is the code named F6 above.
  EXPECT_EQ(manager_->storedOrDefaultCombo(), (KeyCombo{97, 0x100000}));
  int fired = 0;
  EXPECT_TRUE(manager_->registerDefaultDemoHotKeystroke([&] { ++fired; }));
  ASSERT_EQ(registry_.registered.size(), 1u);
  EXPECT_EQ(registry_.registered[0].name, "Castrel");
  EXPECT_EQ(registry_.registered[0].keyCode, 97);
  EXPECT_EQ(registry_.registered[0].modifiers, 0x100000);
  registry_.registered[0].action();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(defaults_->objectForKey(kCastrelShortCutsKey)) << "the default is not stored";

  // Recording Shift-Command-K stores it; registering again keeps one hot key.
  EXPECT_TRUE(manager_->registerDemoHotKeystroke([] {}, 0x28, 0x120000));
  EXPECT_TRUE(manager_->registerDemoHotKeystroke([] {}, 0x28, 0x120000));
  ASSERT_EQ(registry_.registered.size(), 1u);
  auto stored = defaults_->objectForKey(kCastrelShortCutsKey);
  ASSERT_TRUE(stored);
  // Compares the whole object, so an extra or renamed field fails too.
  EXPECT_EQ(*stored, (nlohmann::json{{"keyCode", 0x28}, {"modifiers", 0x120000}}));
  // A fresh manager (the next start) registers the stored one.
  RecordingRegistry next;
  // Shares only the defaults with the first manager, so the combination can have come from nowhere
  // else.
  QVShortCutManager restarted(*defaults_, next);
  EXPECT_TRUE(restarted.registerDefaultDemoHotKeystroke([] {}));
  ASSERT_EQ(next.registered.size(), 1u);
  EXPECT_EQ(next.registered[0].keyCode, 0x28);
  EXPECT_EQ(next.registered[0].modifiers, 0x120000);
}

TEST_F(ShortCutTest, MenuKeyEquivalents) {
  KeyEquivalent def = manager_->keyEquivalentForCastrelMenuItem();
  EXPECT_EQ(def.key, "\xEF\x9C\x89");  // the F6 character
  EXPECT_EQ(def.modifierMask, 0x100000);

  struct Case {
    int32_t code, flags;
    std::string key;
    int32_t mask;
  };
  const Case cases[] = {
      {0x28, 0x120000, "K", 0x120000},             // Shift-Command-K: upper case
      {0x28, 0x100000, "k", 0x100000},             // Command-K: lower case
      {0x60, 0x900000, "\xEF\x9C\x88", 0x100000},  // F5: function flag dropped
      {0x69, 0x100000, "F13", 0x100000},           // F13 keeps its name
  };
  for (const auto& c : cases) {
    // Each round overwrites the stored combination, which the menu lookup then reads back.
    ASSERT_TRUE(manager_->registerDemoHotKeystroke([] {}, c.code, c.flags));
    KeyEquivalent eq = manager_->keyEquivalentForCastrelMenuItem();
    EXPECT_EQ(eq.key, c.key) << c.code;
    EXPECT_EQ(eq.modifierMask, c.mask) << c.code;
  }
}

TEST(UserDefaultsTest, RoundTripAndDamagedFile) {
  char tmpl[] = "/tmp/vx-defaults.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The sub directory does not exist, so the first write has to create it.
  std::string path = std::string(tmpl) + "/sub/defaults.json";
  UserDefaults a(path);
  EXPECT_FALSE(a.boolForKey("k"));
  ASSERT_TRUE(a.setObject("k", true));
  ASSERT_TRUE(a.setObject("s", "text"));
  UserDefaults b(path);  // another instance sees the file
  EXPECT_EQ(b.boolForKey("k"), true);
  EXPECT_EQ(b.stringForKey("s"), "text");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(b.removeObjectForKey("k"));
  // The removal went through b, so a must notice changes to the file rather than answer from what
  // it wrote earlier.
  EXPECT_FALSE(a.boolForKey("k"));
  { std::ofstream(path) << "{not json"; }
  // Unparsable content reads as no value, and the next write must still succeed and replace it.
  EXPECT_FALSE(a.stringForKey("s"));
  ASSERT_TRUE(a.setObject("s", "again"));
  EXPECT_EQ(b.stringForKey("s"), "again");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace vx
