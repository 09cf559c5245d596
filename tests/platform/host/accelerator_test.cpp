/*
 * accelerator_label reads accelerator text without regard to case or spaces around the plus signs,
 * maps CmdOrCtrl, Control and Super onto Ctrl and Win, writes the modifiers in a fixed order
 * (Ctrl, Alt, Shift) ahead of a short key name such as PgDn or Esc, and gives none for empty text,
 * unknown modifiers, a missing key or an unknown key.
 */
#include "platform/host/accelerator.hpp"

#include <gtest/gtest.h>

namespace bm::host {
namespace {

TEST(AcceleratorLabel, ModifiersInOrderThenTheKey) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"CmdOrCtrl+Shift+k", "Ctrl+Shift+K"},
      {"shift+alt+CONTROL+Q", "Ctrl+Alt+Shift+Q"},  // order of the label, not of the text
      {"Super+Enter", "Win+Enter"},
      {"CommandOrControl + PageDown", "Ctrl+PgDn"},
      {"Ctrl++", "Ctrl++"},
      {"Alt+Plus", "Alt++"},
      {"F12", "F12"},
      {"ctrl+f5", "Ctrl+F5"},
      {"AltGr+Escape", "AltGr+Esc"},
  };
  for (const auto& c : cases) EXPECT_EQ(accelerator_label(c.text), std::optional<std::string>(c.want)) << c.text;
}

TEST(AcceleratorLabel, NotUnderstoodGivesNone) {
  for (const char* text : {"", "Hyper+K", "Ctrl+Shift", "Ctrl+Banana", "Ctrl+Fx"})
    EXPECT_EQ(accelerator_label(text), std::nullopt) << text;
}

}  // namespace
}  // namespace bm::host
