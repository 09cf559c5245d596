/*
 * Each writer's output is read back by the reader of its own kind, for page posts, scripts to
 * evaluate and page calls, so that frame ids, the URL, bodies, function names and call ids survive
 * the round trip even when they hold spaces and newlines.
 */
#include "platform/host/frame_message.hpp"

#include <gtest/gtest.h>

namespace bm::host {
namespace {

TEST(FrameMessage, PostsScriptsAndCallsReadBackWhatWasWritten) {
  // The largest 64-bit value and one just above the 32-bit range show that frame and document ids
  // keep their full width.
  const FrameRef frame{18446744073709551615u, 4294967297u, false};
  // A URL and a body that hold the separators themselves.
  auto post = read_frame_post(write_frame_post(frame, "https://x.test/a b\n1", "{\"cmd\":\"P 1 2\\n\"}\n"));
  ASSERT_TRUE(post.ok()) << post.message();
  EXPECT_EQ(post->frame.frame, frame.frame);
  EXPECT_EQ(post->frame.document, frame.document);
  EXPECT_FALSE(post->frame.main_frame);
  EXPECT_EQ(post->url, "https://x.test/a b\n1");
  EXPECT_EQ(post->body, "{\"cmd\":\"P 1 2\\n\"}\n");

  auto eval = read_frame_eval(write_frame_eval({3, 9, true}, "window.x(1)\n"));
  ASSERT_TRUE(eval.ok()) << eval.message();
  EXPECT_EQ(eval->frame.frame, 3u);
  EXPECT_EQ(eval->frame.document, 9u);
  EXPECT_EQ(eval->script, "window.x(1)\n");

  auto call =
      read_frame_call(write_frame_call({3, 9, true}, PageCall{"a.b", 4294967295u, "{\"c\":\"C 1 2\\n\"}", "ignored"}));
  ASSERT_TRUE(call.ok()) << call.message();
  EXPECT_EQ(call->frame.frame, 3u);
  EXPECT_EQ(call->frame.document, 9u);
  EXPECT_EQ(call->function, "a.b");
  EXPECT_EQ(call->id, 4294967295u);
  EXPECT_EQ(call->json, "{\"c\":\"C 1 2\\n\"}");
}

TEST(FrameMessage, MalformedMessagesAreRefused) {
  // Texts that are cut short, have lengths that do not match, have a sign, a leading zero or a
  // number out of range, or start with an unknown kind, are refused by all three readers.
  for (std::string_view bad : {"", "P", "P 1 2 1 0", "P 1 2 2 0\n", "P 1 2 1 5\nabc", "P -1 2 1 0\n", "P 01 2 1 0\n",
                               "P 18446744073709551616 2 1 0\n", "P 1 2 1 +1\na", "E 1 2 x", "E 1\n", "X 1 2\n",
                               "C 1 2 3\n", "C 1 2 4294967296 0\n", "C 1 2 3 4\nabc", "C 1 2 3 01\na"}) {
    EXPECT_FALSE(read_frame_post(bad).ok()) << bad;
    EXPECT_FALSE(read_frame_eval(bad).ok()) << bad;
    EXPECT_FALSE(read_frame_call(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace bm::host
