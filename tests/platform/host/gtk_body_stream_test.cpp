#include <gtest/gtest.h>

#include <string>

#include "platform/host/gtk_internal.hpp"

namespace {

using bm::host::gtk::body_stream_new;

// Bytes that differ from page to page and within one, so that a page given
// back before it was read, or read twice, shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31) ^ (i >> 12));
  return out;
}

TEST(GtkBodyStream, ReadsEveryByteOnceInOrderWhateverTheReadsSize) {
  const std::string body = patterned((5 << 20) + 123);
  // The engine's 8 KiB reads, odd sizes across page and release boundaries,
  // and one read larger than the rest of the body.
  for (std::size_t chunk : {std::size_t{8192}, std::size_t{7777}, std::size_t{(1 << 20) + 3}, body.size() + 10}) {
    for (bool nonblocking : {false, true}) {
      GInputStream* stream = body_stream_new(body);
      std::string got, buffer(chunk, '\0');
      for (;;) {
        GError* error = nullptr;
        const gssize n = nonblocking ? g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream),
                                                                                buffer.data(), chunk, nullptr, &error)
                                     : g_input_stream_read(stream, buffer.data(), chunk, nullptr, &error);
        ASSERT_EQ(error, nullptr);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.append(buffer, 0, static_cast<std::size_t>(n));
      }
      EXPECT_TRUE(g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(stream)));
      EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
      g_object_unref(stream);
      EXPECT_EQ(got.size(), body.size()) << "reads of " << chunk;
      EXPECT_TRUE(got == body) << "reads of " << chunk << (nonblocking ? ", without blocking" : "");
    }
  }
}

TEST(GtkBodyStream, AnEmptyOrSmallBodyEndsAtOnceAfterIt) {
  for (const std::string& body : {std::string(), std::string("ok"), patterned(70000)}) {
    GInputStream* stream = body_stream_new(body);
    std::string got(body.size() + 1, '\0');
    gsize n = 0;
    ASSERT_TRUE(g_input_stream_read_all(stream, got.data(), got.size(), &n, nullptr, nullptr));
    got.resize(n);
    EXPECT_EQ(got, body);
    g_object_unref(stream);  // unclosed: the stream frees its body all the same
  }
}

}  // namespace
