// OLE dates into a datetime's fields: the calendar over every day an OLE date
// can name, and the short way for recent days against the general one.
#include "convert/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace quillmere {

void PrintTo(const DateTimeFields& f, std::ostream* out) {
    *out << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':' << f.second << '.'
         << f.microsecond;
}

}  // namespace quillmere

using namespace quillmere;

namespace {

constexpr int kFirstDay = -657434;  // 0100-01-01
constexpr int kLastDay = 2958465;   // 9999-12-31
// Where DateToPython takes the short way: 1900-03-01 up to the end of
// microsecond precision.
constexpr int kRecentFirstDay = 61;
constexpr int kRecentEndDay = 65536;

// A calendar that counts days one at a time, sharing nothing with the
// conversion's arithmetic.
struct DayCounter {
    int year = 100, month = 1, day = 1;

    void Next() {
        static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        if (++day <= (month == 2 && leap ? 29 : kLengths[month - 1])) return;
        day = 1;
        if (++month <= 12) return;
        month = 1;
        ++year;
    }
};

// Stops a sweep of millions after a few mismatches have been reported.
class Mismatches {
public:
    bool TooMany() const { return count_ >= 5; }
    void Note(double value, const DateTimeFields& got, const DateTimeFields& expected) {
        ++count_;
        ADD_FAILURE() << "OLE date " << std::hexfloat << value << std::defaultfloat << " (" << value << "): got "
                      << testing::PrintToString(got) << ", expected " << testing::PrintToString(expected);
    }

private:
    int count_ = 0;
};

TEST(DateFields, EveryDayIsItsCalendarDateBothWays) {
    DayCounter calendar;
    Mismatches mismatches;
    for (int day = kFirstDay; day <= kLastDay && !mismatches.TooMany(); ++day, calendar.Next()) {
        const DateTimeFields expected{calendar.year, calendar.month, calendar.day, 0, 0, 0, 0};
        DateTimeFields general{};
        if (!DateFields(day, general) || general != expected) mismatches.Note(day, general, expected);
        if (day >= kRecentFirstDay && day < kRecentEndDay && RecentDateFields(day) != expected)
            mismatches.Note(day, RecentDateFields(day), expected);
    }
    EXPECT_EQ(calendar.year, 10000);
}

TEST(DateFields, EverySecondOfADayBothWays) {
    Mismatches mismatches;
    for (int second = 0; second < 86400 && !mismatches.TooMany(); ++second) {
        // 2023-03-15, where a double still resolves far better than a microsecond.
        const double value = 45000 + second / 86400.0;
        const DateTimeFields expected{2023, 3, 15, second / 3600, second / 60 % 60, second % 60, 0};
        DateTimeFields general{};
        if (!DateFields(value, general) || general != expected) mismatches.Note(value, general, expected);
        if (RecentDateFields(value) != expected) mismatches.Note(value, RecentDateFields(value), expected);
    }
}

// The values that matter to rounding on each recent day, and a million more
// at random: both ways must give the same fields for each.
TEST(DateFields, RecentDaysGiveTheSameFieldsTheShortWay) {
    std::vector<double> values;
    const double microsecond = 1.0 / 86400e6;
    for (int day = kRecentFirstDay; day < kRecentEndDay; ++day) {
        const double start = day, next = day + 1;
        for (double value : {
                 start,
                 std::nextafter(start, next),
                 start + 0.25,
                 start + 0.5,
                 start + 1.0 / 3,
                 start + 0.999,
                 // Around the first half microsecond, which rounds up.
                 start + 0.5 * microsecond,
                 std::nextafter(start + 0.5 * microsecond, start),
                 std::nextafter(start + 0.5 * microsecond, next),
                 // The last microsecond, and the values that round up to the next day.
                 next - 1.5 * microsecond,
                 next - 0.5 * microsecond,
                 std::nextafter(next - 0.5 * microsecond, start),
                 std::nextafter(next, start),
             })
            if (value < kRecentEndDay) values.push_back(value);
    }
    std::mt19937_64 random(15);
    std::uniform_real_distribution<double> recent(kRecentFirstDay, kRecentEndDay);
    for (int i = 0; i < 1000000; ++i) values.push_back(recent(random));

    Mismatches mismatches;
    for (double value : values) {
        DateTimeFields general{};
        ASSERT_TRUE(DateFields(value, general)) << value;
        const DateTimeFields recent = RecentDateFields(value);
        if (recent != general) mismatches.Note(value, recent, general);
        if (mismatches.TooMany()) break;
    }
}

}  // namespace
