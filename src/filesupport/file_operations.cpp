// Existence tests, deletion and time stamps.
#include "filesupport/file_operations.h"

#include "filesupport/temp_files.h"

bool FileIsPresent(const std::string& path) {
    return platform::KindOfPath(path) == platform::PathKind::File;
}

void TryDeleteFile(const std::string& path) {
    const std::string workName = platform::WorkFileNameOf(path);
    if (!workName.empty()) {
        platform::RemoveWorkFile(workName);
    } else if (!path.empty()) {
        platform::RemoveFile(path);
    }
    ReturnTempFileName(path);
}

namespace {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // January and February count to the year before, which puts the leap day at the end of the
    // shifted year.
    year -= month <= 2;
    const int era = year / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1980-01-01 the shifted year is 1979: era 4, year of era 379, day of year 306, day of era
    // 138732, so 584388 + 138732 - 719468 = 3652 days.
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

}  // namespace

bool SetLastWriteTime(FileHandle& file, DosTimestamp t) {
    const int year = 1980 + static_cast<int>(t >> 25);
    const int month = (t >> 21) & 0x0F;
    const int day = (t >> 16) & 0x1F;
    const int hour = (t >> 11) & 0x1F;
    const int minute = (t >> 5) & 0x3F;
    const int second = (t & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 58) {
        return true;
    }
    // The stamp is local time, turned into UTC with the offset from UTC in force as the run
    // goes, daylight saving time included if it is in force now, whatever the stored date.
    const std::int64_t localSeconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return file.IsOpen && platform::SetModificationTime(
                              file.Native, localSeconds - platform::CurrentUtcOffsetSeconds());
}
