// The program: the launcher running the application module __main__, the one
// module compiled into the executable.
#include <cstdlib>

#include "app/module_body.h"
#include "launcher/command_line.h"
#include "launcher/wide_main.h"
#include "platform/entry.h"

namespace {

const runtime::CompiledModule compiled_modules[] = {
    {"__main__", app::module_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

[[noreturn]] void dove_main(int argc, wchar_t** argv) {
  launcher::Answer answer = launcher::answer_command_line(argc, argv);
  if (!answer.start) {
    std::exit(answer.status);
  }
  launcher::wide_main(argc, argv, compiled_modules);
}

}  // namespace

DOVE_WIDE_ENTRY(dove_main)
