// The bench check's lines, the same for both command lines.
#include "check_report.h"

#include <gtest/gtest.h>

namespace {

TEST(CheckReport, ItemInItsColumnAndOneSummary)
{
    // The status is padded to eight characters and the item name to fourteen, so the text starts
    // in column 22; each further line of the text is indented by 22 blanks to line up under it.
    EXPECT_EQ(CheckLineText(true, QStringLiteral("device"), QStringLiteral("/dev/ttyUSB0 is there")),
              QStringLiteral("ok      device        /dev/ttyUSB0 is there"));
    EXPECT_EQ(CheckLineText(false, QStringLiteral("modemmanager"), QStringLiteral("it runs\nstop it")),
              QStringLiteral("PROBLEM modemmanager  it runs\n                      stop it"));
    // The summary takes the number of items with a problem and the total; zero problems gets its
    // own sentence.
    EXPECT_EQ(CheckSummaryText(0, 7), QStringLiteral("The bench is ready: every item is ok."));
    EXPECT_EQ(CheckSummaryText(2, 7), QStringLiteral("2 of 7 items of the bench need attention."));
}

}  // namespace
