// The demo host runs end to end and its transcript shows every step.
#include <gtest/gtest.h>

#include <string>

#include "library.h"
#include "processes.h"

using namespace testing_support;

namespace {

TEST(Demo, RunsTheMacroAndShowsEveryStep) {
    std::string transcript;
    EXPECT_EQ(RunProgram(QUILLMERE_DEMO_PATH, transcript), 0) << transcript;
    const char* expected[] = {
        // the sheet's values before
        "    2 |    January        120         95         60 2026-01-31    3412.50",
        // the progress texts
        "progress: Read 4 rows of 4 columns from Sales!A1:D5",
        "progress: Column North: total 533, mean 133.25, maximum 150",
        "progress: Done",
        // the results as a host array, and written back into the sheet
        "Array(Array(\"North\", 533, 133.25, 150), Array(\"South\", 400, 100, 110), Array(\"West\", 308, 77, 95))",
        "    7 |      Total        533        400        308",
        "    9 |    Maximum        150        110         95",
        // the application's sheets iterated, a cell read with keyword
        // arguments (the sales sheet is wider where numpy wrote its table), and
        // the ComError of a sheet that is not there
        "  Quillmere Demo has 2 sheets:\n    Sales: 9 x ",
        ", A1 is 'Month'\n    Notes: 2 x 1, A1 is 'Units by region; revenue in dollars'\n",
        "app.Sheets(99) raised ComError: hresult 0x80020009, scode 0x8002000b, 'No such sheet.'",
        // the failure with its traceback
        "division by zero\n  File \"<string>\", line 1, in <module>\n",
        "sales_report.py\", line 34, in growth\n    return (current - previous) / previous\n",
        "The demo ran as expected.",
    };
    for (const char* text : expected) EXPECT_NE(transcript.find(text), std::string::npos) << text << "\n" << transcript;
    // Where numpy is installed: dates and currency read as datetime and
    // Decimal; a numpy table written in one assignment and returned as a
    // two-dimensional array. The Windows Python has no numpy.
    const char* withNumpy[] = {
        "progress: Closing days 2026-01-31 to 2026-04-30, revenue 14980.6500 in all",
        "progress: Wrote a 4 x 3 float64 table at H2",
        "PyConvert(table) -> Array(1 To 4, 1 To 3):\n    275 12.41 nan\n    297 12.09 27\n",
        "    5 |      April        128        105         95 2026-04-30    3872.10                   328      11.81         30",
    };
    if (transcript.find("This Python has no numpy") != std::string::npos) {
        EXPECT_EQ(Standalone("__import__('importlib.machinery').machinery.PathFinder.find_spec("
                             "'numpy', __import__('site').getsitepackages()) is not None"),
                  "False")
            << "numpy is installed in this interpreter's site packages";
        return;
    }
    for (const char* text : withNumpy) EXPECT_NE(transcript.find(text), std::string::npos) << text << "\n" << transcript;
}

}  // namespace
