// The snapshot swap: a missing destination renamed into place, an existing
// folder kept and its entries replaced one by one under a journal, the moves
// undone on failure, and a swap stopped at any step carried on by the next
// pull or plan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <thread>

#include "pull_fixture.h"
#include "sync/fault_point.h"
#include "sync/pull_destination.h"

namespace velmora::testing {
namespace {

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Every file below `dir` with its bytes ("<dir>" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  return out;
}

// Stderr of `fn`, while it runs.
template <class Fn>
std::string stderr_of(Fn fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

int real_rename(const fs::path& from, const fs::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Stands for the process dying at a step: nothing after it runs.
struct Crash {};

// Records the steps reached; throws Crash at `crash_at` ("step" or
// "step#n", the n-th time it is reached) when given.
class StepHook {
 public:
  explicit StepHook(std::string crash_at = {}, std::function<void(std::string_view)> also = {}) {
    std::size_t nth = 1;
    if (auto hash = crash_at.find('#'); hash != std::string::npos) {
      nth = std::stoul(crash_at.substr(hash + 1));
      crash_at.resize(hash);
    }
    set_fault_hook([this, crash_at, nth, also](std::string_view step) {
      steps.emplace_back(step);
      if (also) also(step);
      if (step == crash_at && static_cast<std::size_t>(std::count(steps.begin(), steps.end(), crash_at)) == nth)
        throw Crash{};
    });
  }
  ~StepHook() { set_fault_hook({}); }
  std::vector<std::string> steps;
};

class InstallTest : public PullTest {
 public:
  fs::path dest() const { return root_ / "dest"; }
  fs::path staging() const { return staging_.empty() ? root_ / ".velmora-pull-TESTED" : staging_; }
  fs::path snapshot() const { return staging() / "snapshot"; }
  std::vector<std::string> backups() const { return leftovers(root_, ".velmora-backup-"); }

  // The old tree: pages a and b (pull's), the user's NOTES.txt; the new
  // tree: a, b and c, each saying "new".
  void old_and_new() {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"a", "b"}) spit(dest() / name / "page.txt", std::string("old ") + name);
    spit(dest() / "NOTES.txt", "mine");
    ::chmod(dest().c_str(), 0750);
    // Named for the destination, as a pull's is.
    auto folder = PullWorkFolder::create(dest(), PullWorkFolder::Kind::Staging);
    ASSERT_TRUE(folder.ok());
    folder->keep();
    staging_ = folder->path();
    for (const char* name : {"a", "b", "c"}) spit(snapshot() / name / "page.txt", std::string("new ") + name);
  }
  SwapOptions pulls_own() const { return SwapOptions{.written = std::set<std::string>{"a", "b"}, .rename = {}}; }
  std::map<std::string, std::string> new_tree() const {
    return {{"NOTES.txt", "mine"}, {"a", "<dir>"}, {"a/page.txt", "new a"}, {"b", "<dir>"}, {"b/page.txt", "new b"},
            {"c", "<dir>"}, {"c/page.txt", "new c"}};
  }
  std::map<std::string, std::string> old_tree() const {
    return {{"NOTES.txt", "mine"}, {"a", "<dir>"}, {"a/page.txt", "old a"}, {"b", "<dir>"}, {"b/page.txt", "old b"}};
  }

  fs::path staging_;
};

TEST_F(InstallTest, InstallsIntoMissingAndExistingFoldersKeepingTheFolderItself) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}},
      {"empty directory", [](const fs::path& d) { fs::create_directories(d); }},
      {"old tree", [](const fs::path& d) { spit(d / "deep" / "old.txt", "old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.prepare(dest());
    const bool existed = fs::exists(dest());
    if (existed) ::chmod(dest().c_str(), 0710);
    const struct stat before = existed ? stat_of(dest()) : stat_of(root_);
    spit(snapshot() / "new.txt", "new");
    auto st = install_pull_snapshot(snapshot(), dest());
    ASSERT_TRUE(st.ok()) << st.error().display();
    EXPECT_EQ(names_in(dest()), std::vector<std::string>{"new.txt"});
    EXPECT_TRUE(backups().empty());
    if (existed) {
      const struct stat after = stat_of(dest());
      EXPECT_EQ(after.st_ino, before.st_ino) << "the folder itself stays";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_TRUE(fs::is_empty(snapshot()));
    } else {
      EXPECT_FALSE(fs::exists(snapshot())) << "renamed into place";
    }
  }
  // Nor does the swap take a file for a folder.
  fs::remove_all(dest());
  spit(dest(), "file");
  auto refused = install_pull_snapshot(snapshot(), dest());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "pull destination `" + dest().string() + "` is not a directory");
  EXPECT_EQ(slurp(dest()), "file");
}

// Entries pull did not write stay where they are, unless the new tree has
// one of the name: it replaces that one.
TEST_F(InstallTest, OnlyTheEntriesPullWroteAndTheNewTreesAreReplaced) {
  spit(dest() / "page--1" / "old.txt", "old");
  spit(dest() / "gone--2" / "old.txt", "old");
  spit(dest() / "NOTES.txt", "mine");
  spit(dest() / ".git" / "HEAD", "ref");
  spit(dest() / "clash--3" / "mine.txt", "mine");
  spit(snapshot() / "page--1" / "new.txt", "new");
  spit(snapshot() / "new--4" / "new.txt", "new");
  spit(snapshot() / "clash--3" / "new.txt", "new");
  const auto notes = stat_of(dest() / "NOTES.txt").st_ino;
  const auto git = stat_of(dest() / ".git").st_ino;
  auto st = install_pull_snapshot(snapshot(), dest(),
                                  SwapOptions{.written = std::set<std::string>{"page--1", "gone--2"}, .rename = {}});
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(names_in(dest()), (std::vector<std::string>{".git", "NOTES.txt", "clash--3", "new--4", "page--1"}));
  EXPECT_EQ(names_in(dest() / "page--1"), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(names_in(dest() / "clash--3"), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(stat_of(dest() / "NOTES.txt").st_ino, notes);
  EXPECT_EQ(stat_of(dest() / ".git").st_ino, git);
  EXPECT_TRUE(backups().empty());
}

// The moves are a aside, a in, b aside, b in, c in: a failure at any of
// them undoes the ones before, and the destination is as it was.
TEST_F(InstallTest, AFailedMoveUndoesEveryMoveMade) {
  for (const int failing : {1, 2, 3, 5}) {
    SCOPED_TRACE(failing);
    old_and_new();
    const auto a = stat_of(dest() / "a").st_ino;
    int calls = 0;
    SwapOptions options = pulls_own();
    options.rename = [&](const fs::path& from, const fs::path& to) {
      return ++calls == failing ? EIO : real_rename(from, to);
    };
    auto st = install_pull_snapshot(snapshot(), dest(), options);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outer_message(), "failed to install pulled snapshot at " + dest().string());
    EXPECT_EQ(st.error().find_cli_error(), nullptr);
    EXPECT_EQ(tree_of(dest()), old_tree());
    EXPECT_EQ(stat_of(dest() / "a").st_ino, a);
    EXPECT_EQ(names_in(snapshot()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(pull_swap_pending(dest()));
  }
}

// The journal is read back as UTF-8: an entry it could not name stops the
// swap before its first move.
TEST_F(InstallTest, ANameTheJournalCannotHoldStopsTheSwapBeforeAnyMove) {
  old_and_new();
  spit(dest() / "caf\xe9--9" / "page.txt", "old");
  const auto before = tree_of(dest());
  auto st = install_pull_snapshot(snapshot(), dest());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().find_cli_error()->message,
            "pull cannot replace `caf\xef\xbf\xbd--9`: its name is not valid UTF-8");
  EXPECT_EQ(tree_of(dest()), before);
  EXPECT_EQ(names_in(snapshot()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(backups().empty());
}

// Where the undo fails too, the journal stays and the next command carries
// the swap on to the new tree.
TEST_F(InstallTest, AnUndoThatFailsLeavesTheSwapToTheNextCommand) {
  old_and_new();
  int calls = 0;
  SwapOptions options = pulls_own();
  options.rename = [&](const fs::path& from, const fs::path& to) {
    ++calls;
    if (calls == 4) return EIO;    // b in
    if (calls == 5) return EBUSY;  // b back from the backup
    return real_rename(from, to);
  };
  auto st = install_pull_snapshot(snapshot(), dest(), options);
  ASSERT_FALSE(st.ok());
  const CliError* e = st.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CliErrorKind::Unexpected);
  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path previous = root_ / kept[0] / "previous";
  const std::string install_text = "failed to move " + (snapshot() / "b").string() + " to " + (dest() / "b").string() +
                                   ": " + Error::io(EIO).display();
  const std::string restore_text = Error::io(EBUSY).display();
  EXPECT_EQ(e->message, "failed to install pulled snapshot at " + dest().string() +
                            " and failed to move its entries back; the entries taken out are in " + previous.string() +
                            ": install error: " + install_text + "; restore error: " + restore_text);
  EXPECT_EQ(e->hint, "resolve the filesystem error, then run `velmora plan " + dest().string() +
                         "`, which finishes the swap");
  EXPECT_EQ(*e->details, (nlohmann::json{{"operation", "install_pull_snapshot"},
                                         {"destination", dest().string()},
                                         {"recovery_path", previous.string()},
                                         {"install_error", install_text},
                                         {"restore_error", restore_text}}));
  EXPECT_EQ(slurp(previous / "b" / "page.txt"), "old b");
  EXPECT_TRUE(pull_swap_pending(dest()));

  const std::string note = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), false).ok()); });
  EXPECT_EQ(note, "note: finished a pull into `" + dest().string() +
                      "` that was stopped while it replaced its entries; `" + dest().string() +
                      "` holds the new pull\n");
  EXPECT_EQ(tree_of(dest()), new_tree());
  EXPECT_EQ(leftovers(root_, ".velmora-"), std::vector<std::string>{});
}

// Stopped at each step of the swap, the next pull or plan of the
// destination ends with the whole new tree, in the same folder, and the
// user's file where it was.
TEST_F(InstallTest, AStopAtEveryStepIsCarriedOnByTheNextPullOrPlan) {
  const std::vector<std::string> steps = {"pull:swap-recorded", "pull:entry-aside",   "pull:entry-in",
                                          "pull:entry-aside#2", "pull:entry-in#2",    "pull:entry-in#3",
                                          "pull:entries-moved", "pull:swap-done",     "pull:journal-removed"};
  {
    old_and_new();
    StepHook all;
    ASSERT_TRUE(install_pull_snapshot(snapshot(), dest(), pulls_own()).ok());
    EXPECT_EQ(all.steps, (std::vector<std::string>{"pull:swap-recorded", "pull:entry-aside", "pull:entry-in",
                                                   "pull:entry-aside", "pull:entry-in", "pull:entry-in",
                                                   "pull:entries-moved", "pull:swap-done", "pull:journal-removed"}))
        << "every step is in the matrix";
  }
  for (const bool as_pull : {false, true}) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step + (as_pull ? " then pull" : " then plan"));
      old_and_new();
      const auto folder = stat_of(dest());
      const auto notes = stat_of(dest() / "NOTES.txt").st_ino;
      {
        StepHook hook(step);
        EXPECT_THROW((void)install_pull_snapshot(snapshot(), dest(), pulls_own()), Crash);
      }
      const bool journal_left = step != "pull:journal-removed";
      EXPECT_EQ(pull_swap_pending(dest()), journal_left);
      const std::string said = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), as_pull).ok()); });
      EXPECT_EQ(said.find("note: finished a pull into") != std::string::npos, journal_left) << said;
      EXPECT_EQ(tree_of(dest()), new_tree());
      EXPECT_EQ(stat_of(dest()).st_ino, folder.st_ino);
      EXPECT_EQ(stat_of(dest()).st_mode, folder.st_mode);
      EXPECT_EQ(stat_of(dest() / "NOTES.txt").st_ino, notes);
      EXPECT_FALSE(pull_swap_pending(dest()));
      // What is left needs nobody: the next pull removes it.
      remove_own_leftover_pull_folders(dest());
      EXPECT_EQ(leftovers(root_, ".velmora-"), std::vector<std::string>{});
    }
  }
}

// An old entry saved into while the swap ran is not deleted with the
// backup: the backup stays, and pull refuses until it is dealt with.
TEST_F(InstallTest, AnEntryChangedWhileTheSwapRanIsKept) {
  old_and_new();
  std::string warned;
  {
    StepHook hook({}, [&](std::string_view step) {
      if (step != "pull:entry-aside") return;
      for (const auto& backup : backups()) spit(root_ / backup / "previous" / "a" / "page.txt", "saved late");
    });
    warned = stderr_of([&] { EXPECT_TRUE(install_pull_snapshot(snapshot(), dest(), pulls_own()).ok()); });
  }
  fs::remove_all(staging());  // as the pull does
  EXPECT_EQ(tree_of(dest()), new_tree());
  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path backup = root_ / kept[0];
  EXPECT_EQ(slurp(backup / "previous" / "a" / "page.txt"), "saved late");
  EXPECT_EQ(warned, "warning: `" + (dest() / "a").string() + "` changed while a pull replaced it; what it held is kept in `" +
                        (backup / "previous" / "a").string() + "`\n");
  const std::string told = "`" + backup.string() + "` holds entries of `" + dest().string() +
                           "` that changed while a pull replaced them; `" + dest().string() +
                           "` holds the new pull. Keep what you need from `" + (backup / "previous").string() +
                           "`, then remove the backup with `rm -r '" + backup.string() + "'`";
  auto pull = check_leftover_pull_folders(dest(), true);
  ASSERT_FALSE(pull.ok());
  EXPECT_EQ(pull.error().find_cli_error()->hint, told);
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), false).ok()); }),
            "warning: " + told + "\n");
  remove_own_leftover_pull_folders(dest());
  EXPECT_EQ(slurp(backup / "previous" / "a" / "page.txt"), "saved late");
}

// A stopped swap whose entries are not where any step puts them, or whose
// journal would move something elsewhere, is refused and left as it is; one
// that moved nothing and lost its snapshot is dropped.
TEST_F(InstallTest, AStoppedSwapThatCannotBeCarriedOnIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    const char* step;
    std::function<void(InstallTest&, const fs::path& backup)> after;
    const char* refusal;  // the part after "cannot be finished: "; none: dropped
  };
  const std::vector<Case> cases = {
      {"a pulled entry lost", "pull:entry-aside#2",
       [](InstallTest& t, const fs::path&) { fs::remove_all(t.snapshot() / "b"); }, "the pulled `b` is gone from `"},
      {"a journal naming a path elsewhere", "pull:entry-aside#2",
       [](InstallTest&, const fs::path& backup) {
         std::string journal = slurp(backup / "journal.json");
         journal.replace(journal.find("\"a\""), 3, "\"../a\"");
         spit(backup / "journal.json", journal);
       },
       "names a path outside the destination's folders"},
      {"nothing moved, snapshot gone", "pull:swap-recorded",
       [](InstallTest& t, const fs::path&) { fs::remove_all(t.staging()); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    old_and_new();
    {
      StepHook hook(c.step);
      EXPECT_THROW((void)install_pull_snapshot(snapshot(), dest(), pulls_own()), Crash);
    }
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    const fs::path backup = root_ / kept[0];
    c.after(*this, backup);
    const auto stopped = tree_of(dest());
    Status plan;
    const std::string said = stderr_of([&] { plan = check_leftover_pull_folders(dest(), false); });
    if (c.refusal == nullptr) {
      ASSERT_TRUE(plan.ok()) << plan.error().display();
      EXPECT_EQ(tree_of(dest()), old_tree());
      EXPECT_EQ(said, "note: a pull into `" + dest().string() +
                          "` was stopped before it replaced any entry; removed its backup `" + backup.string() + "`\n");
      EXPECT_TRUE(backups().empty());
      continue;
    }
    ASSERT_FALSE(plan.ok());
    const CliError* e = plan.error().find_cli_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, CliErrorKind::Conflict);
    const std::string opening = "a pull into `" + dest().string() +
                                "` was stopped while it replaced its entries, and cannot be finished: ";
    EXPECT_EQ(e->message.substr(0, opening.size()), opening);
    EXPECT_NE(e->message.find(c.refusal), std::string::npos) << e->message;
    EXPECT_NE(e->hint->find("the entries it took out of `" + dest().string() + "` are in `" +
                            (backup / "previous").string() + "`"),
              std::string::npos)
        << *e->hint;
    EXPECT_EQ(tree_of(dest()), stopped);
    EXPECT_EQ(slurp(backup / "previous" / "a" / "page.txt"), "old a");
    EXPECT_FALSE(check_pull_destination(dest(), true).ok()) << "pull refuses as well";
    remove_own_leftover_pull_folders(dest());
    EXPECT_TRUE(fs::exists(backup / "journal.json"));
  }
}

// A command that meets a swap in progress waits for it rather than read a
// tree half swapped.
TEST_F(InstallTest, ACommandWaitsForASwapInProgress) {
  old_and_new();
  {
    StepHook hook("pull:entry-in");
    EXPECT_THROW((void)install_pull_snapshot(snapshot(), dest(), pulls_own()), Crash);
  }
  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  // Held as a running pull holds it.
  const int fd = ::open((root_ / kept[0]).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(find_leftover_pull_folders(dest())->size() == 1u) << "only the staging folder is a leftover";
  std::thread done([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  const std::string said = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), false).ok()); });
  done.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_NE(said.find("note: finished a pull into"), std::string::npos) << said;
  EXPECT_EQ(tree_of(dest()), new_tree());
}

TEST_F(InstallTest, FailedInstallWithoutOldDestinationLeavesNothing) {
  auto st = install_pull_snapshot(root_ / "no-such-snapshot", dest());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().outer_message(), "failed to install pulled snapshot at " + dest().string());
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallTest, SyncTreeFlushesEveryFileAndRefusesAMissingTree) {
  spit(snapshot() / "a" / "b" / "c.txt", "c");
  fs::create_symlink("/no/such/target", snapshot() / "link");
  auto st = sync_tree(snapshot());
  EXPECT_TRUE(st.ok()) << st.error().display();
  EXPECT_FALSE(sync_tree(root_ / "no-such-tree").ok());
}

// A folder a pull works in, as a pull killed while holding it leaves it: the
// child process creates it and dies without its destructors.
fs::path work_folder_of_killed_pull(const fs::path& destination, PullWorkFolder::Kind kind) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto folder = PullWorkFolder::create(destination, kind);
    const std::string path = folder.ok() ? folder->path().string() : std::string();
    (void)!::write(pipe_fds[1], path.data(), path.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string path;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) path.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(fs::is_directory(path)) << path;
  return path;
}

// What an earlier release left when it was stopped between the two renames
// of its whole-folder swap: the old tree only in the backup, which names it.
fs::path backup_of_earlier_release(const fs::path& destination) {
  const fs::path backup = work_folder_of_killed_pull(destination, PullWorkFolder::Kind::Backup);
  spit(backup / "destination", destination.filename().string());
  EXPECT_EQ(std::rename(destination.c_str(), (backup / "previous").c_str()), 0);
  return backup;
}

TEST_F(InstallTest, FollowingTheRestoreHintBringsTheOldTreeBack) {
  spit(dest() / "old.txt", "old");
  const fs::path backup = backup_of_earlier_release(dest());
  auto found = find_leftover_pull_folders(dest());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  ASSERT_TRUE(found->front().holds_previous_tree);
  const std::string text = describe_leftover_pull_folder(found->front(), dest());
  EXPECT_EQ(text, "`" + backup.string() + "` holds the tree that was in `" + dest().string() +
                      "` before a pull was stopped, and `" + dest().string() + "` is missing; restore it with `mv '" +
                      (backup / "previous").string() + "' '" + dest().string() + "' && rm -r '" + backup.string() +
                      "'`");
  for (const bool as_pull : {true, false}) {
    auto refused = check_leftover_pull_folders(dest(), as_pull);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find_cli_error()->message,
              "a backup left by a stopped pull lies beside `" + dest().string() + "`");
    EXPECT_EQ(refused.error().find_cli_error()->hint, text);
  }
  // The backup names its destination, so it is told as dest's from beside
  // another folder too.
  auto beside = find_leftover_pull_folders(root_ / "sibling");
  ASSERT_TRUE(beside.ok());
  ASSERT_EQ(beside->size(), 1u);
  EXPECT_EQ(beside->front().owner, LeftoverOwner::OtherDestination);
  EXPECT_EQ(beside->front().owner_path, dest());
  EXPECT_EQ(describe_leftover_pull_folder(beside->front(), root_ / "sibling"), text);
  ASSERT_EQ(std::rename((backup / "previous").c_str(), dest().c_str()), 0);
  ASSERT_EQ(fs::remove_all(backup), 2u);  // the folder and the name it recorded
  EXPECT_EQ(slurp(dest() / "old.txt"), "old");
  EXPECT_TRUE(check_leftover_pull_folders(dest(), true).ok());
  EXPECT_TRUE(check_leftover_pull_folders(dest(), false).ok());
}

TEST_F(InstallTest, AFolderARunningPullHoldsIsNoLeftoverOfAnyDestination) {
  const fs::path sibling = root_ / "sibling";
  spit(sibling / "keep.txt", "x");
  fs::path held;
  {
    auto staging = PullWorkFolder::create(sibling, PullWorkFolder::Kind::Staging);
    ASSERT_TRUE(staging.ok()) << staging.error().display();
    auto own = PullWorkFolder::create(dest(), PullWorkFolder::Kind::Staging);
    ASSERT_TRUE(own.ok());
    held = staging->path();
    spit(held / "snapshot" / "a.txt", "a");
    for (const fs::path& d : {dest(), sibling}) {
      SCOPED_TRACE(d.string());
      auto found = find_leftover_pull_folders(d);
      ASSERT_TRUE(found.ok());
      EXPECT_TRUE(found->empty());
      EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(d, true).ok()); }), "");
      EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(d, false).ok()); }), "");
      EXPECT_EQ(stderr_of([&] { remove_own_leftover_pull_folders(d); }), "");
    }
    EXPECT_TRUE(fs::exists(held / "snapshot" / "a.txt"));
    EXPECT_TRUE(fs::exists(own->path()));
  }
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(leftovers(root_, ".velmora-"), std::vector<std::string>{});
}

TEST_F(InstallTest, AKilledPullsLeftoversAreRemovedByTheNextPullOfItsDestinationOnly) {
  const fs::path sibling = root_ / "sibling";
  spit(dest() / "old.txt", "old");
  spit(sibling / "old.txt", "old");
  const fs::path own = work_folder_of_killed_pull(dest(), PullWorkFolder::Kind::Staging);
  const fs::path own_backup = work_folder_of_killed_pull(dest(), PullWorkFolder::Kind::Backup);
  const fs::path other = work_folder_of_killed_pull(sibling, PullWorkFolder::Kind::Staging);
  spit(own / "snapshot" / "page" / "index.md", "x");

  auto found = find_leftover_pull_folders(dest());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 3u);
  for (const auto& leftover : *found)
    EXPECT_EQ(leftover.owner,
              leftover.path == other ? LeftoverOwner::OtherDestination : LeftoverOwner::ThisDestination);

  // Plan reports them all, as before.
  const std::string plan = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), false).ok()); });
  EXPECT_NE(plan.find("`" + own.string() + "` was left by a stopped pull; `" + dest().string()), std::string::npos)
      << plan;
  // Pull warns only about the other destination's, told as that one's.
  const std::string other_text = "`" + other.string() + "` was left by a stopped pull; `" + sibling.string() +
                                 "` is whole without it; remove it with `rm -r '" + other.string() + "'`";
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest(), true).ok()); }),
            "warning: " + other_text + "\n");
  const std::string removed = stderr_of([&] { remove_own_leftover_pull_folders(dest()); });
  EXPECT_NE(removed.find("note: removed `" + own.string() + "`, left by a stopped pull of `" + dest().string() + "`"),
            std::string::npos)
      << removed;
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(own_backup));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(slurp(dest() / "old.txt"), "old");
  EXPECT_EQ(stderr_of([&] { remove_own_leftover_pull_folders(dest()); }), "") << "nothing left to remove";

  remove_own_leftover_pull_folders(sibling);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(slurp(sibling / "old.txt"), "old");
}

// A stopped swap of one folder is told, from beside it, as that folder's,
// and its folders are not removed by the pulls of another.
TEST_F(InstallTest, AStoppedSwapBesideIsToldAsItsFoldersAndLeftAlone) {
  old_and_new();
  spit(root_ / "sibling" / "keep.txt", "x");
  {
    StepHook hook("pull:entry-in");
    EXPECT_THROW((void)install_pull_snapshot(snapshot(), dest(), pulls_own()), Crash);
  }
  const fs::path backup = root_ / backups().at(0);
  const std::string warned =
      stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(root_ / "sibling", true).ok()); });
  EXPECT_EQ(warned, "warning: `" + backup.string() + "` records a pull into `" + dest().string() +
                        "` that was stopped while it replaced its entries; the next pull or `velmora plan` of `" +
                        dest().string() + "` finishes it\nwarning: `" + staging().string() +
                        "` holds entries of a pull into `" + dest().string() +
                        "` that was stopped while it replaced its entries; the next pull or `velmora plan` of `" +
                        dest().string() + "` puts them in place\n");
  remove_own_leftover_pull_folders(root_ / "sibling");
  remove_own_leftover_pull_folders(dest());
  EXPECT_TRUE(fs::exists(backup / "journal.json"));
  EXPECT_TRUE(fs::exists(snapshot() / "b"));
  ASSERT_TRUE(check_leftover_pull_folders(dest(), false).ok());
  EXPECT_EQ(tree_of(dest()), new_tree());
}

// A backup holding the tree that was in the destination is reported and
// kept, by this destination's pulls and by its neighbours'.
TEST_F(InstallTest, ABackupOfThePreviousTreeIsReportedNeverRemoved) {
  const fs::path sibling = root_ / "sibling";
  spit(dest() / "old.txt", "old");
  spit(sibling / "old.txt", "old");
  const fs::path backup = backup_of_earlier_release(dest());
  remove_own_leftover_pull_folders(dest());
  remove_own_leftover_pull_folders(sibling);
  EXPECT_EQ(slurp(backup / "previous" / "old.txt"), "old");
  auto refused = check_leftover_pull_folders(dest(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find_cli_error()->hint.value_or("").find("restore it with `mv '" +
                                                                     (backup / "previous").string()),
            std::string::npos);
  // Beside it, a pull of another folder goes on and names the backup, and
  // the folder whose tree it holds, missing as it is.
  const std::string warned = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(sibling, true).ok()); });
  EXPECT_NE(warned.find("warning: `" + backup.string() + "` holds the tree that was in `" + dest().string() +
                        "` before a pull was stopped, and `" + dest().string() + "` is missing"),
            std::string::npos)
      << warned;
}

TEST(PathPrefix, ComparesWholeComponents) {
  EXPECT_TRUE(path_has_prefix("a/b/c", "a/b"));
  EXPECT_TRUE(path_has_prefix("a/b", "a/b"));
  EXPECT_TRUE(path_has_prefix("a/b/c", "a/b/"));
  EXPECT_FALSE(path_has_prefix("a/bc", "a/b"));
  EXPECT_FALSE(path_has_prefix("a", "a/b"));
}

TEST(PullParentDirectory, IsTheFolderTheDestinationLiesIn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out", "."},   {"x/out", "x"}, {"out/", "."},   {"x/out/", "x"},  // a trailing separator names the folder
      {".", ".."},    {"./", ".."},   {"..", "../.."}, {"x/.", "."},     // seen from inside: the folder above
      {"/a/b", "/a"},
  };
  for (const auto& [destination, parent] : cases) EXPECT_EQ(pull_parent_directory(destination), fs::path(parent)) << destination;
}

}  // namespace
}  // namespace velmora::testing
