// Runs the web-platform-tests URL data: every parser case of urltestdata.json
// and every domain-to-ASCII case of toascii.json.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.hpp"
#include "tests/support/conformance_data.hpp"

namespace {

using bm::url::Url;
using nlohmann::json;

// The data of `name`, or a failure naming the file and an empty array.
json load(const char* name) {
  // On a load failure the test is marked failed and an empty array is returned, so the loop that
  // follows runs zero times.
  auto data = bm::testing::load_conformance(name);
  if (!data) {
    ADD_FAILURE() << data.message();
    return json::array();
  }
  return std::move(*data);
}

// Cases left out, each with the reason. Keyed by input.
const std::map<std::string, std::string>& toascii_skips() {
  // UTS #46 16.0 turned these from disallowed into mapped or ignored; the
  // tables of libidn2 2.3.3 (and the 15.1 gap table) predate that.
  static const std::map<std::string, std::string> skips = {
      {"look\xE1\xA0\x8Eout.net", "U+180E is ignored from UTS #46 16.0 on"},
      {"look\xE2\x81\xABout.net", "U+206B is ignored from UTS #46 16.0 on"},
      {"\xD3\x80.com", "U+04C0 maps to U+04CF from UTS #46 16.0 on"},
      {"\xF0\xAF\xA1\xA8.com", "U+2F868 maps to U+36FC from UTS #46 16.0 on"},
      {"\xE2\x86\x83.com", "U+2183 maps to U+2184 from UTS #46 16.0 on"},
  };
  return skips;
}

// Empty, so every urltestdata case is run.
const std::map<std::string, std::string>& urltestdata_skips() {
  static const std::map<std::string, std::string> skips = {};
  return skips;
}

TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  int passed = 0, skipped = 0;
  for (const auto& c : data) {
    // Entries that are not objects, such as plain strings, are passed over and counted neither as
    // passed nor as skipped.
    if (!c.is_object()) continue;
    const std::string input = c.at("input");
    if (urltestdata_skips().count(input)) {
      ++skipped;
      continue;
    }
    // A base is used only when present and a string; a null base means the input is parsed alone.
    const bool has_base = c.contains("base") && c.at("base").is_string();
    const std::string base = has_base ? c.at("base").get<std::string>() : std::string();
    auto url = has_base ? Url::parse(input, std::string_view(base)) : Url::parse(input);
    SCOPED_TRACE("input: " + input + (has_base ? " base: " + base : ""));
    bool ok = true;
    // A missing "failure" is read as false, so the case must parse.
    if (c.value("failure", false)) {
      if (url) {
        ADD_FAILURE() << "parsed as " << url->href() << " but must fail";
        ok = false;
      }
    } else if (!url) {
      ADD_FAILURE() << "failed: " << url.message();
      ok = false;
    } else {
      // Only the fields the case lists are compared; a case without "origin", for example, skips
      // that check.
      auto check = [&](const char* key, const std::string& actual) {
        if (!c.contains(key)) return;
        const std::string expected = c.at(key);
        if (actual != expected) {
          ADD_FAILURE() << key << ": got \"" << actual << "\", want \"" << expected << "\"";
          ok = false;
        }
      };
      check("href", url->href());
      check("origin", url->origin());
      check("protocol", url->protocol());
      check("username", url->username());
      check("password", url->password());
      check("host", url->host());
      check("hostname", url->hostname());
      check("port", url->port());
      check("pathname", url->pathname());
      check("search", url->search());
      check("hash", url->hash());
    }
    // A case counts as passed only when no listed field differed; failures have already been
    // reported.
    passed += ok;
  }
  // The counts go to stdout for information and do not affect the result.
  std::printf("urltestdata.json: %d passed, %d skipped\n", passed, skipped);
}

TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  int passed = 0, skipped = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input");
    if (toascii_skips().count(input)) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE("input: " + input);
    // The domain becomes the host of an https URL with path "/x". Checking that the path is still
    // "/x" catches input whose characters ended the host early.
    auto url = Url::parse("https://" + input + "/x");
    bool ok = true;
    // A null output means the host must be refused, so any successful parse is a failure.
    if (c.at("output").is_null()) {
      if (url) {
        ADD_FAILURE() << "host " << url->host() << " but must fail";
        ok = false;
      }
    } else if (!url) {
      ADD_FAILURE() << "failed: " << url.message();
      ok = false;
    } else {
      const std::string expected = c.at("output");
      if (url->host() != expected || url->pathname() != "/x") {
        ADD_FAILURE() << "host \"" << url->host() << "\", want \"" << expected << "\"";
        ok = false;
      }
    }
    passed += ok;
  }
  std::printf("toascii.json: %d passed, %d skipped\n", passed, skipped);
}

}  // namespace
