#include "app/update/version_compare.h"

#include <cstddef>

namespace kfp::update {

namespace {

// The leading digits of the part starting at `position`, without leading zeros, and where the
// next part begins (past the dot), or npos after the last part.
struct Part {
    std::string_view digits;
    std::size_t next = std::string_view::npos;
};

Part partAt(std::string_view text, std::size_t position)
{
    Part part;
    if (position == std::string_view::npos || position > text.size())
        return part;
    const std::size_t dot = text.find('.', position);
    const std::string_view whole = text.substr(
        position, dot == std::string_view::npos ? std::string_view::npos : dot - position);
    std::size_t end = 0;
    while (end < whole.size() && whole[end] >= '0' && whole[end] <= '9')
        ++end;
    std::size_t start = 0;
    while (start < end && whole[start] == '0')
        ++start;
    part.digits = whole.substr(start, end - start);
    part.next = dot == std::string_view::npos ? std::string_view::npos : dot + 1;
    return part;
}

int compareNumbers(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

VersionOrder compareVersions(std::string_view offered, std::string_view own)
{
    std::size_t a = 0;
    std::size_t b = 0;
    while (a != std::string_view::npos || b != std::string_view::npos) {
        const Part left = partAt(offered, a);
        const Part right = partAt(own, b);
        if (const int order = compareNumbers(left.digits, right.digits); order != 0)
            return order > 0 ? VersionOrder::Newer : VersionOrder::Older;
        a = left.next;
        b = right.next;
    }
    return VersionOrder::Equal;
}

} // namespace kfp::update
