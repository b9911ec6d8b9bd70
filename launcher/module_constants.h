// The constants section of __main__ is loaded once per process: by the
// launcher during start-up, or by the module body if it runs first.
#pragma once

namespace launcher {

void ensure_module_constants_loaded();

}  // namespace launcher
