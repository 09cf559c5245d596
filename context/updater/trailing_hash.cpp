#include "context/updater/trailing_hash.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace bm::updater {
namespace {
// Read a piece at a time: small enough to stay in the processor's cache
// between the read and the hash.
constexpr std::size_t kPiece = 256u << 10;
}  // namespace

TrailingHash::TrailingHash(std::filesystem::path file) : file_(std::move(file)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    failed_ = true;  // no thread to spare: the file is read at the end instead
  }
}

TrailingHash::~TrailingHash() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TrailingHash::written(std::uint64_t size) {
  {
    std::lock_guard lock(mu_);
    written_ = size;
  }
  wake_.notify_one();
}

std::optional<minisign::Hash> TrailingHash::finish() {
  {
    std::lock_guard lock(mu_);
    last_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (failed_ || !hash_) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::file_size(file_, ec) != written_ || ec) return std::nullopt;
  return hash_;
}

void TrailingHash::run() {
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);  // each read goes to the file, never ahead of what is written
  in.open(file_, std::ios::binary);
  std::vector<char> piece(kPiece);
  minisign::Prehash hash;
  std::uint64_t at = 0;
  std::unique_lock lock(mu_);
  if (!in) {
    failed_ = true;
    return;
  }
  for (;;) {
    wake_.wait(lock, [&] { return stopped_ || last_ || written_ > at; });
    if (stopped_) return;
    const std::uint64_t until = written_;
    if (until == at) break;  // the last write, and all of it read
    lock.unlock();
    while (at < until) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), until - at));
      if (!in.read(piece.data(), std::streamsize(n))) {
        lock.lock();
        failed_ = true;
        return;
      }
      hash.update({piece.data(), n});
      at += n;
    }
    lock.lock();
  }
  hash_ = hash.finish();
}

}  // namespace bm::updater
