// The archives waiting to be converted one after another: those dropped on
// the window or named on the command line, and the run in hand when a drop
// comes in during it, each with its line's state and outcome. Plain data, no
// toolkit: the window renders the lines and converts the archives; this keeps
// their order, what each came to and what the summary counts.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>

namespace app {

class DropQueue {
 public:
  enum class State { queued, converting, converted, refused, failed, not_converted };
  static constexpr std::size_t state_count = 6;

  struct Entry {
    // The file's path in the file system's bytes; empty for what is not a
    // local file.
    std::string path;
    std::string shown;  // the path or URL as the user reads it, UTF-8
    State state = State::queued;
    std::string outcome;  // what the conversion came to, UTF-8
  };

  // A drop's archive, or a URL that is not a local file (refused with
  // `refusal` at once). While the window closes, nothing new is converted.
  // A list whose archives were all done with gives way to a new one.
  void add(std::string path, std::string shown, const std::string& refusal = std::string());
  // The run under way becomes the list's first line, converting, so that
  // its outcome stays in view above the drops that came in during it.
  void add_run(std::string shown);

  // The next queued archive, now converting; null when none is left. A
  // list being worked through takes drops at its end.
  Entry* next();
  // The archive converting, if any: its outcome is the next one told.
  Entry* converting();
  // The archive converting comes to `state` with `outcome`.
  void finish(State state, std::string outcome = std::string());
  // The window closes: what still waits is not converted.
  void close();

  // Whether an archive waits or converts: the list has no summary yet.
  bool left() const;
  bool closing() const { return closing_; }
  std::size_t count(State state) const { return counts()[static_cast<std::size_t>(state)]; }
  std::array<std::size_t, state_count> counts() const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The index of the line the view follows: the newest one that is no
  // longer queued.
  std::size_t newest_begun() const;
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  void begin_new_list_if_done();

  // A deque: a drop during a conversion adds to it while the entry in hand
  // is referred to.
  std::deque<Entry> entries_;
  bool closing_ = false;
};

// Whether a line tells of an archive that was not converted, which the view
// marks.
bool went_wrong(DropQueue::State state);

}  // namespace app
