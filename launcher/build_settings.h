// Fixed when the executable is built; they describe the build machine and are
// never computed at run time.
#pragma once

namespace launcher {

inline constexpr const wchar_t* runtime_home = DOVE_RUNTIME_HOME_W;

// Whether the runtime's verbose switch is on (it can only be switched on
// through the runtime's environment).
bool verbose();

}  // namespace launcher
