// A levelled logging facade. The program installs no sink and never raises the
// maximum level, so a release run writes nothing; tests attach a capturing sink.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bm::log {

enum class Level { Error = 1, Warning = 2, Info = 3 };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Records above this level are dropped before formatting. Off (0) by default.
void set_max_level(int level);
int max_level();
void set_sink(Sink sink);  // empty: none

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warning(std::string_view target, std::string_view m) { write(Level::Warning, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }

// Collects records for tests; detaches on destruction.
class CapturingSink {
 public:
  CapturingSink();
  ~CapturingSink();
  std::vector<Record> records() const;

 private:
  int saved_level_;
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

}  // namespace bm::log
