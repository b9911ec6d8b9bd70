#include "runtime/kept.h"

namespace runtime {

Kept& kept() {
  static Kept storage;
  return storage;
}

}  // namespace runtime
