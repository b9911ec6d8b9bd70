/*
 * Each entry's state drives the work: add() queues it, next() marks the first queued one as
 * converting, and finish() gives it its end state. The entry in hand is found again by its state,
 * so finish() must come before the following next(). close() ends the handing out for good.
 */
#include "app/drop_queue.h"

#include <utility>

namespace app {

void DropQueue::begin_new_list_if_done() {
  // Clearing invalidates pointers from next(), so it waits until nothing is queued or converting.
  // Once closing, old lines stay.
  if (!left() && !closing_) {
    entries_.clear();
  }
}

void DropQueue::add(std::string path, std::string shown, const std::string& refusal) {
  begin_new_list_if_done();
  Entry entry;
  entry.shown = std::move(shown);
  // Tested before closing_, so a refusal keeps its reason even during closing.
  if (path.empty()) {
    entry.state = State::refused;
    entry.outcome = refusal;
  } else if (closing_) {
    entry.state = State::not_converted;
  }
  entry.path = std::move(path);
  entries_.push_back(std::move(entry));
}

void DropQueue::add_run(std::string shown) {
  begin_new_list_if_done();
  Entry entry;
  entry.shown = std::move(shown);
  entry.state = State::converting;
  entries_.push_front(std::move(entry));
}

DropQueue::Entry* DropQueue::next() {
  if (closing_) {
    return nullptr;
  }
  for (Entry& entry : entries_) {
    if (entry.state == State::queued) {
      entry.state = State::converting;
      return &entry;
    }
  }
  return nullptr;
}

DropQueue::Entry* DropQueue::converting() {
  for (Entry& entry : entries_) {
    if (entry.state == State::converting) {
      return &entry;
    }
  }
  return nullptr;
}

void DropQueue::finish(State state, std::string outcome) {
  if (Entry* entry = converting()) {
    entry->state = state;
    entry->outcome = std::move(outcome);
  }
}

void DropQueue::close() {
  closing_ = true;
  for (Entry& entry : entries_) {
    // The converting entry is left alone, so finish() can still record its outcome.
    if (entry.state == State::queued) {
      entry.state = State::not_converted;
    }
  }
}

bool DropQueue::left() const {
  for (const Entry& entry : entries_) {
    if (entry.state == State::queued || entry.state == State::converting) {
      return true;
    }
  }
  return false;
}

std::array<std::size_t, DropQueue::state_count> DropQueue::counts() const {
  std::array<std::size_t, state_count> counted{};
  for (const Entry& entry : entries_) {
    ++counted[static_cast<std::size_t>(entry.state)];
  }
  return counted;
}

std::size_t DropQueue::newest_begun() const {
  // Converting, queued, refused gives 2, although index 1 still waits. An empty list also gives 0,
  // so that is not always a valid index.
  std::size_t newest = 0;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    if (entries_[index].state != State::queued) {
      newest = index;
    }
  }
  return newest;
}

bool went_wrong(DropQueue::State state) {
  return state == DropQueue::State::refused || state == DropQueue::State::failed ||
         state == DropQueue::State::not_converted;
}

}  // namespace app
