// Ending the process abnormally, as the system runtime library's abort does.
#pragma once

namespace platform {

// The one way the program aborts: only for the faults where nothing can go on
// (a damaged constants blob, no memory left to register the module finder).
// Standard output is flushed first, so a report written just before stays.
[[noreturn]] void abort_process();

// getpid.
unsigned long process_id();

}  // namespace platform
