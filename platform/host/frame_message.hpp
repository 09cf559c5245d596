// The messages between the shell and its web-process extension: a post from
// a document (frame, document, URL, body), a script to run in one document
// and a page function to call there with data. Both sides read what the other wrote; neither trusts it blindly.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/host.hpp"
#include "platform/result.hpp"

namespace bm::host {

// Names of the two engine messages.
inline constexpr const char* kFramePostMessage = "bm-frame-post";
inline constexpr const char* kFrameEvalMessage = "bm-frame-eval";
inline constexpr const char* kFrameCallMessage = "bm-frame-call";
// The global under which each new document finds its native channel, a
// function of one string; the document's first script takes it away.
inline constexpr const char* kFrameChannelGlobal = "__KELVO_FRAME_CHANNEL__";
// The global, read-only and fixed, that tells which document a frame shows:
// a document restored from the back-forward cache keeps its number, and its
// channel with it.
inline constexpr const char* kFrameDocumentGlobal = "__KELVO_FRAME_DOCUMENT__";
// The page-script expression that takes that channel away and gives it.
inline std::string frame_channel_expression() {
  const std::string channel = std::string("window.") + kFrameChannelGlobal;
  return "((c) => { delete " + channel + "; return c; })(" + channel + ")";
}

struct FramePost {
  FrameRef frame;
  std::string url;
  std::string body;
};

struct FrameEval {
  FrameRef frame;  // main_frame is not carried
  std::string script;
};

// "P <frame> <document> <0|1> <url bytes>\n<url><body>"
std::string write_frame_post(const FrameRef& frame, std::string_view url, std::string_view body);
Result<FramePost> read_frame_post(std::string_view bytes);

// "E <frame> <document>\n<script>"
std::string write_frame_eval(const FrameRef& frame, std::string_view script);
Result<FrameEval> read_frame_eval(std::string_view bytes);

struct FrameCall {
  FrameRef frame;  // main_frame is not carried
  std::string function;
  std::uint32_t id = 0;
  std::string json;  // not checked here: the engine parses it
};

// "C <frame> <document> <id> <function bytes>\n<function><json>"
std::string write_frame_call(const FrameRef& frame, const PageCall& call);
Result<FrameCall> read_frame_call(std::string_view bytes);

}  // namespace bm::host
