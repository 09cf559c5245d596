/*
 * Holds one process-wide maximum level and one sink. write checks the level without locking, then
 * calls the sink while holding g_sink_mu. CapturingSink installs itself as the sink and sets the
 * level to Info, and on destruction clears the sink and restores the level it saved.
 */
#include "platform/log/log.hpp"

#include <atomic>

namespace bm::log {
namespace {
std::atomic<int> g_max_level{0};
std::mutex g_sink_mu;
Sink g_sink;
}  // namespace

void set_max_level(int level) { g_max_level.store(level, std::memory_order_relaxed); }
int max_level() { return g_max_level.load(std::memory_order_relaxed); }

void set_sink(Sink sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > max_level()) return;
  std::lock_guard lock(g_sink_mu);
  // The sink runs with g_sink_mu held, so it must not call write or set_sink on this thread.
  if (g_sink) g_sink(Record{level, std::string(target), std::string(message)});
}

CapturingSink::CapturingSink() : saved_level_(max_level()) {
  set_sink([this](const Record& r) {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  });
  set_max_level(static_cast<int>(Level::Info));
}

CapturingSink::~CapturingSink() {
  set_sink(nullptr);
  set_max_level(saved_level_);
}

std::vector<Record> CapturingSink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

}  // namespace bm::log
