// Semantic versions (semver.org 2.0.0).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // metadata, ignored in ordering
  // Strict grammar: exactly three numeric parts without leading zeros, no
  // "v" prefix, no surrounding blanks. The error names the fault.
  static Result<Version> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence comparison (build ignored). Two versions that differ only in
// build metadata are equivalent, so the ordering is weak.
std::weak_ordering compare_precedence(const Version& a, const Version& b);

inline std::weak_ordering operator<=>(const Version& a, const Version& b) { return compare_precedence(a, b); }
inline bool operator==(const Version& a, const Version& b) { return compare_precedence(a, b) == 0; }

// Every field equal, build metadata included.
inline bool identical(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace bm::semver
