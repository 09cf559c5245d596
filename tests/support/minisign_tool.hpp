// Key pairs and signatures made by the minisign tool at test time.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bm::testing {

class MinisignKey {
 public:
  // Each key gets its own temporary folder, named from the process id and a counter, so two keys
  // in one process never share files. A failing minisign run throws std::runtime_error.
  MinisignKey() {
    static int n = 0;
    dir_ =
        std::filesystem::temp_directory_path() / ("minisign_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
    run("minisign -G -W -f -p " + q(dir_ / "k.pub") + " -s " + q(dir_ / "k.key") + " >/dev/null");
  }
  ~MinisignKey() { std::filesystem::remove_all(dir_); }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  std::string public_key_text() const { return slurp(dir_ / "k.pub"); }

  // The signature file for `data`; legacy signs the data itself.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted = "t") const {
    auto file = dir_ / "data";
    {
      std::ofstream out(file, std::ios::binary);
      out << data;
    }
    // The old signature is removed first so that slurp cannot return a signature of earlier data
    // if no new file is written.
    std::filesystem::remove(dir_ / "data.minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir_ / "k.key") + " -m " + q(file) + " -t " +
        q(trusted) + " >/dev/null");
    return slurp(dir_ / "data.minisig");
  }

 private:
  // Wraps the path in single quotes for the shell that std::system runs.
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

}  // namespace bm::testing
