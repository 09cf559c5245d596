// The hand-over message and its text form; the same on every system.
#include <cstring>

#include "platform/instance/instance.hpp"

namespace bm::instance {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `s[i]`, or 0 with `bad` set to the
// length of its maximal invalid subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad;
    const std::size_t n = sequence_length(text, i, bad);
    if (n == 0) {
      // `bad` counts the lead and the continuation bytes that still fitted;
      // the byte that broke the sequence starts the next one.
      out += kReplacement;
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string encode_handoff(std::string_view working_directory, const std::vector<std::string>& arguments) {
  std::string text(working_directory);
  text += '|';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += '|';
    text += arguments[i];
  }
  text += '\0';
  return text;
}

Handoff decode_handoff(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  const std::string text = to_valid_utf8(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
  Handoff out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.working_directory = std::move(piece);
      first = false;
    } else {
      out.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace bm::instance
