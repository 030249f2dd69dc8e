// The snapshot swap: old tree aside, new tree in, old tree back on failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "pull_fixture.h"
#include "sync/fault_point.h"
#include "sync/pull_destination.h"

namespace velmora::testing {
namespace {

class InstallTest : public PullTest {
 public:
  fs::path staged() {
    const fs::path s = root_ / ".velmora-pull-TESTED" / "snapshot";
    spit(s / "new.txt", "new");
    return s;
  }
  std::vector<std::string> backups() const { return leftovers(root_, ".velmora-backup-"); }
};

int real_rename(const fs::path& from, const fs::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

TEST_F(InstallTest, InstallsIntoMissingExistingAndFileDestinations) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}},
      {"empty directory", [](const fs::path& d) { fs::create_directories(d); }},
      {"old tree", [](const fs::path& d) { spit(d / "deep" / "old.txt", "old"); }},
      {"regular file", [](const fs::path& d) { spit(d, "file"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = root_ / "dest";
    fs::remove_all(dest);
    c.prepare(dest);
    const fs::path s = staged();
    auto st = install_pull_snapshot(s, dest);
    ASSERT_TRUE(st.ok()) << st.error().display();
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"new.txt"});
    EXPECT_FALSE(fs::exists(s));
    EXPECT_TRUE(backups().empty());
  }
}

TEST_F(InstallTest, FailedInstallRestoresTheOldTree) {
  const fs::path dest = root_ / "dest";
  spit(dest / "old.txt", "old");
  const fs::path missing_snapshot = root_ / "no-such-snapshot";
  auto st = install_pull_snapshot(missing_snapshot, dest);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().outer_message(), "failed to install pulled snapshot at " + dest.string());
  EXPECT_EQ(st.error().find_cli_error(), nullptr);
  EXPECT_EQ(slurp(dest / "old.txt"), "old");
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallTest, FailedInstallWithoutOldDestinationLeavesNothing) {
  const fs::path dest = root_ / "dest";
  auto st = install_pull_snapshot(root_ / "no-such-snapshot", dest);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().outer_message(), "failed to install pulled snapshot at " + dest.string());
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallTest, OldDestinationThatCannotMoveAsideStaysUntouched) {
  const fs::path dest = root_ / "dest";
  spit(dest / "old.txt", "old");
  const fs::path s = staged();
  auto st = install_pull_snapshot(s, dest, [&](const fs::path& from, const fs::path& to) {
    return from == dest ? EACCES : real_rename(from, to);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().outer_message(), "failed to stage existing destination " + dest.string());
  EXPECT_EQ(slurp(dest / "old.txt"), "old");
  EXPECT_TRUE(fs::exists(s / "new.txt"));
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallTest, FailedRestoreKeepsTheBackupAndNamesIt) {
  const fs::path dest = root_ / "dest";
  spit(dest / "old.txt", "old");
  const fs::path s = staged();
  auto st = install_pull_snapshot(s, dest, [&](const fs::path& from, const fs::path& to) {
    if (from == s) return EXDEV;
    if (to == dest) return EBUSY;  // the restore
    return real_rename(from, to);
  });
  ASSERT_FALSE(st.ok());
  const CliError* e = st.error().find_cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CliErrorKind::Unexpected);

  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path previous = root_ / kept[0] / "previous";
  EXPECT_EQ(slurp(previous / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(dest));
  // Named for its destination: twelve hex digits, "-", six random characters.
  EXPECT_EQ(kept[0].size(), std::string(".velmora-backup-").size() + 12 + 1 + 6);

  const std::string install_text = Error::io(EXDEV).display();
  const std::string restore_text = Error::io(EBUSY).display();
  EXPECT_EQ(e->message, "failed to install pulled snapshot at " + dest.string() +
                            " and failed to restore the previous destination; the previous snapshot is preserved at " +
                            previous.string() + ": install error: " + install_text + "; restore error: " +
                            restore_text);
  EXPECT_EQ(e->hint, "move `" + previous.string() + "` back to `" + dest.string() +
                         "` after resolving the filesystem error");
  ASSERT_TRUE(e->details.has_value());
  EXPECT_EQ(*e->details, (nlohmann::json{{"operation", "install_pull_snapshot"},
                                         {"destination", dest.string()},
                                         {"recovery_path", previous.string()},
                                         {"install_error", install_text},
                                         {"restore_error", restore_text}}));
}

// Stands for the process dying at a step: nothing after it runs.
struct Crash {};

// Records the steps reached; throws Crash at `crash_at` when given.
class StepHook {
 public:
  explicit StepHook(std::string crash_at = {}) : crash_at_(std::move(crash_at)) {
    set_fault_hook([this](std::string_view step) {
      steps.emplace_back(step);
      if (step == crash_at_) throw Crash{};
    });
  }
  ~StepHook() { set_fault_hook({}); }
  std::vector<std::string> steps;

 private:
  std::string crash_at_;
};

int unsupported_exchange(const fs::path&, const fs::path&) { return EINVAL; }

int real_exchange(const fs::path& from, const fs::path& to) {
  return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 << 1 /* RENAME_EXCHANGE */) == 0
             ? 0
             : errno;
}

// Whether `root` (this test's directory) can exchange two paths at all.
bool can_exchange(const fs::path& root) {
  spit(root / "probe-a", "a");
  spit(root / "probe-b", "b");
  const bool ok = real_exchange(root / "probe-a", root / "probe-b") == 0;
  fs::remove(root / "probe-a");
  fs::remove(root / "probe-b");
  return ok;
}

TEST_F(InstallTest, ExchangeSwapsInOneStepAndFallsBackOnlyWhereUnsupported) {
  struct Case {
    const char* name;
    int exchange_errno;  // 0: the real exchange
    bool installed;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"exchange", 0, true, {"pull:after-exchange"}},
      {"EINVAL falls back", EINVAL, true, {"pull:between-renames", "pull:after-renames"}},
      {"ENOSYS falls back", ENOSYS, true, {"pull:between-renames", "pull:after-renames"}},
      {"EXDEV fails and changes nothing", EXDEV, false, {}},
      {"EACCES fails and changes nothing", EACCES, false, {}},
  };
  const bool exchange_works = can_exchange(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exchange_errno == 0 && !exchange_works) continue;
    const fs::path dest = root_ / "dest";
    fs::remove_all(dest);
    fs::remove_all(root_ / ".velmora-pull-TESTED");
    spit(dest / "old.txt", "old");
    const fs::path s = staged();
    StepHook hook;
    bool renamed = false;
    auto st = install_pull_snapshot(
        s, dest,
        [&](const fs::path& from, const fs::path& to) {
          renamed = true;
          return real_rename(from, to);
        },
        [&](const fs::path& from, const fs::path& to) {
          return c.exchange_errno == 0 ? real_exchange(from, to) : c.exchange_errno;
        });
    EXPECT_EQ(st.ok(), c.installed) << (st.ok() ? "" : st.error().display());
    EXPECT_EQ(hook.steps, c.steps);
    EXPECT_TRUE(backups().empty());
    if (c.installed) {
      EXPECT_EQ(names_in(dest), std::vector<std::string>{"new.txt"});
      EXPECT_FALSE(fs::exists(s));
      EXPECT_EQ(renamed, c.exchange_errno != 0);
    } else {
      EXPECT_EQ(st.error().outer_message(), "failed to install pulled snapshot at " + dest.string());
      EXPECT_EQ(names_in(dest), std::vector<std::string>{"old.txt"});
      EXPECT_EQ(names_in(s), std::vector<std::string>{"new.txt"});
      EXPECT_FALSE(renamed);
    }
  }
}

TEST_F(InstallTest, DefaultSwapExchangesWhereTheFileSystemCan) {
  if (!can_exchange(root_)) GTEST_SKIP() << "this file system cannot exchange two paths";
  const fs::path dest = root_ / "dest";
  spit(dest / "old.txt", "old");
  const fs::path s = staged();
  StepHook hook;
  auto st = install_pull_snapshot(s, dest);
  ASSERT_TRUE(st.ok()) << st.error().display();
  EXPECT_EQ(hook.steps, std::vector<std::string>{"pull:after-exchange"});
  EXPECT_EQ(names_in(dest), std::vector<std::string>{"new.txt"});
  EXPECT_FALSE(fs::exists(s));
}

TEST_F(InstallTest, SyncTreeFlushesEveryFileAndRefusesAMissingTree) {
  const fs::path s = staged();
  spit(s / "a" / "b" / "c.txt", "c");
  fs::create_symlink("/no/such/target", s / "link");
  auto st = sync_tree(s);
  EXPECT_TRUE(st.ok()) << st.error().display();
  EXPECT_FALSE(sync_tree(root_ / "no-such-tree").ok());
}

// What a crash at each step of the swap leaves, and what the next pull and
// plan make of it. The staging folder is left too, as a real crash leaves it.
TEST_F(InstallTest, CrashDuringTheSwapIsReportedByTheNextPullAndPlan) {
  struct Case {
    const char* step;
    bool exchange;
    bool destination_left;  // false: only the backup holds the old tree
    bool pull_refuses;
    bool plan_refuses;
    const char* hint_part;  // of the first leftover's description
  };
  const std::vector<Case> cases = {
      {"pull:between-renames", false, false, true, true, "restore it with `mv '"},
      {"pull:after-renames", false, true, true, false, "remove the backup with `rm -r '"},
      {"pull:after-exchange", true, true, false, false, "is whole without it; remove it with `rm -r '"},
  };
  const bool exchange_works = can_exchange(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    if (c.exchange && !exchange_works) continue;
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path dest = root_ / "dest";
    spit(dest / "old.txt", "old");
    const fs::path s = staged();
    {
      StepHook hook(c.step);
      EXPECT_THROW((void)install_pull_snapshot(s, dest, real_rename,
                                               c.exchange ? RenameFn(real_exchange) : RenameFn(unsupported_exchange)),
                   Crash);
    }
    EXPECT_EQ(fs::exists(dest), c.destination_left);

    auto found = find_leftover_pull_folders(dest);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), c.exchange ? 1u : 2u);
    const LeftoverPullFolder first = found->front();
    EXPECT_EQ(found->back().path, root_ / ".velmora-pull-TESTED");
    EXPECT_FALSE(found->back().holds_previous_tree);
    EXPECT_EQ(first.holds_previous_tree, !c.exchange);
    const std::string text = describe_leftover_pull_folder(first, dest);
    EXPECT_NE(text.find(c.hint_part + first.path.string()), std::string::npos) << text;
    // Whatever is left, the old tree still exists somewhere.
    const fs::path old_tree = c.exchange ? s : first.path / "previous";
    EXPECT_EQ(slurp(old_tree / "old.txt"), "old");

    auto pull = check_leftover_pull_folders(dest, true);
    EXPECT_EQ(!pull.ok(), c.pull_refuses);
    auto plan = check_leftover_pull_folders(dest, false);
    EXPECT_EQ(!plan.ok(), c.plan_refuses);
    for (const Status* refused : {&pull, &plan}) {
      if (refused->ok()) continue;
      const CliError* e = refused->error().find_cli_error();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->kind, CliErrorKind::Conflict);
      EXPECT_EQ(e->message, "a backup left by a stopped pull lies beside `" + dest.string() + "`");
      EXPECT_EQ(e->hint, text);
    }
  }
}

TEST_F(InstallTest, FollowingTheRestoreHintBringsTheOldTreeBack) {
  const fs::path dest = root_ / "dest";
  spit(dest / "old.txt", "old");
  const fs::path s = staged();
  {
    StepHook hook("pull:between-renames");
    EXPECT_THROW((void)install_pull_snapshot(s, dest, real_rename, unsupported_exchange), Crash);
  }
  auto found = find_leftover_pull_folders(dest);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 2u);  // the backup and the staging folder
  ASSERT_TRUE(found->front().holds_previous_tree);
  const fs::path backup = found->front().path;
  EXPECT_EQ(describe_leftover_pull_folder(found->front(), dest),
            "`" + backup.string() + "` holds the tree that was in `" + dest.string() +
                "` before a pull was stopped, and `" + dest.string() + "` is missing; restore it with `mv '" +
                (backup / "previous").string() + "' '" + dest.string() + "' && rm -r '" + backup.string() + "'`");
  // The backup names its destination, so it is told as dest's from beside
  // another folder too, dest missing or not.
  auto beside = find_leftover_pull_folders(root_ / "sibling");
  ASSERT_TRUE(beside.ok());
  ASSERT_EQ(beside->size(), 2u);
  EXPECT_EQ(beside->front().owner, LeftoverOwner::OtherDestination);
  EXPECT_EQ(beside->front().owner_path, dest);
  EXPECT_EQ(describe_leftover_pull_folder(beside->front(), root_ / "sibling"),
            describe_leftover_pull_folder(found->front(), dest));
  ASSERT_EQ(std::rename((backup / "previous").c_str(), dest.c_str()), 0);
  ASSERT_EQ(fs::remove_all(backup), 2u);  // the folder and the name it recorded
  fs::remove_all(root_ / ".velmora-pull-TESTED");
  EXPECT_EQ(slurp(dest / "old.txt"), "old");
  EXPECT_TRUE(check_leftover_pull_folders(dest, true).ok());
  EXPECT_TRUE(check_leftover_pull_folders(dest, false).ok());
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

// Stderr of `fn`, while it runs.
template <class Fn>
std::string stderr_of(Fn fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(InstallTest, AFolderARunningPullHoldsIsNoLeftoverOfAnyDestination) {
  const fs::path dest = root_ / "dest";
  const fs::path sibling = root_ / "sibling";
  spit(sibling / "keep.txt", "x");
  fs::path held;
  {
    auto staging = PullWorkFolder::create(sibling, PullWorkFolder::Kind::Staging);
    ASSERT_TRUE(staging.ok()) << staging.error().display();
    auto own = PullWorkFolder::create(dest, PullWorkFolder::Kind::Staging);
    ASSERT_TRUE(own.ok());
    held = staging->path();
    spit(held / "snapshot" / "a.txt", "a");
    for (const fs::path& d : {dest, sibling}) {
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
  const fs::path dest = root_ / "dest";
  const fs::path sibling = root_ / "sibling";
  spit(dest / "old.txt", "old");
  spit(sibling / "old.txt", "old");
  const fs::path own = work_folder_of_killed_pull(dest, PullWorkFolder::Kind::Staging);
  const fs::path own_backup = work_folder_of_killed_pull(dest, PullWorkFolder::Kind::Backup);
  const fs::path other = work_folder_of_killed_pull(sibling, PullWorkFolder::Kind::Staging);
  spit(own / "snapshot" / "page" / "index.md", "x");

  auto found = find_leftover_pull_folders(dest);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 3u);
  for (const auto& leftover : *found)
    EXPECT_EQ(leftover.owner,
              leftover.path == other ? LeftoverOwner::OtherDestination : LeftoverOwner::ThisDestination);

  // Plan reports them all, as before.
  const std::string plan = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest, false).ok()); });
  EXPECT_NE(plan.find("`" + own.string() + "` was left by a stopped pull; `" + dest.string()), std::string::npos)
      << plan;
  // Pull warns only about the other destination's, told as that one's.
  const std::string other_text = "`" + other.string() + "` was left by a stopped pull; `" + sibling.string() +
                                 "` is whole without it; remove it with `rm -r '" + other.string() + "'`";
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(dest, true).ok()); }),
            "warning: " + other_text + "\n");
  const std::string removed = stderr_of([&] { remove_own_leftover_pull_folders(dest); });
  EXPECT_NE(removed.find("note: removed `" + own.string() + "`, left by a stopped pull of `" + dest.string() + "`"),
            std::string::npos)
      << removed;
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(own_backup));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(slurp(dest / "old.txt"), "old");
  EXPECT_EQ(stderr_of([&] { remove_own_leftover_pull_folders(dest); }), "") << "nothing left to remove";

  remove_own_leftover_pull_folders(sibling);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(slurp(sibling / "old.txt"), "old");
}

// A backup holding the tree that was in the destination is reported and
// kept, by this destination's pulls and by its neighbours'.
TEST_F(InstallTest, ABackupOfThePreviousTreeIsReportedNeverRemoved) {
  const fs::path dest = root_ / "dest";
  const fs::path sibling = root_ / "sibling";
  spit(dest / "old.txt", "old");
  spit(sibling / "old.txt", "old");
  {
    StepHook hook("pull:between-renames");
    EXPECT_THROW((void)install_pull_snapshot(staged(), dest, real_rename, unsupported_exchange), Crash);
  }
  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path backup = root_ / kept[0];
  EXPECT_EQ(slurp(backup / "previous" / "old.txt"), "old");

  remove_own_leftover_pull_folders(dest);
  remove_own_leftover_pull_folders(sibling);
  EXPECT_EQ(slurp(backup / "previous" / "old.txt"), "old");
  auto refused = check_leftover_pull_folders(dest, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find_cli_error()->hint.value_or("").find("restore it with `mv '" + (backup / "previous").string()),
            std::string::npos);
  // Beside it, a pull of another folder goes on and names the backup, and
  // the folder whose tree it holds, missing as it is.
  const std::string warned = stderr_of([&] { EXPECT_TRUE(check_leftover_pull_folders(sibling, true).ok()); });
  EXPECT_NE(warned.find("warning: `" + backup.string() + "` holds the tree that was in `" + dest.string() +
                        "` before a pull was stopped, and `" + dest.string() + "` is missing"),
            std::string::npos)
      << warned;
}

TEST(PathPrefix, ComparesWholeComponents) {
  EXPECT_TRUE(path_has_prefix("a/b/c", "a/b"));
  EXPECT_TRUE(path_has_prefix("a/b", "a/b"));
  EXPECT_TRUE(path_has_prefix("a/b/c", "a/b/"));
  EXPECT_FALSE(path_has_prefix("a/bc", "a/b"));
  EXPECT_FALSE(path_has_prefix("a", "a/b"));
  EXPECT_EQ(pull_parent_directory("out"), fs::path("."));
  EXPECT_EQ(pull_parent_directory("x/out"), fs::path("x"));
  // A trailing separator still names the directory, so staging goes beside it.
  EXPECT_EQ(pull_parent_directory("out/"), fs::path("."));
  EXPECT_EQ(pull_parent_directory("x/out/"), fs::path("x"));
}

}  // namespace
}  // namespace velmora::testing
