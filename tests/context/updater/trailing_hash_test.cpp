/*
 * Tests TrailingHash, which hashes a file while another writer is still filling it. After each
 * write the writer reports the running total with written(). finish() then returns the hash of
 * exactly those bytes, or nullopt when the file is longer than reported or cannot be read. Results
 * are compared with a minisign Prehash of the same bytes. Each test runs in a fresh temporary
 * folder that TearDown removes.
 */
#include "context/updater/trailing_hash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/process/process.hpp"

namespace bm::updater {
namespace {

minisign::Hash hash_of(std::string_view data) {
  minisign::Prehash h;
  h.update(data);
  return h.finish();
}

class TrailingHashTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp stops the test before its body runs, so folder_ is set whenever a
  // test body runs.
  void SetUp() override {
    auto made = process::make_temp_folder("trailing-hash-");
    ASSERT_TRUE(made) << made.message();
    folder_ = *made;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(TrailingHashTest, HashesWhatIsWrittenAsItIsWritten) {
  // 3 MiB of data whose bytes mix i*13 with i/509, so a dropped, repeated or misplaced piece
  // changes the hash.
  std::string data(3u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + i / 509);
  // Pieces around the reader's own size, and single bytes.
  const std::size_t pieces[] = {1, 1, 1000, 256u << 10, (256u << 10) + 1, 7, 1u << 20};
  struct Case {
    const char* what;
    std::size_t size;  // of the data written
  } cases[] = {{"empty", 0}, {"one piece", 1}, {"many pieces", data.size()}};
  for (const auto& c : cases) {
    const auto file = folder_ / c.what;
    std::ofstream out(file, std::ios::binary);
    TrailingHash hash(file);
    std::size_t at = 0;
    // Cycles through the seven piece sizes and clips each to what is left. For 2 bytes: 1 byte,
    // then min(1, 1) = 1, then the loop ends.
    for (std::size_t i = 0; at < c.size; i = (i + 1) % std::size(pieces)) {
      const std::size_t n = std::min(pieces[i], c.size - at);
      // Flushing before written() puts the bytes in the file before the hasher is told they exist.
      ASSERT_TRUE(out.write(data.data() + at, std::streamsize(n)).flush());
      at += n;
      // written() takes the running total, not the size of the piece just written.
      hash.written(at);
    }
    // The writer closes before finish(). In the "empty" case written() is never called and the
    // hash is of zero bytes.
    out.close();
    EXPECT_EQ(hash.finish(), hash_of(std::string_view(data).substr(0, c.size))) << c.what;
  }
}

TEST_F(TrailingHashTest, NoHashWhereTheFileIsNotWhatWasWritten) {
  // Longer on disk than written: the rest was not read.
  const auto longer = folder_ / "longer";
  std::ofstream(longer, std::ios::binary) << "MZ-written";
  TrailingHash grown(longer);
  // Only 2 of the 10 bytes on disk are reported, so the result is no hash rather than a hash of
  // the first two.
  grown.written(2);
  EXPECT_EQ(grown.finish(), std::nullopt);
  // No file to read.
  TrailingHash missing(folder_ / "missing");
  missing.written(4);
  EXPECT_EQ(missing.finish(), std::nullopt);
  // Given up before the last write: it stops without waiting for more.
  const auto partial = folder_ / "partial";
  std::ofstream(partial, std::ios::binary) << "MZ";
  {
    // Leaving scope without finish() must not block waiting for more writes.
    TrailingHash abandoned(partial);
    abandoned.written(2);
  }
  EXPECT_TRUE(std::filesystem::remove(partial));  // closed
}

}  // namespace
}  // namespace bm::updater
