#include <gtest/gtest.h>

#include <string>

#include "sync/file_names.h"
#include "sync/reserved_names.h"

namespace velmora {
namespace {

TEST(SafeFileName, AcceptsPortableNames) {
  for (std::string name : {"report.pdf", "console.txt", "COM0.txt", "LPT10", "COM", "COM1A", "Ça va.png",
                           ".hidden", "a b.txt", "COM10"}) {
    EXPECT_TRUE(is_safe_file_name(name)) << name;
  }
}

TEST(SafeFileName, RefusesUnsafeNames) {
  for (std::string name : {"", ".", "..", "a/b", "a\\b", "a:b", "x?", "name.", "name ", "con", "aux.txt",
                           "Nul .md", "com7.log", "com1.txt", "LPT01", "Com+9", "tab\there", "q\"uote",
                           "a*b", "a<b", "a>b", "a|b", "c1\xC2\x85" "x", "del\x7F"}) {
    EXPECT_FALSE(is_safe_file_name(name)) << name;
  }
  EXPECT_FALSE(is_safe_file_name(std::string("nul\0byte", 8)));
}

// The limit counts bytes: 85 CJK characters (255 bytes) fit, 86 do not.
TEST(SafeFileName, LimitIsCountedInBytes) {
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "\xe6\x96\x87";
  struct Case {
    std::string name;
    bool fits;
  } cases[] = {{std::string(255, 'a'), true}, {std::string(256, 'a'), false}, {cjk, true},
               {cjk + "\xe6\x96\x87", false}, {cjk + "x", false}, {"", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(fits_file_name_limit(c.name), c.fits) << c.name.size();
    // Pull leaves what cannot be a file on the server, as it does reserved names.
    if (!c.name.empty()) EXPECT_EQ(is_skipped_attachment_name(c.name), !c.fits) << c.name.size();
  }
  EXPECT_TRUE(is_skipped_attachment_name("index.md"));
  EXPECT_TRUE(is_skipped_attachment_name(".velmora-write-x"));
}

// The names git reads in any folder, in any case; their neighbours are
// ordinary files.
TEST(SafeFileName, NamesGitReadsAreReserved) {
  for (const char* name : {".git", ".GIT", ".gitignore", ".GitIgnore", ".gitattributes", ".GITATTRIBUTES"})
    EXPECT_TRUE(is_reserved_sync_name(name)) << name;
  for (const char* name : {".gitkeep", ".github", "git", ".git.txt", ".gitmodules.bak", "a.git"})
    EXPECT_FALSE(is_reserved_sync_name(name)) << name;
}

}  // namespace
}  // namespace velmora
