// The unit tests run inside the build's own embedded runtime, isolated from
// the environment (which may point at another Python installation).
#pragma once

namespace test_support {

// Initialises the runtime at the build's runtime home; false when it cannot.
bool start_isolated_runtime();

}  // namespace test_support
