/*
 * Checks a timestamp by position: the date and time must fill the first 19 characters, and an
 * index then moves over the optional fraction to the zone, which must end the text. The helpers
 * accept any position, even past the end, so the check needs no length test up front.
 */
#include "payload/timestamp.hpp"

namespace jobhook {

namespace {

// Reads `count` digits at text[at]; -1 when any of them is not a digit or the text is too short.
int read_digits(std::string_view text, std::size_t at, std::size_t count) {
    // Being too short gives -1, which the range checks of the caller refuse like any other bad
    // number.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t at, char wanted) {
    return at < text.size() && text[at] == wanted;
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year by the rule of 400, 1900
// is not.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_timestamp(std::string_view text) {
    // 2006-01-02T15:04:05
    int year = read_digits(text, 0, 4);
    int month = read_digits(text, 5, 2);
    int day = read_digits(text, 8, 2);
    int hour = read_digits(text, 11, 2);
    int minute = read_digits(text, 14, 2);
    int second = read_digits(text, 17, 2);
    // The order matters: the month's range is tested before days_in_month uses it as an index.
    if (year < 0 || !char_at(text, 4, '-') || month < 1 || month > 12 || !char_at(text, 7, '-') ||
        day < 1 || day > days_in_month(year, month) || !char_at(text, 10, 'T') || hour < 0 ||
        hour > 23 || !char_at(text, 13, ':') || minute < 0 || minute > 59 || !char_at(text, 16, ':') ||
        second < 0 || second > 60)  // 60: a leap second
        return false;

    std::size_t at = 19;
    if (char_at(text, at, '.')) {
        std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A "." needs at least one digit after it.
        if (at == first) return false;
    }
    if (char_at(text, at, 'Z')) return at + 1 == text.size();
    if (!char_at(text, at, '+') && !char_at(text, at, '-')) return false;
    int offset_hour = read_digits(text, at + 1, 2);
    int offset_minute = read_digits(text, at + 4, 2);
    // The offset takes six characters: in "2006-01-02T15:04:05+07:00" it starts at 19 and the size
    // is 25.
    return offset_hour >= 0 && offset_hour <= 23 && char_at(text, at + 3, ':') && offset_minute >= 0 &&
           offset_minute <= 59 && at + 6 == text.size();
}

}  // namespace jobhook
