// The program's command line as GNU programs read theirs, answered before the
// runtime starts: --help, --version, an option that neither the program nor
// Qt knows, and a start where no window can open end the process at once, with
// nothing of the runtime loaded. Everything else is left in the command line,
// as it was given, for the program (the archives) and for Qt (its options).
#pragma once

namespace launcher {

// Whether the program starts, or the status the process ends with at once.
struct Answer {
  bool start;
  int status;
};

// Prints what the command line asks for (the usage, the version, an error, or
// the missing display) and says whether to start.
Answer answer_command_line(int argc, wchar_t** argv);

}  // namespace launcher
