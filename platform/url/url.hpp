// WHATWG URL Standard parser and serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::url {

namespace detail {
class Parser;
}

// A parsed URL record. Getters return the URL API's forms ("https:", "?q",
// "#h", "" when empty). Setters follow the URL API's setters: they run the
// basic URL parser with the matching state override and return false, leaving
// the URL unchanged, where the parser returns failure. A value the API setter
// ignores without failure (a username on a URL that cannot have one, a
// protocol change between special and non-special, a host on an opaque-path
// URL) leaves the URL unchanged and returns true.
class Url {
 public:
  // Parses `input` against an optional base. The error names the failure.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const;
  std::string_view scheme() const;  // without the ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // IPv6 in brackets
  std::string port() const;      // "" when none (default ports are dropped)
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string query() const;  // search without "?"
  bool has_host() const;
  bool is_special() const;
  bool has_opaque_path() const;

  bool set_href(std::string_view value);
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class detail::Parser;

  void serialize();  // refreshes href_ after the record changed
  std::string path_string() const;
  bool cannot_have_credentials_or_port() const;
  bool set_userinfo(std::string& field, std::string_view value);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized; IPv6 in brackets
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // an opaque path is the one element
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace bm::url
