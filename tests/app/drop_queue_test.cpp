// The queue of archives converted one after another: its order, what each
// line came to, and what the summary counts, with no window or runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/drop_queue.h"

namespace {

using app::DropQueue;
using State = DropQueue::State;

std::vector<std::string> shown(const DropQueue& queue) {
  std::vector<std::string> lines;
  for (const DropQueue::Entry& entry : queue.entries()) {
    lines.push_back(entry.shown);
  }
  return lines;
}

// Converts every queued archive, each to the next of `outcomes`.
void convert_all(DropQueue& queue, const std::vector<State>& outcomes) {
  for (State outcome : outcomes) {
    ASSERT_NE(queue.next(), nullptr);
    queue.finish(outcome, "done");
  }
  EXPECT_EQ(queue.next(), nullptr);
}

TEST(DropQueue, ConvertsInOrderAndCountsEachOutcome) {
  DropQueue queue;
  queue.add("/a.zip", "a");
  queue.add("", "https://example.org/b.zip", "not a local file");
  queue.add("/c.zip", "c");
  EXPECT_EQ(queue.entries()[1].state, State::refused) << "a URL waited for a conversion";
  EXPECT_EQ(queue.entries()[1].outcome, "not a local file");
  DropQueue::Entry* first = queue.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->shown, "a");
  EXPECT_EQ(queue.converting(), first);
  // A drop while the first converts joins the list at its end.
  queue.add("/d.zip", "d");
  queue.finish(State::converted);
  convert_all(queue, {State::failed, State::converted});
  EXPECT_EQ(shown(queue), (std::vector<std::string>{"a", "https://example.org/b.zip", "c", "d"}));
  EXPECT_FALSE(queue.left());
  EXPECT_EQ(queue.count(State::converted), 2u);
  EXPECT_EQ(queue.count(State::refused), 1u);
  EXPECT_EQ(queue.count(State::failed), 1u);
}

TEST(DropQueue, ADoneListGivesWayToTheNextDrop) {
  DropQueue queue;
  queue.add("/a.zip", "a");
  convert_all(queue, {State::converted});
  queue.add("/b.zip", "b");
  EXPECT_EQ(shown(queue), std::vector<std::string>{"b"});
}

TEST(DropQueue, ARunUnderWayLeadsTheDropsThatCameDuringIt) {
  DropQueue queue;
  queue.add("/earlier.zip", "earlier");
  convert_all(queue, {State::refused});
  queue.add_run("run");
  queue.add("/dropped.zip", "dropped");
  EXPECT_EQ(shown(queue), (std::vector<std::string>{"run", "dropped"})) << "the earlier list stayed";
  // The run's outcome is the first told, and it goes to the run's line.
  queue.finish(State::converted);
  EXPECT_EQ(queue.entries()[0].state, State::converted);
  EXPECT_EQ(queue.entries()[1].state, State::queued);
  EXPECT_TRUE(queue.left());
  convert_all(queue, {State::converted});
  EXPECT_EQ(queue.count(State::converted), 2u) << "the summary left the run out";
  EXPECT_EQ(queue.size(), 2u);
}

TEST(DropQueue, AClosingWindowConvertsNothingMore) {
  DropQueue queue;
  queue.add("/a.zip", "a");
  queue.add("/b.zip", "b");
  ASSERT_NE(queue.next(), nullptr);
  queue.close();
  queue.add("/c.zip", "c");
  EXPECT_EQ(queue.next(), nullptr);
  EXPECT_EQ(queue.entries()[1].state, State::not_converted);
  EXPECT_EQ(queue.entries()[2].state, State::not_converted);
  // The archive in hand is still told as it ends.
  EXPECT_TRUE(queue.left());
  queue.finish(State::not_converted);
  EXPECT_FALSE(queue.left());
  EXPECT_EQ(queue.count(State::not_converted), 3u);
}

TEST(DropQueue, TheViewFollowsTheNewestLineBegun) {
  DropQueue queue;
  for (const char* name : {"a", "b", "c"}) {
    queue.add(std::string("/") + name, name);
  }
  EXPECT_EQ(queue.newest_begun(), 0u);
  queue.next();
  queue.finish(State::converted);
  queue.next();
  EXPECT_EQ(queue.newest_begun(), 1u);
}

}  // namespace
