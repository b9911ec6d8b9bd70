// The backup protocol (platform/backup_replace.h) over steps of a fake file
// system that fail, or end the process, at each step in turn: whatever
// happens, the job or its conversion is at the job archive's path once the
// next open has put things right, and no step removes the only copy of
// either.
#include "platform/backup_replace.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using platform::backup::name_for;

const std::string job_path = "C:\\jobs\\job.zip";
const std::string temporary_path = job_path + ".tmp";
constexpr std::size_t limit = 255;
const std::string backup_path = name_for(job_path, limit);
constexpr char job[] = "the job";
constexpr char conversion[] = "its conversion";

// The process ended at a step: nothing after it runs.
struct Ended {};

// Files by name; a held file is followed by its content's current name.
class FakeSteps : public platform::backup::Steps {
 public:
  std::map<std::string, std::string> files;
  // The steps (counted from 0) that fail with EACCES, and the one where the
  // process ends before it acts.
  std::set<int> failing;
  std::optional<int> ending;
  int steps = 0;

  int hold(const std::string& path) override {
    if (int refused = enter()) {
      return refused;
    }
    if (files.count(path) == 0) {
      errno = ENOENT;
      return -1;
    }
    held_ = path;
    return 0;
  }

  int move_held(const std::string& to) override {
    if (int refused = enter()) {
      return refused;
    }
    if (!rename(held_, to)) {
      return -1;
    }
    held_ = to;
    return 0;
  }

  int move(const std::string& from, const std::string& to) override {
    if (int refused = enter()) {
      return refused;
    }
    return rename(from, to) ? 0 : -1;
  }

  int remove_held() override {
    if (int refused = enter()) {
      return refused;
    }
    files.erase(held_);
    return 0;
  }

  int exists(const std::string& path) override {
    if (int refused = enter()) {
      return refused;
    }
    return files.count(path) != 0 ? 1 : 0;
  }

  std::size_t name_limit(const std::string&) override { return limit; }

 private:
  int enter() {
    int step = steps++;
    if (ending == step) {
      throw Ended{};
    }
    if (failing.count(step) != 0) {
      errno = EACCES;
      return -1;
    }
    return 0;
  }

  bool rename(const std::string& from, const std::string& to) {
    if (files.count(to) != 0 || files.count(from) == 0) {
      errno = files.count(to) != 0 ? EEXIST : ENOENT;
      return false;
    }
    files[to] = files[from];
    files.erase(from);
    return true;
  }

  std::string held_;
};

FakeSteps before_the_replace() {
  FakeSteps steps;
  steps.files = {{job_path, job}, {temporary_path, conversion}};
  return steps;
}

// What the next open finds at the job archive's path after putting right
// what `left` holds, with steps that do not fail.
std::map<std::string, std::string> after_the_next_open(const std::map<std::string, std::string>& left) {
  FakeSteps next;
  next.files = left;
  std::string path = job_path;
  EXPECT_EQ(platform::backup::put_right(next, path), 0);
  EXPECT_EQ(path, job_path);
  return next.files;
}

// Hold, move to the backup, move the conversion, remove the backup: four
// steps, and a fifth (the job moved back) where the third fails.
constexpr int replace_steps = 5;

TEST(BackupReplace, AFailureAtEachStepLeavesTheJobOrItsConversionAtItsPath) {
  const std::set<int> failures[] = {{0}, {1}, {2}, {3}, {2, 3}};
  for (const std::set<int>& failing : failures) {
    SCOPED_TRACE("failing step " + std::to_string(*failing.begin()) + (failing.size() > 1 ? " and the next" : ""));
    FakeSteps steps = before_the_replace();
    steps.failing = failing;
    bool from_kept = false;
    int result = platform::backup::replace(steps, temporary_path, job_path, from_kept);
    if (result == 0) {
      // Only the backup's removal may fail once the conversion has the name.
      EXPECT_EQ(steps.files.at(job_path), conversion);
    } else if (from_kept) {
      EXPECT_EQ(failing.size(), 2u);
      EXPECT_EQ(steps.files.at(backup_path), job);
      EXPECT_EQ(steps.files.at(temporary_path), conversion);
    } else {
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(steps.files.at(job_path), job);
      EXPECT_EQ(steps.files.count(backup_path), 0u);
    }
    std::map<std::string, std::string> next = after_the_next_open(steps.files);
    EXPECT_EQ(next.at(job_path), result == 0 ? conversion : job);
    EXPECT_EQ(next.count(backup_path), 0u);
  }
}

TEST(BackupReplace, AProcessEndedAtEachStepLeavesWhatTheNextOpenPutsRight) {
  for (int step = 0; step < replace_steps; ++step) {
    SCOPED_TRACE("ended at step " + std::to_string(step));
    FakeSteps steps = before_the_replace();
    steps.ending = step;
    bool from_kept = false;
    bool ended = false;
    try {
      platform::backup::replace(steps, temporary_path, job_path, from_kept);
    } catch (const Ended&) {
      ended = true;
    }
    // Past the last step the replace ends on its own.
    EXPECT_EQ(ended, step < 4);
    std::map<std::string, std::string> next = after_the_next_open(steps.files);
    const std::string& at_path = next.at(job_path);
    EXPECT_TRUE(at_path == job || at_path == conversion) << at_path;
    // The conversion goes only by taking the job's place.
    EXPECT_TRUE(at_path == conversion || next.at(temporary_path) == conversion);
    EXPECT_EQ(next.count(backup_path), 0u);
  }
}

TEST(BackupReplace, TheNextOpenPutsRightWhatItFinds) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    std::string given;
    std::set<int> failing;
    int result;
    std::map<std::string, std::string> left;
  };
  const Case cases[] = {
      {"the backup alone", {{backup_path, job}}, job_path, {}, 0, {{job_path, job}}},
      {"the backup alone, given by its own name", {{backup_path, job}}, backup_path, {}, 0, {{job_path, job}}},
      {"the conversion at the path, the backup beside it",
       {{job_path, conversion}, {backup_path, job}},
       job_path,
       {},
       0,
       {{job_path, conversion}}},
      {"no backup", {{job_path, job}}, job_path, {}, 0, {{job_path, job}}},
      {"a missing path and no backup", {}, job_path, {}, 0, {}},
      {"the backup's presence unknown", {{backup_path, job}}, job_path, {0}, -1, {{backup_path, job}}},
      {"the backup not moved back", {{backup_path, job}}, job_path, {2}, -1, {{backup_path, job}}},
      {"the backup not removed",
       {{job_path, conversion}, {backup_path, job}},
       job_path,
       {3},
       -1,
       {{job_path, conversion}, {backup_path, job}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSteps steps;
    steps.files = c.files;
    steps.failing = c.failing;
    std::string path = c.given;
    EXPECT_EQ(platform::backup::put_right(steps, path), c.result);
    EXPECT_EQ(steps.files, c.left);
    if (c.result == 0) {
      EXPECT_EQ(path, job_path);
    }
  }
}

TEST(BackupReplace, TheBackupsNameFitsTheFolder) {
  const std::string long_name = "/jobs/J" + std::string(83 * 3, 'x') + ".zip";
  struct Case {
    const char* label;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a short name", job_path, job_path + ".dove-backup"},
      {"a name cut to fit", long_name, long_name.substr(0, 6 + 243) + ".dove-backup"},
      // U+65E5 is three bytes: the cut falls before a whole character.
      {"a cut never inside a character", "/jobs/" + std::string(1, 'J') + [] {
         std::string text;
         for (int i = 0; i < 83; ++i) text += "\xe6\x97\xa5";
         return text;
       }() + ".zip",
       "/jobs/J" + [] {
         std::string text;
         for (int i = 0; i < 80; ++i) text += "\xe6\x97\xa5";
         return text;
       }() + ".dove-backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(name_for(c.path, limit), c.expected);
    EXPECT_LE(name_for(c.path, limit).size() - platform::name_start_of(c.path), limit);
  }
}

}  // namespace
