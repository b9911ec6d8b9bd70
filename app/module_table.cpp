/*
 * Ties the name __main__ to app::module_body, ahead of a closing null row.
 */
#include "app/module_body.h"
#include "runtime/module_table.h"

namespace runtime {

const CompiledModule compiled_module_table[] = {
    {"__main__", app::module_body, 0, 0, 0, DOVE_MODULE_SOURCE_PATH_W},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

}  // namespace runtime
