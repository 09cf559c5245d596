/*
 * Compares, finds, replaces and checks header names and values, maps status codes to reason
 * phrases and reads Content-Length. Name matching everywhere goes through same_name, an ASCII case
 * fold. get_all builds a BodySink whose two callbacks share one refusal text and append into the
 * returned body. get calls those callbacks synchronously, which is why capturing locals by
 * reference holds.
 */
#include "platform/http/http.hpp"

#include <algorithm>

namespace bm::http {
namespace {
// ASCII only: bytes 128 to 255 stay as they are, so non-ASCII names must match byte for byte.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 5 maps 'A' to 'Z' onto 'a' to 'z' and leaves lower-case letters unchanged; no
  // other byte lands in that range, so this accepts exactly the 52 letters.
  if ((c | 32) >= 'a' && (c | 32) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

// The size test comes first, so std::equal never reads past the end of b.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

// Returns the first match in sending order. The pointer refers into the vector and goes stale once
// the vector changes.
const Header* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return &h;
  return nullptr;
}

// The first match keeps its place and its original spelling; later matches are removed. [Accept:
// a, X: 1, accept: b] with set_header("ACCEPT", "c") becomes [Accept: c, X: 1]. first stays valid
// because remove_if only moves elements after it.
void set_header(Headers& headers, std::string name, std::string value) {
  auto first = std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
  if (first == headers.end()) {
    headers.push_back({std::move(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  headers.erase(
      std::remove_if(first + 1, headers.end(), [&](const Header& h) { return same_name(h.name, first->name); }),
      headers.end());
}

bool valid_header_name(std::string_view name) {
  // An empty name is refused.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// An empty value passes. Bytes 0 to 31 other than tab, and 127, are refused; bytes 128 to 255
// pass.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  });
}

// A code without a standard phrase, such as 306 or 299, gives none.
std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
  // Only the first Content-Length counts.
  const auto* h = find_header(headers, "content-length");
  if (!h) return std::nullopt;
  std::string_view v = h->value;
  if (v.starts_with('+')) v.remove_prefix(1);
  // UINT64_MAX has 20 digits, so a longer text cannot fit, even with leading zeros. A sign other
  // than the one leading "+", or any whitespace, fails at the digit test.
  if (v.empty() || v.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    // n * 10 + d ≤ UINT64_MAX holds exactly when n ≤ (UINT64_MAX − d) / 10. "18446744073709551616"
    // is refused at its last digit.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The head callback refuses a declared length above max_body before any of the body is read.
Result<Response> get_all(const ClientOptions& options, const std::string& url, const Headers& headers,
                         std::uint64_t max_body) {
  Response out;
  BodySink sink;
  const std::string too_large = "error decoding response body: larger than " + std::to_string(max_body) + " bytes";
  sink.on_head = [&](const ResponseHead& head) {
    auto declared = content_length(head.headers);
    if (declared && *declared > max_body) {
      sink.refusal = too_large;
      return false;
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // Comparing against the room left avoids overflowing a sum. body.size() never passes max_body,
    // so the subtraction cannot wrap. With max_body 10, 8 bytes held and a 3-byte chunk, 3 > 2
    // refuses it.
    if (chunk.size() > max_body - out.body.size()) {
      sink.refusal = too_large;
      return false;
    }
    out.body.append(chunk);
    return true;
  };
  auto head = get(options, url, headers, sink);
  if (!head) return head.error();
  // Needed because a refusal from on_head makes get succeed with the head; only refusal tells this
  // case apart from a response that fit.
  if (!sink.refusal.empty()) return fail(sink.refusal);
  out.head = std::move(*head);
  return out;
}

}  // namespace bm::http
