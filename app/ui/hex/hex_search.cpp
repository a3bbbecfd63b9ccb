#include "app/ui/hex/hex_search.h"

#include <QStringList>

#include <algorithm>

namespace kfp::ui {

namespace {

constexpr int kMaxAddressDigits = 8;

int hexValue(QChar character)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

QString withoutPrefix(const QString& group)
{
    if (group.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return group.mid(2);
    return group;
}

} // namespace

std::optional<std::int64_t> parseHexAddress(const QString& text)
{
    const QString digits = withoutPrefix(text.trimmed());
    if (digits.isEmpty() || digits.size() > kMaxAddressDigits)
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar character : digits) {
        const int digit = hexValue(character);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(const QString& text)
{
    QString spaced = text;
    spaced.replace(QLatin1Char(','), QLatin1Char(' '));
    std::vector<std::uint8_t> bytes;
    for (const QString& part : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString group = withoutPrefix(part.trimmed());
        if (group.isEmpty() || group.size() % 2 != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < group.size(); i += 2) {
            const int high = hexValue(group[i]);
            const int low = hexValue(group[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

std::optional<int> findBytes(std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> pattern, int from)
{
    if (pattern.empty() || pattern.size() > data.size())
        return std::nullopt;
    const auto size = static_cast<int>(data.size());
    const int start = std::clamp(from, 0, size);
    const auto search = [&](int first, int last) -> std::optional<int> {
        // Matches starting in [first, last).
        const auto begin = data.begin() + first;
        const auto end = data.begin() + std::min(size, last + static_cast<int>(pattern.size()) - 1);
        const auto found = std::search(begin, end, pattern.begin(), pattern.end());
        if (found == end)
            return std::nullopt;
        return static_cast<int>(found - data.begin());
    };
    if (const auto after = search(start, size))
        return after;
    return search(0, start);
}

} // namespace kfp::ui
