// The launcher's wide-character entry, called by the process entry with the
// decoded command line. It never returns.
#pragma once

namespace launcher {

[[noreturn]] void wide_main(int argc, wchar_t** argv, wchar_t** envp);

}  // namespace launcher
