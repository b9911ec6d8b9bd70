// The process itself: ending it abnormally, as the system runtime library's
// abort does, its id, and the file it runs.
#pragma once

#include <string>

#include "platform/call_result.h"

namespace platform {

// The one way the program aborts: only for the faults where nothing can go on
// (a damaged constants blob, no memory left to register the module finder).
// Standard output is flushed first, so a report written just before stays.
[[noreturn]] void abort_process();

// getpid.
unsigned long process_id();

// The file the process runs, as a path in the file system's bytes (UTF-8 on
// Windows), whatever path or link started it: the target of
// executable_link on Linux, GetModuleFileNameW's answer on Windows.
Made<std::string> executable_path();
// What executable_path() reads, for a failure to name.
extern const char executable_link[];

}  // namespace platform
