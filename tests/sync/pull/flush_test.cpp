// What a pull flushes before it swaps its snapshot in: the whole file
// system once, not file by file. This binary's own fsync and syncfs stand
// in front of the C library's, count the calls and pass them on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "pull_fixture.h"
#include "sync/fault_point.h"
#include "sync/pull.h"

namespace {

std::atomic<int> g_fsyncs{0};
std::atomic<int> g_syncfs{0};

}  // namespace

extern "C" int fsync(int fd) {
  ++g_fsyncs;
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int syncfs(int fd) {
  ++g_syncfs;
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
  return real(fd);
}

namespace velmora::testing {
namespace {

TEST_F(PullTest, ThePullFlushesItsFileSystemOnceBeforeTheSwap) {
  const std::string home = site_.add_page("DEV", "Home", "<p>home</p>");
  for (int i = 0; i < 40; ++i) {
    const std::string page = site_.add_page("DEV", "Page " + std::to_string(i), "<p>text</p>", home);
    if (i % 4 == 0) site_.add_attachment(page, "a.txt", "bytes");
  }
  // The flushes the snapshot had when it was swapped in.
  int fsyncs_at_swap = -1, syncfs_at_swap = -1;
  set_fault_hook([&](std::string_view step) {
    if (step != "pull:before-swap") return;
    fsyncs_at_swap = g_fsyncs.load();
    syncfs_at_swap = g_syncfs.load();
  });
  g_fsyncs = 0;
  g_syncfs = 0;
  auto pulled = pull_content_tree(*provider_, home, root_ / "site", true, false);
  set_fault_hook({});
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  ASSERT_EQ(pulled->size(), 41u);
  EXPECT_EQ(syncfs_at_swap, 1);
  // The snapshot's root and the directory it is renamed in, not its 160
  // files and directories.
  EXPECT_LE(fsyncs_at_swap, 2);
}

}  // namespace
}  // namespace velmora::testing
