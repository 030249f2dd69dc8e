// Titles compared ignoring case in every script the table covers.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "records/case_fold.h"

namespace velmora {
namespace {

TEST(FoldCase, CapitalAndSmallFoldAlike) {
  const std::pair<std::string, std::string> alike[] = {
      {"Ärger im Büro", "ärger im büro"},
      {"ÀÉÎÕÜÝÞ", "àéîõüýþ"},
      {"ŁÓDŹ ŒUVRE ĲSSEL", "łódź œuvre ĳssel"},
      {"ǄǅǆǇ", "ǆǆǆǉ"},
      {"ΣΟΦΊΑ ΚΑΙ ΛΌΓΟΣ", "σοφία και λόγοσ"},
      {"λόγος", "λόγοσ"},  // final sigma
      {"ἈΘΉΝΑ Ὰ", "ἀθήνα ὰ"},
      {"МОСКВА Ёж Ѣ Ґ", "москва ёж ѣ ґ"},
      {"ԱՐԱՐԱՏ", "արարատ"},
      {"ẞ Ḁ Ỳ", "ß ḁ ỳ"},
      {"ＡＢＣ Ⅻ Ⓐ K Å", "ａｂｃ ⅻ ⓐ k å"},
  };
  for (const auto& [upper, lower] : alike) EXPECT_EQ(fold_case(upper), fold_case(lower)) << upper;
  EXPECT_EQ(fold_case("Ärger im Büro"), "ärger im büro");
}

TEST(FoldCase, OtherTextIsKept) {
  for (const std::string kept : {"ß", "straße", "日本語", "ǆ", "İ", "a\xFF" "b", "", "émoji 🙂"})
    EXPECT_EQ(fold_case(kept), kept) << kept;
  EXPECT_NE(fold_case("Straße"), fold_case("STRASSE"));  // one code point for one, as the services compare
}

}  // namespace
}  // namespace velmora
