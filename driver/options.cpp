/*
 * Parses, stores and formats the driver's settings string. readOptions walks the text for a dash
 * and a letter, filling the matching integer field from decimal digits or the byte list from
 * hexadecimal pairs. formatOptions renders the six numbers back in a fixed order, and writeOptions
 * copies that text into a caller's buffer. currentOptions holds one process-wide Options, created
 * on first use.
 */
#include "driver/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace ztq {
namespace {

// Gives the value of one hexadecimal digit, or -1 for any other character, which ends the -U byte
// scan.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Options& currentOptions()
{
    static Options options;
    return options;
}

void readOptions(const char* text, Options& options)
{
    // O goes back to 7 on every call, even before the null check, so a null text still yields O =
    // 7 while the other fields keep their values.
    options.o = 7;
    if (!text)
        return;
    for (const char* p = text; *p; ++p) {
        if (*p != '-')
            continue;
        const char letter = p[1];
        if (letter == 'U') {
            options.u.clear();
            const char* q = p + 2;
            // Only complete pairs count: "-UAB3" gives the single byte 0xAB and drops the lone 3.
            // A terminator in q[0] returns -1 and short-circuits, so q[1] is never read past the
            // end.
            while (hexDigit(q[0]) >= 0 && hexDigit(q[1]) >= 0) {
                options.u.push_back(
                    static_cast<std::uint8_t>(hexDigit(q[0]) << 4 | hexDigit(q[1])));
                q += 2;
            }
            continue;
        }
        std::int64_t* field = nullptr;
        switch (letter) {
        case 'A':
            field = &options.a;
            break;
        case 'B':
            field = &options.b;
            break;
        case 'C':
            field = &options.c;
            break;
        case 'O':
            field = &options.o;
            break;
        case 'P':
            field = &options.p;
            break;
        case 'S':
            field = &options.s;
            break;
        default:
            break;
        }
        const char* digits = p + 2;
        // An unknown letter, or a known one not followed directly by a digit, as in "-A-5", leaves
        // every field unchanged.
        if (!field || !std::isdigit(static_cast<unsigned char>(*digits)))
            continue;
        // Numbers beyond the range of int stop growing instead of overflowing.
        std::int64_t value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*digits)); ++digits)
            if (value < 0x7FFFFFFF)
                value = value * 10 + (*digits - '0');
        *field = value > 0x7FFFFFFF ? 0x7FFFFFFF : value;
    }
}

std::string formatOptions(const Options& options)
{
    char text[160];
    // The output order is A, P, C, S, B, O. Since readOptions clamps each value to 0x7FFFFFFF, the
    // text stays well inside 160 bytes.
    std::snprintf(text, sizeof text, "-A%lld -P%lld -C%lld -S%lld -B%lld -O%lld",
                  static_cast<long long>(options.a), static_cast<long long>(options.p),
                  static_cast<long long>(options.c), static_cast<long long>(options.s),
                  static_cast<long long>(options.b), static_cast<long long>(options.o));
    return text;
}

void writeOptions(const Options& options, char* area, std::size_t size)
{
    if (!area || size == 0)
        return;
    std::snprintf(area, size, "%s", formatOptions(options).c_str());
}

} // namespace ztq
