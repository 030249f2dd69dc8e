// The snapshot swap: old tree aside, new tree in, old tree back on failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "pull_fixture.h"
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
  EXPECT_EQ(kept[0].size(), std::string(".velmora-backup-").size() + 6);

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
