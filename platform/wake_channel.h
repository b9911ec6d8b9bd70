// The wake-up between a signal handler and the event loop: the runtime writes
// a byte to one end for each signal (signal.set_wakeup_fd), and a notifier on
// the other end wakes the loop. A pipe on POSIX systems (wake_channel.cpp); on
// Windows a connected pair of loopback sockets (wake_channel_windows.cpp),
// since there both set_wakeup_fd and Qt's QSocketNotifier take sockets only.
// Both ends are non-blocking, as set_wakeup_fd requires, and neither is
// inherited by a child process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/call_result.h"

namespace platform {

// A descriptor, or on Windows a SOCKET: what set_wakeup_fd and
// QSocketNotifier take on each system.
using WakeEnd = std::intptr_t;

struct WakeChannel {
  WakeEnd read_end = -1;
  WakeEnd write_end = -1;
};

Done open_wake_channel(WakeChannel& channel);

// Reads what was written so far, without waiting; the count of bytes read.
std::size_t drain_wake_channel(WakeEnd read_end);

}  // namespace platform
