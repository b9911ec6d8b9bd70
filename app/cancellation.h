// The request to stop the work in hand, shared by everything that does it:
// the window's thread that waits for the work (a failed turn of the runtime,
// an exception posted to it), the window (Ctrl+C), the member copy and the
// workers that verify the members beside it. Any thread may ask; each worker
// looks at least once per buffer it handles. It is the archive component's
// own token, handed down to the copy as it is.
#pragma once

#include "archive/types.h"

namespace app {

using Cancellation = archive::Cancellation;

}  // namespace app
