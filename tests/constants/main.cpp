// The loader makes runtime objects, so the tests run inside an initialised
// embedded runtime: the build's own, isolated from the environment (which may
// point at another Python installation).
#include <Python.h>
#include <gtest/gtest.h>

#include "embedded_runtime.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!test_support::start_isolated_runtime()) {
    return 1;
  }
  return RUN_ALL_TESTS();
}
