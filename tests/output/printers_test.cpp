#include "output/print.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "output/format.h"
#include "output/stream.h"

namespace velmora {

struct Widget {
  std::string name;
  std::optional<std::string> colour;
  std::uint64_t count = 0;
};

const json::RecordDesc<Widget>& json_record(const Widget*) {
  static const auto desc = json::RecordDesc<Widget>("struct Widget")
                               .required("name", &Widget::name)
                               .optional("colour", &Widget::colour)
                               .required("count", &Widget::count);
  return desc;
}

namespace {

using testing::Captured;
using testing::run_captured;
using testing::StdoutKind;

TEST(PrintTable, TwoRowsAreSevenLines) {
  EXPECT_EQ(render_table({"id", "title"}, {{"1", "Home"}, {"22", "Notes"}}),
            "┌────┬───────┐\n"
            "│ id ┆ title │\n"
            "╞════╪═══════╡\n"
            "│ 1  ┆ Home  │\n"
            "├╌╌╌╌┼╌╌╌╌╌╌╌┤\n"
            "│ 22 ┆ Notes │\n"
            "└────┴───────┘\n");
}

TEST(PrintTable, WideCombiningAndMultiLineCells) {
  // "日本語" and "🙂" take two columns a character, "é" written with a
  // combining accent takes one; the two-line cell makes its row two lines tall.
  EXPECT_EQ(render_table({"id", "title", "body"},
                         {{"1", "日本語", "x"}, {"2", "e\u0301🙂", "first\r\nsecond line\n"}}),
            "┌────┬────────┬─────────────┐\n"
            "│ id ┆ title  ┆ body        │\n"
            "╞════╪════════╪═════════════╡\n"
            "│ 1  ┆ 日本語 ┆ x           │\n"
            "├╌╌╌╌┼╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ 2  ┆ e\u0301🙂    ┆ first       │\n"
            "│    ┆        ┆ second line │\n"
            "└────┴────────┴─────────────┘\n");
}

TEST(PrintTable, NoRowsAndControlCharactersInCells) {
  EXPECT_EQ(render_table({"key", "value"}, {}),
            "┌─────┬───────┐\n"
            "│ key ┆ value │\n"
            "╞═════╪═══════╡\n"
            "└─────┴───────┘\n");
  // An escape sequence in a remote title is shown, not obeyed; a short row
  // is padded with empty cells.
  EXPECT_EQ(render_table({"a", "b"}, {{"\x1b[2J"}}),
            "┌──────┬───┐\n"
            "│ a    ┆ b │\n"
            "╞══════╪═══╡\n"
            "│ \xEF\xBF\xBD[2J ┆   │\n"
            "└──────┴───┘\n");
  const Captured got = run_captured([] {
    print_table({"k"}, {{"v"}});
    return 0;
  });
  EXPECT_EQ(got.out, "┌───┐\n│ k │\n╞═══╡\n│ v │\n└───┘\n");
}

TEST(PrettyJson, LayoutOfDynamicValues) {
  const nlohmann::json value = nlohmann::json::parse(
      R"({"f":"é/\u001f\n\"","a":{},"b":[],"d":[1,{"e":null}],"c":-2.5,"g":true})");
  const Captured got = run_captured([&] { return print_json_value(value).ok() ? 0 : 1; });
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out,
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": -2.5,\n"
            "  \"d\": [\n"
            "    1,\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ],\n"
            "  \"f\": \"é/\\u001f\\n\\\"\",\n"
            "  \"g\": true\n"
            "}\n");
}

TEST(PrettyJson, InvalidUtf8IsRefusedAndNothingIsWritten) {
  const nlohmann::json value = {{"title", "ok"}, {"path", "bad\xff"}};
  const Captured got = run_captured([&] {
    const Status s = print_json_value(value);
    if (s.ok()) return 0;
    std::fprintf(stderr, "%s", s.error().display().c_str());
    return 1;
  });
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("failed to serialise JSON output"), std::string::npos) << got.err;
}

TEST(PrintJson, TypedRecordKeepsDeclarationOrder) {
  const Captured got = run_captured([] {
    return print_json(std::vector<Widget>{{"w", std::nullopt, 3}}).ok() ? 0 : 1;
  });
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out,
            "[\n  {\n    \"name\": \"w\",\n    \"colour\": null,\n    \"count\": 3\n  }\n]\n");
}

TEST(SelectFields, ProjectionKeepsNamedKeysInSortedOrder) {
  const std::vector<nlohmann::json> items = {
      {{"title", "A"}, {"id", "1"}, {"space", "S"}},
      {{"id", "2"}, {"version", 3}},
      "not an object",
  };
  struct Case {
    std::optional<std::string> fields;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt,
       R"([{"id":"1","space":"S","title":"A"},{"id":"2","version":3},"not an object"])"},
      {"id, title", R"([{"id":"1","title":"A"},{"id":"2"},"not an object"])"},
      {"title,id", R"([{"id":"1","title":"A"},{"id":"2"},"not an object"])"},
      {" , id ,", R"([{"id":"1"},{"id":"2"},"not an object"])"},
      {"ID,Title", R"([{},{},"not an object"])"},
      {"nosuchkey", R"([{},{},"not an object"])"},
      {"", R"([{},{},"not an object"])"},
  };
  for (const auto& c : cases) {
    const auto projected = select_fields(items, c.fields);
    EXPECT_EQ(nlohmann::json(projected).dump(), c.expected) << c.fields.value_or("<none>");
  }
}

TEST(PrintListEnvelope, KeysInSortedOrder) {
  const Captured got = run_captured([] {
    auto items = select_fields({{{"id", "1"}, {"title", "A"}}}, std::string("nosuchkey"));
    return print_list_envelope(std::move(items), 5, 2, 1).ok() ? 0 : 1;
  });
  EXPECT_EQ(got.out,
            "{\n  \"items\": [\n    {}\n  ],\n  \"limit\": 2,\n  \"offset\": 1,\n  \"total\": 5\n}\n");
  const Captured empty = run_captured([] { return print_list_envelope({}, 3, 0, 10).ok() ? 0 : 1; });
  EXPECT_EQ(empty.out, "{\n  \"items\": [],\n  \"limit\": 0,\n  \"offset\": 10,\n  \"total\": 3\n}\n");
}

TEST(EmitOutput, AutoFollowsTheTerminalTest) {
  const nlohmann::json value = {{"removed", true}, {"label", "x"}};
  const std::string json_text = "{\n  \"label\": \"x\",\n  \"removed\": true\n}\n";
  auto emit = [&](OutputFormat format) {
    return [&value, format] { return emit_output(format, value, "Removed label").ok() ? 0 : 1; };
  };
  EXPECT_EQ(run_captured(emit(OutputFormat::Auto), StdoutKind::Terminal).out, "Removed label\n");
  EXPECT_EQ(run_captured(emit(OutputFormat::Auto), StdoutKind::File).out, json_text);
  EXPECT_EQ(run_captured(emit(OutputFormat::Json), StdoutKind::Terminal).out, json_text);
  EXPECT_EQ(run_captured(emit(OutputFormat::Text), StdoutKind::File).out, "Removed label\n");

  EXPECT_TRUE(use_json_output(OutputFormat::Auto, false));
  EXPECT_FALSE(use_json_output(OutputFormat::Auto, true));
}

TEST(PrintStatus, QuietWritesNothing) {
  auto loud = run_captured([] {
    print_status("Showing 2 of 5 spaces\x1b[0m");
    return 0;
  });
  EXPECT_EQ(loud.err, "Showing 2 of 5 spaces\xEF\xBF\xBD[0m\n");
  EXPECT_EQ(loud.out, "");
  auto quiet = run_captured([] {
    settle_output_flags(OutputFormat::Text, /*quiet=*/true, /*no_color=*/false);
    print_status("Showing 2 of 5 spaces");
    return 0;
  });
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

TEST(OutputFlags, WrittenOnceAndColourDecision) {
  auto got = run_captured([] {
    settle_output_flags(OutputFormat::Auto, false, true);  // stdout is a file
    const bool second = JSON_OUTPUT.set(false);
    return (JSON_OUTPUT.get() ? 1 : 0) | (COLOR_DISABLED.get() ? 2 : 0) | (second ? 4 : 0);
  });
  EXPECT_EQ(got.exit_code, 3);

  EXPECT_TRUE(use_color(false, true, nullptr));
  EXPECT_FALSE(use_color(false, true, ""));  // NO_COLOR set, even empty
  EXPECT_FALSE(use_color(false, true, "1"));
  EXPECT_FALSE(use_color(true, true, nullptr));
  EXPECT_FALSE(use_color(false, false, nullptr));
}

TEST(StdoutFailures, ClosedPipeIsSuccessOtherFailuresAreNot) {
  auto closed = run_captured(
      [] {
        print_table({"a"}, {{"b"}});
        print_lines({"x"});
        const bool ok = print_json_value(nlohmann::json::array()).ok();
        return ok && !stdout_write_failure() ? 0 : 1;
      },
      StdoutKind::ClosedPipe);
  EXPECT_EQ(closed.exit_code, 0);  // not killed by SIGPIPE, nothing reported

  auto full = run_captured(
      [] {
        print_lines({"x"});  // no result to return: remembered instead
        const Status s = print_json_value(nlohmann::json::array());
        std::fprintf(stderr, "%s", s.ok() ? "ok" : s.error().display().c_str());
        return stdout_write_failure() ? 0 : 1;
      },
      StdoutKind::Full);
  EXPECT_EQ(full.exit_code, 0);
  EXPECT_EQ(full.err,
            "failed to write to standard output: No space left on device (os error 28)");
}

TEST(PrintLines, EachTextOnItsOwnLine) {
  auto got = run_captured([] {
    print_lines({"alpha", "", "be\tta"});
    print_lines({});
    return 0;
  });
  EXPECT_EQ(got.out, "alpha\n\nbe\xEF\xBF\xBDta\n");
}

}  // namespace
}  // namespace velmora
