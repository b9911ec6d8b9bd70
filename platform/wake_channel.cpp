/*
 * Makes a non-blocking pipe for waking an event loop and empties it on demand.
 */
#include "platform/wake_channel.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

Done open_wake_channel(WakeChannel& channel) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return last_error();
  }
  channel.read_end = fds[0];
  channel.write_end = fds[1];
  return {};
}

std::size_t drain_wake_channel(WakeEnd read_end) {
  char drained[64];
  std::size_t total = 0;
  ssize_t count;
  // Once the pipe is empty, read returns -1 instead of waiting, which ends the loop; 70 waiting
  // bytes take reads of 64 and 6.
  while ((count = read(static_cast<int>(read_end), drained, sizeof drained)) > 0) {
    total += static_cast<std::size_t>(count);
  }
  return total;
}

}  // namespace platform
