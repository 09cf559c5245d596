// A loopback stand-in for the Windows host: serves the fixture page with the
// page scripts in their Windows form, answers http://ipc.localhost/ with the
// bridge's own protocol handler and plays WebView2's message channel over
// POST /__message (the reply script is the response body), with the call probe
// of tests/support between the page and the handlers. Prints its port,
// then the page's report, and exits once the page has reported.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "context/app_context.hpp"
#include "src/bridge/transport/invoke_key.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/commands/app.hpp"
#include "src/bridge/commands/window.hpp"
#include "src/bridge/dispatch/command.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/bridge/transport/scripts.hpp"
#include "tests/support/call_probe.hpp"

namespace {

using namespace bm;

struct Standin {
  context::AppContext ctx;
  framework::FacilityList facilities;
  std::string key;
  std::string fixture_dir;
  std::shared_ptr<bridge::ChannelDataQueue> queue = std::make_shared<bridge::ChannelDataQueue>();
  std::atomic<int> preflights{0};
  testing::CallProbe probe;
  std::promise<std::string> report;
  std::atomic<bool> reported{false};

  bridge::DispatchEnv env() {
    bridge::DispatchEnv e;
    e.invoke_key = key;
    e.origin_rules.virtual_host_form = true;
    e.access = bridge::authority_lookup(ctx.access_authority);
    e.facilities = [this](std::string_view name, const bridge::Invocation&) { return facilities.find(name); };
    return e;
  }

  std::string page_scripts() {
    const auto form = bridge::windows_page_form();
    bridge::PageScriptInputs inputs{"main", "main", false, false, *bridge::render_invoke_script(form, key)};
    // WebView2's message channel, played over HTTP; the answer is evaluated as
    // ExecuteScript would.
    // Its built-ins are taken before the page runs, and its request records
    // have no prototype, so a page that replaces built-ins sees no message.
    std::string out =
        "(function () { const f = fetch, then = Function.prototype.call.bind(Promise.prototype.then), "
        "text = Function.prototype.call.bind(Response.prototype.text), ev = eval; "
        "window.chrome = window.chrome || {}; window.chrome.webview = { postMessage: (s) => { "
        "then(f('/__message', { __proto__: null, method: 'POST', body: s, "
        "headers: { __proto__: null, 'X-Source': location.href } }), "
        "(r) => { then(text(r), (script) => { if (script) ev(script); }); }); } }; })();\n";
    out += bridge::message_channel_script(form) + "\n";
    auto scripts = bridge::build_page_scripts(form, inputs, facilities, {});
    for (auto& s : *scripts) out += s.text + "\n";
    // WebView2's document scripts are not part of the document.
    out += "document.currentScript.remove();\n";
    return out;
  }
};

struct Request {
  std::string method, target, version;
  host::Headers headers;
  std::string body;
};

bool read_request(int fd, Request& req) {
  std::string data;
  char buf[65536];
  std::size_t header_end;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> req.method >> req.target >> req.version;
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  req.body = data.substr(header_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void write_response(int fd, const host::SchemeResponse& r, const std::string& content_type = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                    " X\r\nConnection: close\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n" + r.body;
  for (std::size_t done = 0; done < out.size();) {
    ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// "fixture" or "hostile" for a request of one of the two pages, else empty.
std::string page_name(const std::string& target) {
  for (const char* name : {"fixture", "hostile"}) {
    if (target.rfind(std::string("/") + name + ".html", 0) == 0) return name;
  }
  return {};
}

void serve(Standin& s, int fd) {
  Request req;
  if (!read_request(fd, req)) {
    ::close(fd);
    return;
  }
  const std::string* host_header = bridge::find_header(req.headers, "Host");
  const std::string host = host_header ? host_header->substr(0, host_header->find(':')) : "";
  if (host == "ipc.localhost") {
    if (req.method == "OPTIONS") ++s.preflights;
    host::SchemeRequest sreq{req.method, "http://ipc.localhost" + req.target, req.headers, req.body};
    auto done = std::make_shared<std::promise<host::SchemeResponse>>();
    auto answered = done->get_future();
    host::SchemeResponder respond = [done](host::SchemeResponse r) { done->set_value(std::move(r)); };
    if (!s.probe.serve(sreq, respond)) {
      auto passed = s.probe.call(std::move(sreq));
      if (!passed) {  // failed as a network failure would: no response at all
        ::close(fd);
        return;
      }
      bridge::serve_protocol_call(s.env(), bridge::WebviewRef{"main", "main", {}}, true, *passed, respond);
    }
    // A call whose reply path is released unanswered fails, as the hosts fail
    // it: the connection closes without a response.
    if (answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready) write_response(fd, answered.get());
  } else if (req.method == "POST" && req.target == "/__message") {
    s.probe.message(req.body);
    const std::string* source = bridge::find_header(req.headers, "X-Source");
    std::string script;
    bridge::serve_posted_message(s.env(), bridge::WebviewRef{"main", "main", {}}, source ? *source : "", req.body,
                                 s.queue, [&script](host::PageCall reply) { script = std::move(reply.script); });
    write_response(fd, host::SchemeResponse{200, {}, script}, "text/javascript");
  } else if (req.method == "POST" && req.target == "/report") {
    write_response(fd, host::SchemeResponse{204, {}, {}});
    if (!s.reported.exchange(true)) s.report.set_value(req.body);
  } else if (const std::string name = page_name(req.target); !name.empty()) {
    // The page scripts go first, as WebView2 runs them before the document's own.
    std::string page = read_file(s.fixture_dir + "/" + name + ".html");
    page.insert(page.find("<script src="), "<script>\n" + s.page_scripts() + "</script>\n");
    write_response(fd, host::SchemeResponse{200, {}, page}, "text/html; charset=utf-8");
  } else if (req.target == "/fixture.js" || req.target == "/hostile.js") {
    write_response(fd, host::SchemeResponse{200, {}, read_file(s.fixture_dir + req.target)}, "text/javascript");
  } else {
    write_response(fd, host::SchemeResponse{404, {}, {}});
  }
  ::close(fd);
}

// The monitor and client size of the window the page is told it is in.
framework::CommandTable window_records() {
  using framework::CommandThread;
  const host::Monitor monitor{"\\\\.\\DISPLAY1", {2560, 1440}, {0, 0}, {0, 40}, {2560, 1400}, 1.5};
  return framework::CommandTable{
      bridge::answered("inner_size", CommandThread::Caller,
                       [](bridge::Invocation&) -> bridge::CommandResult {
                         return bridge::size_json({1440, 900});
                       }),
      bridge::answered(
          "current_monitor", CommandThread::Caller,
          [monitor](bridge::Invocation&) -> bridge::CommandResult { return bridge::monitor_json(monitor); }),
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixture folder> [port]\n", argv[0]);
    return 2;
  }
  auto ctx = context::build_app_context(std::make_unique<context::AssetTable>());
  if (!ctx) {
    std::fprintf(stderr, "context: %s\n", ctx.message().c_str());
    return 1;
  }
  Standin s;
  s.ctx = std::move(ctx).value();
  s.fixture_dir = argv[1];
  s.key = *bridge::draw_invoke_key();
  // The other facilities' commands work on an application, which the stand-in
  // has not; the app facility answers from the stand-in's context, and two
  // window queries from a fixed window, through the window facility's own
  // record writers.
  for (auto& f : bridge::core_facilities(bridge::windows_page_form())) {
    if (f.name == "app") f.commands = bridge::app_commands(&s.ctx);
    else if (f.name == "window") f.commands = window_records();
    else f.commands = framework::CommandTable();
    s.facilities.add(std::move(f));
  }
  s.facilities.add(bridge::channel_facility(s.queue));

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(argc > 2 ? std::stoi(argv[2]) : 0));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  std::thread([&s, listener] {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([&s, fd] { serve(s, fd); }).detach();
    }
  }).detach();

  auto report = s.report.get_future();
  if (report.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "no report from the page\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::printf("{\"preflights\": %d, \"report\": %s}\n", s.preflights.load(), report.get().c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}
