// One running instance per user: a per-user lock and a receiver endpoint to
// which a later launch hands its working directory and arguments.
//
// The message is the same on every system: tag 1542 and a UTF-8 text
// "<working directory>|<arg0>|<arg1>...\0", followed, only when a field holds
// "|", by every field again, whole, each ended by a NUL. How it travels is the
// backend's (a unix-domain socket in a private directory on Linux).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::instance {

inline constexpr std::uint32_t kHandoffTag = 1542;
// A hand-over text beyond this is refused unread: a command line never comes
// near it, and the receiver must not buffer whatever a peer claims to send.
inline constexpr std::size_t kMaxHandoffBytes = 1024 * 1024;
// Where the message travels over a connection (Linux), this many senders are
// read at once; more wait to be accepted until one of them is done.
inline constexpr std::size_t kMaxPendingSenders = 64;

// Names derived from the application identifier.
struct InstanceNames {
  std::string lock_name;       // identifier + "-sim"
  std::string receiver_name;   // identifier + "-sic"
  std::string receiver_title;  // identifier + "-siw"
};
InstanceNames instance_names(std::string_view identifier);

struct Handoff {
  std::string working_directory;
  std::vector<std::string> arguments;  // program path first
};

// The message text: working directory, "|", the arguments joined by "|", one
// NUL byte; then, when a field holds "|", each field and a NUL. A message
// without "|" in its fields is the joined text alone, which a receiver that
// reads only up to the first NUL understands; it reads the joined text of the
// longer form too, with the fields split where the bars are.
std::string encode_handoff(std::string_view working_directory, const std::vector<std::string>& arguments);
// Reads `bytes` (the message's whole data), never past its end: the whole
// fields after the first NUL when they join to the text before it, otherwise
// that text split at every "|"; invalid UTF-8 is replaced by U+FFFD.
Handoff decode_handoff(std::string_view bytes);

// Called on the receiver's thread for each accepted hand-over: a thread of
// the endpoint's own on Linux, the thread that claimed the instance on Windows
// (inside its window procedure, while that thread retrieves messages, so the
// sink must not wait for that thread's own queue). `done` must be called
// exactly once (from any thread) when the hand-over has been handled; it
// releases the waiting sender. Dropping it unused releases the sender too.
using Done = std::function<void()>;
using HandoffSink = std::function<void(Handoff handoff, Done done)>;

struct EndpointOptions {
  // Where the lock and the receiver live; none: the per-user runtime directory.
  std::optional<std::filesystem::path> directory;
  std::size_t max_bytes = kMaxHandoffBytes;
  // How long a connected sender has to deliver its whole message before it is
  // dropped (Linux). Each sender has its own limit; none waits for another.
  std::chrono::milliseconds read_limit = std::chrono::seconds(5);
};

// The first instance's lock and receiver; destroying it releases both, so
// that a later launch becomes the first instance cleanly. The order is the
// backend's: the lock first on Windows, the receiver first on Linux.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual bool holds_lock() const = 0;
  virtual bool has_receiver() const = 0;
};

enum class ClaimKind {
  First,       // this process is the first instance (endpoint held)
  HandedOver,  // another instance received the hand-over; end this process
  NoReceiver,  // another instance holds the lock but no receiver answered; run on
};

struct Claim {
  ClaimKind kind = ClaimKind::First;
  std::unique_ptr<Endpoint> endpoint;  // for First only
};

// Takes the per-user lock; when another instance holds it, sends it
// `handoff_text` (from encode_handoff) and waits, without a time limit, until
// its sink has called `done`.
Claim claim_instance(const InstanceNames& names, std::string_view handoff_text, HandoffSink sink,
                     const EndpointOptions& options = {});

// The sending half alone: connects to the receiver under `names` in
// `directory` and delivers one message with `tag`. Fails when no receiver
// answers there.
Status send_to_receiver(const InstanceNames& names, const std::filesystem::path& directory, std::uint32_t tag,
                        std::string_view data);

// The per-user private directory the endpoint uses by default.
Result<std::filesystem::path> default_directory(std::string_view identifier);

}  // namespace bm::instance
