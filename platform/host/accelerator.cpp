/*
 * Turns accelerator text into the label a menu shows. The text is split on "+" with spaces
 * dropped; every part but the last must name a modifier, and the last part must be a known key
 * name, a single character or an F-number. Modifiers are gathered as bits, so repeats and
 * alternative spellings collapse, and they are written back in one fixed order before the key.
 */
#include "platform/host/accelerator.hpp"

#include <cctype>
#include <map>
#include <vector>

namespace bm::host {

namespace {

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

std::optional<std::string> accelerator_label(std::string_view accelerator) {
  // Bits in the order the labels are written.
  enum : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kWin = 8, kAltGr = 16 };
  static const std::map<std::string, unsigned, std::less<>> kModifiers = {
      {"cmdorctrl", kCtrl}, {"commandorcontrol", kCtrl},
      {"ctrl", kCtrl},      {"control", kCtrl},
      {"cmd", kWin},        {"command", kWin},
      {"super", kWin},      {"meta", kWin},
      {"shift", kShift},    {"alt", kAlt},
      {"option", kAlt},     {"altgr", kAltGr}};
  static const std::map<std::string, std::string, std::less<>> kKeys = {
      {"enter", "Enter"}, {"return", "Enter"},        {"space", "Space"}, {"esc", "Esc"},   {"escape", "Esc"},
      {"tab", "Tab"},     {"backspace", "Backspace"}, {"delete", "Del"},  {"plus", "+"},    {"up", "Up"},
      {"down", "Down"},   {"left", "Left"},           {"right", "Right"}, {"home", "Home"}, {"end", "End"},
      {"pageup", "PgUp"}, {"pagedown", "PgDn"},       {"insert", "Ins"}};
  static constexpr std::pair<unsigned, const char*> kLabels[] = {
      {kCtrl, "Ctrl+"}, {kAlt, "Alt+"}, {kAltGr, "AltGr+"}, {kShift, "Shift+"}, {kWin, "Win+"}};

  std::vector<std::string> parts;
  std::string part;
  for (char c : accelerator) {
    // A "+" that arrives with no pending part is kept as a character. For example, "Ctrl++" splits
    // into "Ctrl" and "+", and its label is "Ctrl++".
    if (c == '+' && !part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    } else if (c != ' ') {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  if (parts.empty()) return std::nullopt;

  unsigned modifiers = 0;
  // Modifier bits are OR'd together, so "Ctrl+Control+a" still yields a single "Ctrl+".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = kModifiers.find(lower(parts[i]));
    if (m == kModifiers.end()) return std::nullopt;
    modifiers |= m->second;
  }
  std::string key = parts.back();
  const std::string key_lower = lower(key);
  if (kModifiers.count(key_lower)) return std::nullopt;  // a modifier alone is no accelerator
  if (auto k = kKeys.find(key_lower); k != kKeys.end()) {
    key = k->second;
  } else if (key.size() == 1) {
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  } else if (key_lower.size() >= 2 && key_lower[0] == 'f' &&
             key_lower.find_first_not_of("0123456789", 1) == std::string::npos) {
    key = "F" + key_lower.substr(1);
  } else {
    return std::nullopt;
  }
  std::string out;
  // Labels follow kLabels, not the input order, so "Shift+Alt+x" becomes "Alt+Shift+X".
  for (auto [bit, label] : kLabels)
    if (modifiers & bit) out += label;
  return out + key;
}

}  // namespace bm::host
