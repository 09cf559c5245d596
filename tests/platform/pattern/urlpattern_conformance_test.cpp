// Runs the shared URL Pattern conformance data against our matcher, case by
// case, the way the conformance suite's own harness does.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/pattern/urlpattern.hpp"
#include "tests/support/conformance_data.hpp"

namespace {

using bm::urlpattern::ComponentResult;
using bm::urlpattern::Init;
using bm::urlpattern::Input;
using bm::urlpattern::MatchResult;
using bm::urlpattern::Options;
using bm::urlpattern::UrlPattern;
using nlohmann::json;

// Component names in the order that to_init, getter, component and implied_component all index by.
// The eight must stay aligned across all four.
const char* const kComponentNames[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// Cases that cannot apply to a matcher without a JavaScript engine, keyed by
// the case's "pattern" and "inputs" as compact JSON.
const std::map<std::string, std::string>& skipped() {
  // Keys are case_key of a case. A case whose key is here is skipped with the reason shown, and
  // EveryEntryNamesACase checks that each key still exists.
  static const std::map<std::string, std::string> m = {
      {R"k([{"pathname":"*{}**?"}] [{"pathname":"foobar"}])k",
       "ECMAScript leaves an optional group unset when its only iteration would match the empty string; "
       "PCRE2 records the empty match"},
      {R"k([{"pathname":"/([[a-z]--a])"}] [{"pathname":"/z"}])k",
       "class set subtraction of the \"v\" flag; PCRE2 10.42 has no class set operations"},
      {R"k([{"pathname":"/([\\d&&[0-1]])"}] [{"pathname":"/0"}])k",
       "class set intersection of the \"v\" flag; PCRE2 10.42 has no class set operations"},
  };
  return m;
}

// The standard's API takes USVStrings, so a lone surrogate escape in the data
// reaches the matcher as U+FFFD (and the JSON reader refuses lone ones).
std::string replace_lone_surrogates(std::string text) {
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    // The length check comes first so the four reads stay inside the text.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
    return a == 'D' && b >= lo && b <= hi;
  };
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    // An escaped backslash is skipped whole, so the "u" after "\\" is never read as the start of
    // an escape.
    if (text[i] == '\\' && text[i + 1] == '\\') {
      ++i;
      continue;
    }
    if (surrogate_at(i, '8', 'B')) {
      // A high escape followed by a low one is a valid pair and stays. i += 11 plus the loop's ++i
      // steps over both, 12 characters.
      if (surrogate_at(i + 6, 'C', 'F')) {
        i += 11;
        continue;
      }
      // The replacement has the same 6 characters, so later indices stay valid.
      text.replace(i, 6, "\\uFFFD");
    } else if (surrogate_at(i, 'C', 'F')) {
      text.replace(i, 6, "\\uFFFD");
    }
  }
  return text;
}

constexpr const char* kDataFile = "urlpatterntestdata.json";

// The cases are listed before any test runs, so a missing or broken file
// yields no cases here and fails UrlPatternConformanceData.Loads instead.
const bm::Result<json>& loaded() {
  // Read and parsed once. case_indices runs it at registration, and every test reads the same
  // result.
  static const bm::Result<json> data = []() -> bm::Result<json> {
    auto text = bm::testing::read_conformance_text(kDataFile);
    if (!text) return text.error();
    return bm::testing::parse_conformance(kDataFile, replace_lone_surrogates(std::move(*text)));
  }();
  return data;
}

const json& cases() {
  static const json none = json::array();
  // Without data this is an empty array, so no cases are registered.
  return loaded() ? *loaded() : none;
}

TEST(UrlPatternConformanceData, Loads) {
  ASSERT_TRUE(loaded().ok()) << loaded().message();
  EXPECT_FALSE(cases().empty());
}

std::string case_key(const json& c) {
  // "-" stands for a case with no inputs.
  return c["pattern"].dump() + " " + (c.contains("inputs") ? c["inputs"].dump() : std::string("-"));
}

Init to_init(const json& j) {
  Init init;
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                          &init.port,     &init.pathname, &init.search,   &init.hash};
  // Only names present in the dictionary are set; the rest stay unset.
  for (std::size_t i = 0; i < 8; ++i)
    if (j.contains(kComponentNames[i])) *fields[i] = j[kComponentNames[i]].get<std::string>();
  if (j.contains("baseURL")) init.base_url = j["baseURL"].get<std::string>();
  return init;
}

const std::string& getter(const UrlPattern& p, std::size_t i) {
  switch (i) {
    case 0: return p.protocol();
    case 1: return p.username();
    case 2: return p.password();
    case 3: return p.hostname();
    case 4: return p.port();
    case 5: return p.pathname();
    case 6: return p.search();
    // Index 7, and any index past it, gives hash.
    default: return p.hash();
  }
}

const ComponentResult& component(const MatchResult& r, std::size_t i) {
  const ComponentResult* all[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                  &r.port,     &r.pathname, &r.search,   &r.hash};
  return *all[i];
}

// Builds the pattern from the constructor arguments; an error result means
// the constructor throws.
bm::Result<UrlPattern> construct(const json& args) {
  // No arguments: an empty Init with default options.
  if (args.empty()) return UrlPattern::create(Init{}, Options{});
  Options options;
  const json& last = args.back();
  // A trailing object after the first argument is the options dictionary. Only ignoreCase is read,
  // and it defaults to false.
  if (args.size() > 1 && last.is_object()) options.ignore_case = last.value("ignoreCase", false);
  if (args[0].is_object()) {
    if (args.size() > 1 && args[1].is_string()) return bm::fail("a base URL beside an init dictionary");
    return UrlPattern::create(to_init(args[0]), options);
  }
  const std::string input = args[0].get<std::string>();
  // A string pattern alone, or followed by options, has no base URL.
  if (args.size() == 1 || args[1].is_object()) {
    if (args.size() == 3) return bm::fail("options before the base URL");  // the options dict is not a URL
    return UrlPattern::create(input, nullptr, options);
  }
  // Otherwise the second argument is the base URL string; a third argument, the options, was read
  // above.
  const std::string base = args[1].get<std::string>();
  return UrlPattern::create(input, &base, options);
}

// What the harness expects a getter to give when the case names no value.
std::string implied_component(const json& c, std::size_t i) {
  const std::string name = kComponentNames[i];
  const json& args = c["pattern"];
  // A component listed as exactly empty is "" whatever else the case gives.
  if (c.contains("exactly_empty_components")) {
    for (const auto& e : c["exactly_empty_components"])
      if (e == name) return "";
  }
  // A non-empty value given in the init dictionary is expected back unchanged; an empty one falls
  // through.
  if (!args.empty() && args[0].is_object() && args[0].contains(name) && args[0][name] != "")
    return args[0][name].get<std::string>();
  // If any component listed for this one is given in the dictionary, this one defaults to "*"
  // rather than coming from the base URL. With {"pathname": "/a"}, search and hash are expected as
  // "*".
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
  if (!args.empty() && args[0].is_object()) {
    for (const auto& e : earlier.at(name))
      if (args[0].contains(e)) return "*";
  }
  std::optional<std::string> base;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) base = args[0]["baseURL"];
  else if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
  // Otherwise the value comes from the base URL, except username and password, which fall through
  // to "*".
  if (base && name != "username" && name != "password") {
    auto u = bm::url::Url::parse(*base);
    // An unparseable base gives a fixed placeholder as the expectation.
    if (!u) return "<bad base>";
    if (name == "protocol") return std::string(u->scheme());
    if (name == "hostname") return u->hostname();
    if (name == "port") return u->port();
    if (name == "pathname") return u->pathname();
    if (name == "search") return u->query();
    std::string h = u->hash();
    // A non-empty hash loses its first character; an empty one stays empty.
    return h.empty() ? h : h.substr(1);
  }
  // With no dictionary value, earlier component or base URL, the expectation is the wildcard.
  return "*";
}

class UrlPatternConformance : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternConformance, Case) {
  const json& c = cases()[GetParam()];
  const std::string key = case_key(c);
  SCOPED_TRACE(key);
  // Skipping comes before construction, so a skipped case never reaches the matcher.
  if (auto it = skipped().find(key); it != skipped().end()) GTEST_SKIP() << it->second;

  auto pattern = construct(c["pattern"]);
  // An expected_obj of "error" means construction must fail, and nothing else about the case is
  // checked.
  if (c.contains("expected_obj") && c["expected_obj"] == "error") {
    EXPECT_FALSE(pattern.ok()) << "construction should fail";
    return;
  }
  ASSERT_TRUE(pattern.ok()) << pattern.message();
  const UrlPattern& p = *pattern;

  const json expected_obj = c.value("expected_obj", json::object());
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string name = kComponentNames[i];
    // The data's own value wins; otherwise implied_component derives it.
    const std::string expected =
        expected_obj.contains(name) ? expected_obj[name].get<std::string>() : implied_component(c, i);
    EXPECT_EQ(getter(p, i), expected) << "component " << name;
  }

  json inputs = c.value("inputs", json::array());
  if (inputs.empty()) inputs.push_back(json::object());  // exec() with no argument takes {}
  const json& expected_match = c["expected_match"];
  std::optional<std::string> base;
  // A second input, when present, is the base URL string.
  if (inputs.size() > 1) base = inputs[1].get<std::string>();
  const std::string* base_ptr = base ? &*base : nullptr;

  bool tested = false;
  std::optional<MatchResult> result;
  // Dictionary inputs go through calls that can fail, so an expected "error" is checked here.
  // String inputs get plain answers, hence the assert that such a case never expects an error.
  if (inputs[0].is_object()) {
    const Init init = to_init(inputs[0]);
    auto t = p.test(init, base_ptr);
    auto e = p.exec(init, base_ptr);
    if (expected_match == "error") {
      EXPECT_FALSE(t.ok());
      EXPECT_FALSE(e.ok());
      return;
    }
    ASSERT_TRUE(t.ok()) << t.message();
    ASSERT_TRUE(e.ok()) << e.message();
    tested = *t;
    result = std::move(*e);
  } else {
    ASSERT_NE(expected_match, "error");
    const std::string input = inputs[0].get<std::string>();
    tested = p.test(input, base_ptr);
    result = p.exec(input, base_ptr);
  }
  // test() must report a match exactly when the data gives a match object; null means no match.
  EXPECT_EQ(tested, !expected_match.is_null()) << "test() result";
  if (expected_match.is_null()) {
    EXPECT_FALSE(result.has_value());
    return;
  }
  ASSERT_TRUE(result.has_value()) << "exec() found no match";

  // Without its own inputs, the expected result echoes the inputs given, including the {} added
  // for an empty list.
  const json expected_inputs = expected_match.value("inputs", inputs);
  ASSERT_EQ(result->inputs.size(), expected_inputs.size());
  for (std::size_t k = 0; k < expected_inputs.size(); ++k) {
    const Input& got = result->inputs[k];
    if (expected_inputs[k].is_string()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), expected_inputs[k].get<std::string>());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Init>(got));
    const Init want = to_init(expected_inputs[k]);
    const Init& have = std::get<Init>(got);
    // Only these five dictionary fields are compared; username, password, port and base URL are
    // not.
    EXPECT_EQ(have.protocol, want.protocol);
    EXPECT_EQ(have.hostname, want.hostname);
    EXPECT_EQ(have.pathname, want.pathname);
    EXPECT_EQ(have.search, want.search);
    EXPECT_EQ(have.hash, want.hash);
  }

  const std::set<std::string> exactly_empty = c.value("exactly_empty_components", std::set<std::string>{});
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string name = kComponentNames[i];
    std::string want_input;
    std::map<std::string, std::optional<std::string>> want_groups;
    // A named component gives its input and groups; a null group becomes an unset value.
    if (expected_match.contains(name)) {
      want_input = expected_match[name]["input"];
      for (const auto& [g, v] : expected_match[name]["groups"].items())
        want_groups[g] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    } else if (!exactly_empty.contains(name)) {
      want_groups["0"] = "";
    }
    const ComponentResult& got = component(*result, i);
    EXPECT_EQ(got.input, want_input) << "exec() input of " << name;
    // Copied into an ordered map so the groups compare regardless of their order in the result.
    std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(), got.groups.end());
    EXPECT_EQ(got_groups, want_groups) << "exec() groups of " << name;
  }
}

std::string case_name(const testing::TestParamInfo<std::size_t>& info) { return "case_" + std::to_string(info.param); }

std::vector<std::size_t> case_indices() {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < cases().size(); ++i)
    if (cases()[i].is_object()) out.push_back(i);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Data, UrlPatternConformance, testing::ValuesIn(case_indices()), case_name);
// No cases when the data is missing: UrlPatternConformanceData.Loads says why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlPatternConformance);

// Every skip entry must still name a case in the data, so a stale entry
// cannot hide anything.
TEST(UrlPatternConformanceSkips, EveryEntryNamesACase) {
  std::set<std::string> keys;
  for (const auto& c : cases())
    if (c.is_object()) keys.insert(case_key(c));
  // A key that names no case fails here, and the key is printed.
  for (const auto& [key, why] : skipped()) EXPECT_TRUE(keys.contains(key)) << key;
}

}  // namespace
