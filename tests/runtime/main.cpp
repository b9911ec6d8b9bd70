#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (test discovery at build time) needs no runtime.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  if (!runtime_test::start_runtime()) {
    return 1;
  }
  int result = RUN_ALL_TESTS();
  // Shutting down with the layer's adjustments in place is part of the test.
  if (Py_FinalizeEx() < 0) {
    return 1;
  }
  return result;
}
