/*
 * Turns production records into yield counts and a self-contained HTML report. summarise walks the
 * records in the order given and puts each chip into a group; a retry on the same station and
 * programmer slot counts toward the group of that chip's first attempt. It also tallies failure
 * causes, most frequent first. htmlReport assembles the summary table, the group table, a
 * per-station yield chart, a Pareto chart of causes and a cause table. All record text passes
 * through htmlEscaped, which applies escapedForTerminal before the HTML escapes. passesFilter and
 * groupingNamed help callers pick the records and the grouping.
 */
#include "app/production/line_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace kfp::production {

namespace {

// A whole of zero or less gives "-"; for example, 3 of 4 gives "75.0%".
std::string percentText(std::int64_t part, std::int64_t whole)
{
    if (whole <= 0)
        return "-";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text.data();
}

// One decimal, used for SVG coordinates and shares.
std::string numberText(double value)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", value);
    return text.data();
}

// Identifies a programmer slot, so a retry is matched to the earlier failed attempt on the same
// station and programmer.
std::string slotOf(const ChipRecord& r)
{
    return r.station + '\n' + std::to_string(r.programmer);
}

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    // Control characters become visible backslash sequences first. Quotes are escaped too, so the
    // result can sit inside attribute values.
    for (const char c : escapedForTerminal(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Stations take these colours in turn, starting over after the eighth.
constexpr std::array<const char*, 8> kColours = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                                 "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Yield over time, one line per station: x the hours (or days, when the records fall on more
// than two days), y the yield of the chips first tried then.
std::string yieldChart(const std::vector<ChipRecord>& records)
{
    std::set<std::string> stations;
    std::set<std::string> days;
    for (const ChipRecord& r : records) {
        stations.insert(r.station);
        // The first ten characters of a time are its day part.
        days.insert(r.time.substr(0, 10));
    }
    // Records of more than two days are shown day by day, others hour by hour.
    const bool byDay = days.size() > 2;
    const Grouping step = byDay ? Grouping::Day : Grouping::Hour;
    std::map<std::string, std::vector<YieldCount>> perStation;
    std::set<std::string> buckets;
    for (const std::string& station : stations) {
        std::vector<ChipRecord> own;
        for (const ChipRecord& r : records)
            if (r.station == station)
                own.push_back(r);
        // Each station is summarised on its own. Groups with no chips, which hold only unfinished
        // records, are dropped, so the yield below never divides by zero.
        for (const YieldCount& g : summarise(own, step).groups)
            if (g.chips > 0) {
                perStation[station].push_back(g);
                buckets.insert(g.key);
            }
    }
    // The sorted set of buckets is shared by all stations, so a given hour or day sits at the same
    // x on every line.
    const std::vector<std::string> xs(buckets.begin(), buckets.end());
    constexpr double kLeft = 50;
    constexpr double kTop = 20;
    constexpr double kWidth = 640;
    constexpr double kHeight = 220;
    // Buckets are spread evenly over the width, and a single bucket is centred. For example, with
    // three buckets the x values are 50, 370 and 690.
    const auto xOf = [&](const std::string& bucket) {
        const auto at = std::find(xs.begin(), xs.end(), bucket) - xs.begin();
        return xs.size() <= 1
                   ? kLeft + kWidth / 2
                   : kLeft + kWidth * static_cast<double>(at) / static_cast<double>(xs.size() - 1);
    };
    // 100% maps to the top at 20 and 0% to 240; for example, 75% gives 20 + 220 × 0.25 = 75.
    const auto yOf = [&](double percent) { return kTop + kHeight * (1 - percent / 100); };

    std::string svg = "<svg id=\"yield-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"760\" "
                      "height=\"300\" viewBox=\"0 0 760 300\" role=\"img\" "
                      "aria-label=\"yield over time per station\">\n";
    for (const int percent : {0, 25, 50, 75, 100}) {
        const std::string y = numberText(yOf(percent));
        svg += "<line x1=\"" + numberText(kLeft) + "\" x2=\"" + numberText(kLeft + kWidth) +
               "\" y1=\"" + y + "\" y2=\"" + y + "\" stroke=\"#ddd\"/>";
        svg += "<text x=\"" + numberText(kLeft - 6) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\" font-size=\"11\">" +
               std::to_string(percent) + "%</text>\n";
    }
    // Past eight buckets, only every ceil(n/8)-th label is drawn. For example, 20 buckets give a
    // step of 3, so labels appear at indices 0, 3, …, 18.
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (xs.size() <= 8 || i % ((xs.size() + 7) / 8) == 0)
            svg += "<text x=\"" + numberText(xOf(xs[i])) + "\" y=\"" +
                   numberText(kTop + kHeight + 16) + "\" text-anchor=\"middle\" font-size=\"10\">" +
                   htmlEscaped(xs[i]) + "</text>\n";
    std::size_t colour = 0;
    std::string legend;
    // perStation is ordered by name, so colours follow the sorted station names.
    for (const auto& [station, points] : perStation) {
        const char* c = kColours[colour++ % kColours.size()];
        std::string path;
        for (const YieldCount& p : points) {
            const double y = 100.0 * static_cast<double>(p.passed) / static_cast<double>(p.chips);
            path += (path.empty() ? "" : " ") + numberText(xOf(p.key)) + "," + numberText(yOf(y));
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(c) +
               "\" stroke-width=\"2\" points=\"" + path + "\"/>\n";
        for (const YieldCount& p : points) {
            const double y = 100.0 * static_cast<double>(p.passed) / static_cast<double>(p.chips);
            svg += "<circle class=\"point\" r=\"4\" fill=\"" + std::string(c) + "\" cx=\"" +
                   numberText(xOf(p.key)) + "\" cy=\"" + numberText(yOf(y)) + "\" data-station=\"" +
                   htmlEscaped(station) + "\" data-time=\"" + htmlEscaped(p.key) +
                   "\" data-yield=\"" + numberText(y) + "\" data-chips=\"" +
                   std::to_string(p.chips) + "\"><title>" + htmlEscaped(station) + ", " +
                   htmlEscaped(p.key) + ": " + p.yieldText() + " of " + std::to_string(p.chips) +
                   " chips</title></circle>\n";
        }
        legend +=
            "<span class=\"key\"><span class=\"swatch\" style=\"background:" + std::string(c) +
            "\"></span>" + htmlEscaped(station) + "</span> ";
    }
    svg += "</svg>\n";
    return "<h2>Yield over time per station (by " + std::string(byDay ? "day" : "hour") +
           ")</h2>\n" + svg + "<p class=\"legend\">" + legend + "</p>\n";
}

// The failures by cause, most frequent first, with the cumulative share as a line.
std::string paretoChart(const LineSummary& summary)
{
    // most scales the bars, so the largest count fills the full height.
    std::int64_t failures = 0;
    std::int64_t most = 0;
    for (const CauseCount& c : summary.causes) {
        failures += c.count;
        most = std::max(most, c.count);
    }
    std::string out =
        "<h2>Failures by cause (bars: failed attempts; line: cumulative share)</h2>\n";
    // Returning here avoids dividing by a zero total or a zero maximum below.
    if (failures == 0)
        return out + "<p id=\"no-failures\">No failed attempts.</p>\n";
    constexpr double kLeft = 50;
    constexpr double kTop = 20;
    constexpr double kHeight = 200;
    // Causes share 600 units but each gets at least 40; for example, 20 causes take 40 each and
    // the chart grows wider.
    const double slot = std::max(40.0, 600.0 / static_cast<double>(summary.causes.size()));
    const double width = kLeft + slot * static_cast<double>(summary.causes.size()) + 50;
    std::string svg = "<svg id=\"pareto-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      numberText(width) + "\" height=\"270\" viewBox=\"0 0 " + numberText(width) +
                      " 270\" role=\"img\" aria-label=\"failures by cause\">\n";
    std::int64_t cumulative = 0;
    std::string line;
    for (std::size_t i = 0; i < summary.causes.size(); ++i) {
        const CauseCount& c = summary.causes[i];
        cumulative += c.count;
        const double h = kHeight * static_cast<double>(c.count) / static_cast<double>(most);
        // A bar fills the middle 70% of its slot. The line point at x + 0.35 × slot is the slot's
        // centre.
        const double x = kLeft + slot * static_cast<double>(i) + slot * 0.15;
        // For example, counts 6, 3 and 1 give cumulative shares of 60, 90 and 100.
        const double share =
            100.0 * static_cast<double>(cumulative) / static_cast<double>(failures);
        svg += "<rect class=\"bar\" fill=\"#d62728\" x=\"" + numberText(x) + "\" y=\"" +
               numberText(kTop + kHeight - h) + "\" width=\"" + numberText(slot * 0.7) +
               "\" height=\"" + numberText(h) + "\" data-cause=\"" + htmlEscaped(c.cause) +
               "\" data-count=\"" + std::to_string(c.count) + "\" data-cumulative=\"" +
               numberText(share) + "\"><title>" + htmlEscaped(c.cause) + ": " +
               std::to_string(c.count) + " (" + numberText(share) +
               "% cumulative)</title></rect>\n";
        svg += "<text x=\"" + numberText(x + slot * 0.35) + "\" y=\"" +
               numberText(kTop + kHeight + 16) + "\" text-anchor=\"middle\" font-size=\"11\">" +
               htmlEscaped(c.cause) + "</text>\n";
        line += (line.empty() ? "" : " ") + numberText(x + slot * 0.35) + "," +
                numberText(kTop + kHeight * (1 - share / 100));
    }
    // The right-hand scale of the cumulative line.
    const double axis = kLeft + slot * static_cast<double>(summary.causes.size()) + 6;
    // These labels sit just right of the last slot and follow the same height scale as the line.
    for (const int percent : {0, 50, 100})
        svg += "<text x=\"" + numberText(axis) + "\" y=\"" +
               numberText(kTop + kHeight * (1 - percent / 100.0)) +
               "\" dominant-baseline=\"middle\" font-size=\"11\">" + std::to_string(percent) +
               "%</text>\n";
    svg += "<polyline fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\" points=\"" + line +
           "\"/>\n</svg>\n";
    return out + svg;
}

std::string groupTable(const std::vector<YieldCount>& groups, const std::string& heading,
                       const std::string& id)
{
    std::string out = "<table id=\"" + id + "\">\n<tr><th>" + htmlEscaped(heading) +
                      "</th><th>chips</th><th>passed</th><th>failed attempts</th>"
                      "<th>unfinished</th><th>yield</th><th>first-pass yield</th></tr>\n";
    for (const YieldCount& g : groups)
        out += "<tr data-key=\"" + htmlEscaped(g.key) + "\"><td>" + htmlEscaped(g.key) +
               "</td><td>" + std::to_string(g.chips) + "</td><td>" + std::to_string(g.passed) +
               "</td><td>" + std::to_string(g.failedAttempts) + "</td><td>" +
               std::to_string(g.unfinished) + "</td><td>" + g.yieldText() + "</td><td>" +
               g.firstPassYieldText() + "</td></tr>\n";
    return out + "</table>\n";
}

} // namespace

bool passesFilter(const ChipRecord& r, const ReportFilter& filter)
{
    // Comparisons are plain string comparisons of the time text.
    if (!filter.since.empty() && r.time.compare(0, std::string::npos, filter.since) < 0)
        return false;
    // Up to and within the time given: 2026-12-13 takes the whole day.
    if (!filter.until.empty() && r.time > filter.until &&
        r.time.compare(0, filter.until.size(), filter.until) != 0)
        return false;
    // The station must match exactly.
    if (!filter.station.empty() && r.station != filter.station)
        return false;
    if (!filter.product.empty() && r.product != filter.product) {
        // A product name given with --product when programming: the middle of MODEL/NAME/DIGITS.
        const std::size_t first = r.product.find('/');
        const std::size_t last = r.product.rfind('/');
        if (first == last || r.product.compare(first + 1, last - first - 1, filter.product) != 0 ||
            last - first - 1 != filter.product.size())
            return false;
    }
    return true;
}

// An unknown name gives nullopt and is left for the caller to report.
std::optional<Grouping> groupingNamed(std::string_view name)
{
    if (name == "station")
        return Grouping::Station;
    if (name == "programmer")
        return Grouping::Programmer;
    if (name == "hour")
        return Grouping::Hour;
    if (name == "day")
        return Grouping::Day;
    return std::nullopt;
}

// The hour key joins the day part with characters 11–12 and drops the minutes. A time shorter than
// 13 characters is used whole.
std::string groupKey(const ChipRecord& r, Grouping by)
{
    switch (by) {
    case Grouping::Station:
        return r.station;
    case Grouping::Programmer:
        return r.station + " #" + std::to_string(r.programmer);
    case Grouping::Hour:
        return r.time.size() >= 13 ? r.time.substr(0, 10) + " " + r.time.substr(11, 2) + ":00"
                                   : r.time;
    case Grouping::Day:
        return r.time.substr(0, 10);
    }
    // Reached only for a value outside the four enumerators.
    return r.station;
}

std::string YieldCount::yieldText() const
{
    return percentText(passed, chips);
}

std::string YieldCount::firstPassYieldText() const
{
    return percentText(firstPass, chips);
}

// Retries are recognised only when a failed attempt comes before its retry in the given order.
LineSummary summarise(const std::vector<ChipRecord>& records, Grouping by)
{
    LineSummary summary;
    std::map<std::string, YieldCount> groups;
    // Per slot, the group of the chip still being retried there (its last attempt failed).
    std::map<std::string, std::string> retrying;
    std::map<std::string, std::int64_t> causes;
    for (const ChipRecord& r : records) {
        ++summary.records;
        // Reserved records count only as unfinished. They are not chips and do not touch the retry
        // state.
        if (r.reserved) {
            ++groups[groupKey(r, by)].unfinished;
            continue;
        }
        (r.ok ? summary.okRecords : summary.failedRecords) += 1;
        const std::string slot = slotOf(r);
        const auto open = retrying.find(slot);
        const bool retry = open != retrying.end();
        // A retry is charged to the group of the first attempt. For example, a failure in one hour
        // and a pass in the next on the same slot make one chip in the first hour, with passed 1,
        // firstPass 0 and failedAttempts 1.
        const std::string key = retry ? open->second : groupKey(r, by);
        YieldCount& g = groups[key];
        if (!retry)
            ++g.chips;
        if (r.ok) {
            ++g.passed;
            if (!retry)
                ++g.firstPass;
            if (retry)
                retrying.erase(open);
        } else {
            ++g.failedAttempts;
            ++causes[r.cause.empty() ? std::string("unknown") : r.cause];
            // Only the first failure opens the slot. Later failures add attempts to the same chip,
            // and the slot stays open until a pass.
            if (!retry)
                retrying.emplace(slot, key);
        }
    }
    // groups is ordered by key, so summary.groups comes out sorted by key text.
    for (auto& [key, g] : groups) {
        g.key = key;
        summary.total.chips += g.chips;
        summary.total.passed += g.passed;
        summary.total.firstPass += g.firstPass;
        summary.total.failedAttempts += g.failedAttempts;
        summary.total.unfinished += g.unfinished;
        summary.groups.push_back(g);
    }
    summary.total.key = "total";
    for (const auto& [cause, count] : causes)
        summary.causes.push_back({cause, count});
    // A stable sort keeps causes with equal counts in alphabetical order.
    std::stable_sort(summary.causes.begin(), summary.causes.end(),
                     [](const CauseCount& a, const CauseCount& b) { return a.count > b.count; });
    return summary;
}

std::string escapedForTerminal(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive in UTF-8 as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto c1 = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[c1 >> 4];
            out += kHex[c1 & 15];
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string htmlReport(const std::vector<ChipRecord>& records, const LineSummary& summary,
                       Grouping by, const std::string& title, const std::string& generated)
{
    // Indexed with the integer value of by, so the order must follow Station, Programmer, Hour,
    // Day.
    static constexpr const char* kHeadings[] = {"station", "programmer", "hour (UTC)", "day (UTC)"};
    const YieldCount& t = summary.total;
    // The Content-Security-Policy permits only inline styles, so the page loads nothing else and
    // runs no script.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n<title>Production report: " +
        htmlEscaped(title) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:2em;color:#222}\n"
        "table{border-collapse:collapse;margin:1em 0}\n"
        "td,th{border:1px solid #ccc;padding:.25em .6em;text-align:right}\n"
        "td:first-child,th:first-child{text-align:left}\n"
        ".legend .key{margin-right:1.5em}\n"
        ".swatch{display:inline-block;width:.9em;height:.9em;margin-right:.3em}\n"
        "</style>\n</head>\n<body>\n<h1>Production report</h1>\n<p>Store: " +
        htmlEscaped(title) + "<br>Generated: " + htmlEscaped(generated) +
        " (times in UTC)</p>\n<table id=\"summary\">\n"
        "<tr><th>records</th><td data-metric=\"records\">" +
        std::to_string(summary.records) +
        "</td></tr>\n<tr><th>chips</th><td data-metric=\"chips\">" + std::to_string(t.chips) +
        "</td></tr>\n<tr><th>passed</th><td data-metric=\"passed\">" + std::to_string(t.passed) +
        "</td></tr>\n<tr><th>failed attempts</th><td data-metric=\"failed\">" +
        std::to_string(t.failedAttempts) +
        "</td></tr>\n<tr><th>unfinished</th><td data-metric=\"unfinished\">" +
        std::to_string(t.unfinished) + "</td></tr>\n<tr><th>yield</th><td data-metric=\"yield\">" +
        t.yieldText() +
        "</td></tr>\n<tr><th>first-pass yield</th><td data-metric=\"first-pass-yield\">" +
        t.firstPassYieldText() + "</td></tr>\n</table>\n<h2>By " + kHeadings[static_cast<int>(by)] +
        "</h2>\n" + groupTable(summary.groups, kHeadings[static_cast<int>(by)], "groups") +
        yieldChart(records) + paretoChart(summary);
    // The cause table appears only when there were failures, after the Pareto chart that shows the
    // same counts.
    if (!summary.causes.empty()) {
        page += "<table id=\"causes\">\n<tr><th>cause</th><th>failed attempts</th></tr>\n";
        for (const CauseCount& c : summary.causes)
            page += "<tr><td>" + htmlEscaped(c.cause) + "</td><td>" + std::to_string(c.count) +
                    "</td></tr>\n";
        page += "</table>\n";
    }
    // Explains the retry rule that summarise applies, since first-pass yield and yield differ only
    // by it.
    page += "<p>A chip is retried on its programmer slot when the slot's previous attempt failed; "
            "the first-pass yield counts the chips that passed at their first attempt.</p>\n"
            "</body>\n</html>\n";
    return page;
}

} // namespace kfp::production
