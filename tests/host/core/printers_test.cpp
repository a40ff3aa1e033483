#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "fake_host.h"
#include "printers.h"

namespace tl2 {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Paper sizes in points, as the print panel reports them.
TEST(ReportSheet, CentresAnAreaOfTheReportPageProportionsOnEveryPaper) {
  const double aspect = 297.0 / 210.0;
  struct Case {
    const char* paper;
    double width, height, min_h, min_v;
  } cases[] = {
      {"A4", 595.28, 841.89, 0, 0},
      {"Letter", 612, 792, 0, 0},
      {"Legal", 612, 1008, 0, 0},
      {"A5", 419.53, 595.28, 0, 0},
      {"A3", 841.89, 1190.55, 0, 0},
      {"A4 landscape", 841.89, 595.28, 0, 0},
      {"Letter, quarter-inch hardware margins", 612, 792, 18, 18},
      {"A4, a printer that keeps 12 pt at top and bottom", 595.28, 841.89, 0, 12},
  };
  for (const Case& c : cases) {
    SheetMargins m = report_sheet_margins(c.width, c.height, c.min_h, c.min_v);
    double area_w = c.width - 2 * m.horizontal;
    double area_h = c.height - 2 * m.vertical;
    EXPECT_GE(m.horizontal, c.min_h - 1e-9) << c.paper;
    EXPECT_GE(m.vertical, c.min_v - 1e-9) << c.paper;
    // Taller than the page image by the rounding allowance, never shorter...
    EXPECT_NEAR(area_h / area_w, aspect * 1.005, 1e-9) << c.paper;
    // ...and as large as the room allows: one side touches the kept margins.
    EXPECT_TRUE(std::abs(m.horizontal - c.min_h) < 1e-9 || std::abs(m.vertical - c.min_v) < 1e-9) << c.paper;
  }
  // A4 itself loses only half a millimetre at each side.
  SheetMargins a4 = report_sheet_margins(595.28, 841.89, 0, 0);
  EXPECT_LT(a4.horizontal, 1.5);
  EXPECT_EQ(a4.vertical, 0);
  // Letter is shorter: the page is scaled to its height and centred.
  SheetMargins letter = report_sheet_margins(612, 792, 0, 0);
  EXPECT_EQ(letter.vertical, 0);
  EXPECT_NEAR(letter.horizontal, (612 - 792 / (aspect * 1.005)) / 2, 1e-9);
}

TEST(ReportSheet, MarginsThatLeaveNoRoomAreKept) {
  SheetMargins m = report_sheet_margins(100, 100, 60, 10);
  EXPECT_EQ(m.horizontal, 60);
  EXPECT_EQ(m.vertical, 10);
}

TEST(LpstatOutput, GivesTheFirstWordOfEachLine) {
  struct Case {
    std::string output;
    Names names;
  } cases[] = {
      {"A accepting requests since Mon\nB accepting requests since Tue\n", {"A", "B"}},
      {"A accepting\r\nB accepting\r\n", {"A", "B"}},
      {"\n   \n\t\nA x\n\r\n", {"A"}},
      {"  Indented x\n\tTabbed y", {"Indented", "Tabbed"}},
      {"Last-line-without-feed", {"Last-line-without-feed"}},
      {"dup x\ndup y\n", {"dup", "dup"}},
      {"", {}},
      // U+00A0, U+3000 and U+2028 are white space; U+200B (zero width) is not.
      {"\xC2\xA0Office\xE3\x80\x80" "x\nA\xE2\x80\xA8" "B\nZ\xE2\x80\x8BW x\n", {"Office", "A", "Z\xE2\x80\x8BW"}},
      {"Caf\xE9 x\n", {"Caf\xEF\xBF\xBD"}},
      {"\xE3\x80 x\n", {"\xEF\xBF\xBD"}},  // a cut-off sequence is one replacement
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lpstat(c.output), c.names) << c.output;
}

// Puts a folder first on PATH for the life of the test.
class PathPrefix {
 public:
  explicit PathPrefix(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(ListPrinters, RunsLpstatFromThePathAndIgnoresItsErrors) {
  testing::TempDir bin;
  fs::path script = bin.path() / "lpstat";
  std::ofstream(script) << "#!/bin/sh\n"
                           "[ \"$1\" = -a ] || exit 2\n"
                           "printf 'Office_Laser accepting requests since now\\r\\n'\n"
                           "printf 'lpstat: scheduler not fully up\\n' >&2\n"
                           "printf '  Label-Printer accepting requests\\n'\n"
                           "exit 1\n";
  fs::permissions(script, fs::perms::owner_all);
  PathPrefix path(bin.path());
  EXPECT_EQ(list_printers(), (Names{"Office_Laser", "Label-Printer"}));
}

TEST(ListPrinters, MissingLpstatGivesAnEmptyList) {
  testing::TempDir empty;
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", empty.path().c_str(), 1);
  Names names = list_printers();
  setenv("PATH", old.c_str(), 1);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace tl2
