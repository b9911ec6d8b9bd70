#include "platform/local_time.h"

namespace platform {

#ifdef _WIN32
// The arguments the other way round, and an error number for a result.
bool local_time(std::time_t moment, std::tm& local) { return localtime_s(&local, &moment) == 0; }
#else
bool local_time(std::time_t moment, std::tm& local) { return localtime_r(&moment, &local) != nullptr; }
#endif

}  // namespace platform
