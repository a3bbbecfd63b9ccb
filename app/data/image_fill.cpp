/*
 * Carries out the Fill dialog for one image. It trims the three hexadecimal texts, parses each and
 * checks its range, then writes the fill byte over part of the chosen image's active area. Each
 * refusal names the edit to focus and carries an error box, and the image is touched only after
 * every check has passed. A PEE fill then rescans the used length, and a success adds a
 * time-stamped log line.
 */
#include "app/data/image_fill.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace kfp::data {

namespace {

std::string_view trimmed(std::string_view text)
{
    // Text made only of spaces, tabs or line breaks trims to empty, so the caller refuses it as an
    // empty field.
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// The whole text as a hexadecimal number not above `maximum`.
std::optional<unsigned> parseHex(std::string_view text, unsigned maximum)
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    // from_chars in base 16 takes no sign and no 0x prefix. "0x10" stops after the "0", and "1G"
    // stops before its end, so both give nullopt. A value past the unsigned range fails with an
    // error.
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (error != std::errc{} || stop != end || value > maximum)
        return std::nullopt;
    return value;
}

// A refused fill has ok false and written 0, and names the edit that gets the focus.
FillResult refused(FillField field, const char* key)
{
    FillResult result;
    result.focus = field;
    result.notices.push_back(
        messageBox(Message::fromKey(key), Message::fromKey("msg_error"), BoxIcon::error));
    return result;
}

} // namespace

FillResult fillImage(ImageSet& images, MemoryTarget target, const FillTexts& texts)
{
    const std::string_view startText = trimmed(texts.start);
    const std::string_view countText = trimmed(texts.count);
    const std::string_view valueText = trimmed(texts.value);
    if (startText.empty())
        return refused(FillField::start, "buf_addr_err");
    if (countText.empty())
        return refused(FillField::count, "buf_len_err");
    if (valueText.empty())
        return refused(FillField::value, "buf_data_err");

    // The edits admit only hexadecimal digits; text that still does not read as a number in
    // range is refused like an empty field rather than guessed at.
    const auto start = parseHex(startText, 0xFFFF);
    if (!start)
        return refused(FillField::start, "buf_addr_err");
    const auto count = parseHex(countText, 0xFFFF);
    if (!count)
        return refused(FillField::count, "buf_len_err");
    const auto value = parseHex(valueText, 0xFF);
    if (!value)
        return refused(FillField::value, "buf_data_err");

    MemoryImage& image = target == MemoryTarget::pee ? images.pee() : images.dee();
    // The start must lie inside the active length, so the subtraction below cannot underflow.
    if (*start >= image.activeLength())
        return refused(FillField::start, "buf_addr_err2");

    FillResult result;
    result.ok = true;
    // The count is clamped at the active length: with active length 0x1000, start 0xFF0 and count
    // 0x40, 0x10 bytes are written. A count of 0 writes nothing but still succeeds and logs.
    result.written = std::min<std::size_t>(*count, image.activeLength() - *start);
    std::ranges::fill(image.active().subspan(*start, result.written),
                      static_cast<std::uint8_t>(*value));
    if (target == MemoryTarget::pee)
        images.rescanUsedLength();
    const char* okKey = target == MemoryTarget::pee ? "buf_fill_peeok" : "buf_fill_deeok";
    result.notices.push_back(logLine(
        Channel::logNormal, Message::fixed("[%s] %s\r\n", {TimeStampArg{}, KeyTextArg{okKey}})));
    return result;
}

} // namespace kfp::data
