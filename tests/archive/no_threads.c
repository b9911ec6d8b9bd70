// A pthread_create that always fails as on a system out of threads (EAGAIN), loaded with LD_PRELOAD so that the
// copy's worker threads cannot start. It says so on standard error, so that a test sees it took effect.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  (void)thread;
  (void)attributes;
  (void)start;
  (void)argument;
  static const char note[] = "no_threads: pthread_create refused\n";
  ssize_t written = write(STDERR_FILENO, note, sizeof note - 1);
  (void)written;
  return EAGAIN;
}
