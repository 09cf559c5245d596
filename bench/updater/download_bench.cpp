// Downloads and verifies a 64 MiB installer through the updater's own path
// (HTTP client, progress events, minisign check) and, in the same run, with
// curl writing the file and `minisign -V` checking it. Prints the median
// times, their ratio, and the updater's peak memory beside the body size.
// Each updater run is a child process, so its peak memory is its own.
//
// Two stand-in servers, each round on both: one builds its answer for each
// request (a copy of the body into fresh memory, which both clients wait
// for before the first byte), one sends an answer built once, so that its
// figure is the clients' own transfer and check.
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <random>

#include "context/updater/update.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/http/curl_library.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/minisign_tool.hpp"

namespace {
using namespace bm;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBody = 64u << 20;
constexpr int kRounds = 7;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct ChildResult {
  double seconds;
  long peak_kib;
};

// The child: one updater download, reporting its time and peak memory.
int child_main(const char* url, const char* signature, const char* pubkey) {
  updater::PendingUpdate update{*url::Url::parse(url),    signature, "0.3.0", "0.2.15", "B", {}, {},
                                nlohmann::json::object(), {},        {},      {},       {},  {}, {}};
  update.settings.pubkey = pubkey;
  update.settings.dangerous_insecure_transport_protocol = true;  // the loopback stand-in is plain http
  // A download follows the check that found the update, in the same process,
  // so the HTTP library is open by then; curl's own start is in its figure.
  if (!http::curl_library.open()) return 1;
  auto t = Clock::now();
  std::size_t events = 0;
  // Written to its file as it arrives, then checked through a mapping.
  auto file = updater::download_update_to_file(update, {}, [&](const nlohmann::json&) { ++events; });
  double s = seconds_since(t);
  if (!file || std::filesystem::file_size(file->file) != kBody) {
    std::fprintf(stderr, "download failed: %s\n", file ? "size" : file.message().c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(file->folder, ec);
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%f %ld\n", s, ru.ru_maxrss);
  return 0;
}

// One updater download in a fresh process (a new image, so none of this
// process's memory counts toward its peak).
ChildResult updater_run(const std::string& url, const std::string& signature, const std::string& pubkey) {
  std::string cmd =
      "/proc/" + std::to_string(::getpid()) + "/exe --child '" + url + "' '" + signature + "' '" + pubkey + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ChildResult r{};
  if (!p || std::fscanf(p, "%lf %ld", &r.seconds, &r.peak_kib) != 2) std::abort();
  if (::pclose(p) != 0) std::abort();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4]);
  std::string body(kBody, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    auto v = rng();
    std::memcpy(body.data() + i, &v, 8);
  }
  body[0] = 'M';
  body[1] = 'Z';
  testing::MinisignKey key;
  const std::string sig_text = key.sign(body);

  auto dir = std::filesystem::temp_directory_path() / ("update_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  };
  write("update.pub", key.public_key_text());
  write("setup.exe.minisig", sig_text);

  testing::LoopbackHttp copying([&](const testing::SeenRequest&, const std::function<void(std::string_view)>&) {
    return testing::LoopbackHttp::answer(200, "OK", body);
  });
  const std::string prebuilt = testing::LoopbackHttp::answer(200, "OK", body);
  testing::LoopbackHttp ready([&](const testing::SeenRequest&, const std::function<void(std::string_view)>& send) {
    send(prebuilt);
    return std::string();
  });

  const std::string signature = encoding::encode_base64(sig_text),
                    pubkey = encoding::encode_base64(key.public_key_text());

  const std::string file = (dir / "setup.exe").string();
  auto reference = [&](const testing::LoopbackHttp& server) {
    return "curl -sS -o '" + file + "' '" + server.url("/setup.exe") + "' && minisign -V -q -p '" +
           (dir / "update.pub").string() + "' -m '" + file + "' -x '" + (dir / "setup.exe.minisig").string() + "'";
  };
  struct Figures {
    const testing::LoopbackHttp& server;
    const char* name;
    std::vector<double> ours, theirs;
  };
  Figures figures[] = {{copying, "answer built per request", {}, {}}, {ready, "answer built once", {}, {}}};
  long peak_kib = 0;
  updater_run(ready.url("/setup.exe"), signature, pubkey);  // warm-up
  for (int i = 0; i < kRounds; ++i) {
    for (auto& f : figures) {
      auto r = updater_run(f.server.url("/setup.exe"), signature, pubkey);
      f.ours.push_back(r.seconds);
      peak_kib = std::max(peak_kib, r.peak_kib);
      auto t = Clock::now();
      if (std::system(reference(f.server).c_str()) != 0) {
        std::fprintf(stderr, "reference failed\n");
        return 1;
      }
      f.theirs.push_back(seconds_since(t));
      std::filesystem::remove(file);
    }
  }
  std::filesystem::remove_all(dir);

  double body_mib = double(kBody) / (1 << 20), peak_mib = double(peak_kib) / 1024;
  std::printf("64 MiB installer, loopback HTTP, median of %d rounds\n", kRounds);
  for (const auto& f : figures) {
    double a = median(f.ours), b = median(f.theirs);
    std::printf(" server's %s\n", f.name);
    std::printf("  updater download + verify : %.3f s\n", a);
    std::printf("  curl + minisign -V        : %.3f s\n", b);
    std::printf("  ratio                     : %.2fx (target <= 1.0x)\n", a / b);
  }
  std::printf("  updater peak RSS          : %.1f MiB for a %.0f MiB body (%+.1f MiB beside it; target <= +16)\n",
              peak_mib, body_mib, peak_mib - body_mib);
  return 0;
}
