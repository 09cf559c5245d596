#include "platform/host/frame_message.hpp"

#include <charconv>
#include <cstdint>

namespace bm::host {
namespace {

// Reads a decimal number without sign or leading zeros, then one `end` byte.
bool read_number(std::string_view& in, std::uint64_t& out, char end) {
  std::size_t n = 0;
  while (n < in.size() && in[n] >= '0' && in[n] <= '9') ++n;
  if (n == 0 || n >= in.size() || in[n] != end || (n > 1 && in[0] == '0')) return false;
  auto [p, ec] = std::from_chars(in.data(), in.data() + n, out);
  if (ec != std::errc() || p != in.data() + n) return false;
  in.remove_prefix(n + 1);
  return true;
}

std::string head(char tag, const FrameRef& frame) {
  std::string out(1, tag);
  out += ' ';
  out += std::to_string(frame.frame);
  out += ' ';
  out += std::to_string(frame.document);
  return out;
}

bool read_head(std::string_view& in, char tag, FrameRef& frame, char end) {
  if (in.size() < 2 || in[0] != tag || in[1] != ' ') return false;
  in.remove_prefix(2);
  return read_number(in, frame.frame, ' ') && read_number(in, frame.document, end);
}

}  // namespace

std::string write_frame_post(const FrameRef& frame, std::string_view url, std::string_view body) {
  std::string out = head('P', frame);
  out += frame.main_frame ? " 1 " : " 0 ";
  out += std::to_string(url.size());
  out += '\n';
  out.reserve(out.size() + url.size() + body.size());
  out += url;
  out += body;
  return out;
}

Result<FramePost> read_frame_post(std::string_view in) {
  FramePost out;
  std::uint64_t main = 0, url_size = 0;
  if (!read_head(in, 'P', out.frame, ' ') || !read_number(in, main, ' ') || main > 1 ||
      !read_number(in, url_size, '\n') || url_size > in.size())
    return fail("malformed frame message");
  out.frame.main_frame = main == 1;
  out.url = std::string(in.substr(0, url_size));
  out.body = std::string(in.substr(url_size));
  return out;
}

std::string write_frame_eval(const FrameRef& frame, std::string_view script) {
  std::string out = head('E', frame);
  out += '\n';
  out += script;
  return out;
}

Result<FrameEval> read_frame_eval(std::string_view in) {
  FrameEval out;
  if (!read_head(in, 'E', out.frame, '\n')) return fail("malformed frame script");
  out.script = std::string(in);
  return out;
}

std::string write_frame_call(const FrameRef& frame, const PageCall& call) {
  std::string out = head('C', frame);
  out += ' ';
  out += std::to_string(call.id);
  out += ' ';
  out += std::to_string(call.function.size());
  out += '\n';
  out.reserve(out.size() + call.function.size() + call.json.size());
  out += call.function;
  out += call.json;
  return out;
}

Result<FrameCall> read_frame_call(std::string_view in) {
  FrameCall out;
  std::uint64_t id = 0, function_size = 0;
  if (!read_head(in, 'C', out.frame, ' ') || !read_number(in, id, ' ') || id > UINT32_MAX ||
      !read_number(in, function_size, '\n') || function_size > in.size())
    return fail("malformed frame call");
  out.id = static_cast<std::uint32_t>(id);
  out.function = std::string(in.substr(0, function_size));
  out.json = std::string(in.substr(function_size));
  return out;
}

}  // namespace bm::host
