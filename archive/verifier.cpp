#include "verifier.h"

#include "failure.h"
#include "parallel.h"
#include "platform/cores.h"

#include <algorithm>
#include <limits>

namespace archive {

namespace {
// Sorts after every member: a worker that could not go on fails the copy, but a member's own failure names it.
constexpr std::size_t no_member = std::numeric_limits<std::size_t>::max();
}  // namespace

Verifier::Verifier(const Archive& source, const Cancellation& cancellation, unsigned workers)
    : source_(source), stopped_(&cancellation), stored_crcs_(source.members().size(), 0) {
  start(workers);
}

Verifier::~Verifier() { stop(); }

// As many as the process may use cores: a process held to two gets two workers, not one per core of the machine,
// which would only take turns with the copy on those two.
unsigned Verifier::default_workers() { return std::clamp(platform::usable_cores(), 1u, 8u); }

// As many workers as can be had; none is fine too.
void Verifier::start(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    std::unique_lock lock(mutex_);
    ++running_;
    lock.unlock();
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      lock.lock();
      --running_;
      break;
    }
  }
}

void Verifier::check(std::size_t index) { hand_over({index, true}); }

void Verifier::checksum(std::size_t index) { hand_over({index, false}); }

void Verifier::hand_over(Task task) {
  std::unique_lock lock(mutex_);
  if (running_ > 0) {
    queue_.push_back(task);
    lock.unlock();
    queued_.notify_one();
    return;
  }
  lock.unlock();
  Result<void> status = guarded([&] {
    if (!own_stream_) {
      own_stream_ = std::make_unique<ContentStream>();
    }
    return check_one(*own_stream_, task);
  });
  lock.lock();
  record(task.index, std::move(status));
}

bool Verifier::failed() {
  std::lock_guard lock(mutex_);
  return first_failure_.failed();
}

Result<void> Verifier::wait(const std::function<void()>& meanwhile) {
  std::unique_lock lock(mutex_);
  auto drained = [this] { return (queue_.empty() && busy_ == 0) || running_ == 0; };
  while (!drained_.wait_for(lock, std::chrono::milliseconds(20), drained)) {
    if (meanwhile) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
  }
  if (!queue_.empty()) {
    // Every worker gave up on the way; their failure stands for the members they left.
    queue_.clear();
  }
  return first_failure_;
}

void Verifier::stop() {
  stopped_.cancel();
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

Result<void> Verifier::check_one(ContentStream& stream, Task task) {
  const Member& member = source_.members()[task.index];
  Result<void> status = guarded([&] {
    return task.content ? stream.run(source_, member, {}, &stopped_)
                        : stream.run_stored_bytes(source_, member, &stopped_);
  });
  if (status.ok()) {
    stored_crcs_[task.index] = stream.stored_crc();
  }
  return status;
}

// Under the lock.
void Verifier::record(std::size_t index, Result<void> status) {
  if (index != no_member) {
    const Member& member = source_.members()[index];
    checked_bytes_.fetch_add(member.stored_end - member.header_position, std::memory_order_relaxed);
  }
  if (status.failed() && (first_failure_.ok() || index < first_failed_)) {
    first_failed_ = index;
    first_failure_ = std::move(status);
  }
}

void Verifier::work() {
  try {
    serve();
  } catch (...) {
    Result<void> failure = failure_of_current_exception();
    std::lock_guard lock(mutex_);
    record(no_member, std::move(failure));
    --running_;
    drained_.notify_all();
  }
}

void Verifier::serve() {
  ContentStream stream;
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      --running_;
      return;
    }
    Task task = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    Result<void> status = check_one(stream, task);
    lock.lock();
    --busy_;
    record(task.index, std::move(status));
    if (queue_.empty() && busy_ == 0) {
      drained_.notify_all();
    }
  }
}

}  // namespace archive
