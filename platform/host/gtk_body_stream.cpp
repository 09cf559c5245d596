// A scheme response's body as the engine reads it: in order, a buffer at a
// time, each copied on into the engine's own messages to the page's process.
// Those messages can pile up while the page's process is busy, so the part
// of a large body already read is handed back to the system as the reading
// goes on: the body and its copies on the way are not held twice over.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/gtk_internal.hpp"

namespace {

// Read bytes are released in runs of at least this much.
constexpr std::size_t kReleaseStep = 1 << 20;

struct BmBodyStream {
  GInputStream parent;
  std::string* body;
  std::size_t read;      // bytes handed to the reader
  std::size_t released;  // bytes up to which whole pages went back to the system
};
struct BmBodyStreamClass {
  GInputStreamClass parent_class;
};

void bm_body_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(BmBodyStream, bm_body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, bm_body_stream_pollable_init))

BmBodyStream* as_body(gpointer stream) { return reinterpret_cast<BmBodyStream*>(stream); }

// Gives back the whole pages between what was released and what was read:
// no one reads them again, and the body is freed whole once the stream goes.
void release_read_pages(BmBodyStream* s) {
  if (s->read - s->released < kReleaseStep) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(s->body->data());
  const std::uintptr_t from = (base + s->released + page - 1) / page * page;
  const std::uintptr_t to = (base + s->read) / page * page;
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  s->released = s->read;
}

gssize body_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  BmBodyStream* s = as_body(stream);
  const std::size_t n = std::min<std::size_t>(count, s->body->size() - s->read);
  std::memcpy(buffer, s->body->data() + s->read, n);
  s->read += n;
  release_read_pages(s);
  return static_cast<gssize>(n);
}

gboolean body_close(GInputStream* stream, GCancellable*, GError**) {
  BmBodyStream* s = as_body(stream);
  std::string().swap(*s->body);
  s->read = s->released = 0;
  return TRUE;
}

void body_finalize(GObject* object) {
  delete as_body(object)->body;
  G_OBJECT_CLASS(bm_body_stream_parent_class)->finalize(object);
}

void bm_body_stream_class_init(BmBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = body_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = body_close;
}

void bm_body_stream_init(BmBodyStream* s) {
  s->body = nullptr;
  s->read = s->released = 0;
}

// Always readable, as a memory stream is: the engine's asynchronous reads
// then complete on the loop without a thread of their own.
gboolean body_can_poll(GPollableInputStream*) { return TRUE; }
gboolean body_is_readable(GPollableInputStream*) { return TRUE; }
GSource* body_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}
gssize body_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return body_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

void bm_body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = body_can_poll;
  iface->is_readable = body_is_readable;
  iface->create_source = body_create_source;
  iface->read_nonblocking = body_read_nonblocking;
}

}  // namespace

namespace bm::host::gtk {

GInputStream* body_stream_new(std::string body) {
  auto* s = as_body(g_object_new(bm_body_stream_get_type(), nullptr));
  s->body = new std::string(std::move(body));
  return G_INPUT_STREAM(s);
}

}  // namespace bm::host::gtk
