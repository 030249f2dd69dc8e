#include <gtest/gtest.h>

#include <string>

#include "sync/file_names.h"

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

}  // namespace
}  // namespace velmora
