#include "verifier.h"

#include "content_stream.h"

#include <algorithm>

namespace archive {

Verifier::Verifier(const Archive& source, unsigned workers) : source_(source) {
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

Verifier::~Verifier() { stop(); }

unsigned Verifier::default_workers() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

void Verifier::check(std::size_t index) {
  if (!ContentStream::can_check(source_.members()[index])) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(index);
  }
  queued_.notify_one();
}

bool Verifier::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool Verifier::wait(Failure& failure) {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  if (failed_) {
    failure = first_failure_;
    return false;
  }
  return true;
}

void Verifier::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
  threads_.clear();
}

void Verifier::work() {
  ContentStream stream;
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return;
    }
    std::size_t index = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    Failure failure;
    bool good = stream.run(source_, source_.members()[index], {}, failure);
    lock.lock();
    --busy_;
    if (!good && (!failed_ || failure.member < first_failure_.member)) {
      failed_ = true;
      first_failure_ = failure;
    }
    if (queue_.empty() && busy_ == 0) {
      drained_.notify_all();
    }
  }
}

}  // namespace archive
