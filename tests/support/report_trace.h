// Counts what a run sent and received, from the report trace the HID layer writes
// (KfpHid_SetTraceFile): command frames by their code, and the output and input reports each
// frame took. Tests use it to place faults at the frames a clean run sends; the benchmarks to
// derive their lower bounds from what the run itself exchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kfp::test {

struct FrameCount {
    unsigned frames = 0;
    unsigned outReports = 0; // output reports of its frames
    unsigned inReports = 0;  // input reports that came back while its frames were the latest
};

struct TraceCounts {
    std::map<std::uint8_t, FrameCount> byCode;
    std::vector<std::uint8_t> codesInOrder; // the code of every frame, in the order sent

    unsigned frames() const
    {
        unsigned n = 0;
        for (const auto& [code, count] : byCode)
            n += count.frames;
        return n;
    }
    unsigned reports() const
    {
        unsigned n = 0;
        for (const auto& [code, count] : byCode)
            n += count.outReports + count.inReports;
        return n;
    }
};

// A trace line is "date time OUT|IN device hex bytes..." (an event line carries "!" instead of
// bytes). A report's byte 1 is its payload length; an output report that starts a frame carries
// the frame's code in byte 2 and its length field (bytes 3..4, bit 15 a flag) counts the body
// bytes after the three header bytes, so the frame's further reports can be told from new frames.
inline TraceCounts countTrace(const std::filesystem::path& trace)
{
    TraceCounts counts;
    std::ifstream in(trace);
    std::string line;
    std::size_t remaining = 0;
    FrameCount* current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string date, time, direction, device, word;
        words >> date >> time >> direction >> device;
        if (direction != "OUT" && direction != "IN")
            continue;
        std::vector<std::uint8_t> report;
        while (words >> word) {
            if (word == "!")
                break;
            report.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
        if (report.size() < 3)
            continue; // an event line: the report was refused, or none came
        if (direction == "IN") {
            if (current)
                ++current->inReports;
            continue;
        }
        const std::size_t payload = report[1];
        if (remaining == 0) {
            current = &counts.byCode[report[2]];
            ++current->frames;
            counts.codesInOrder.push_back(report[2]);
            const std::size_t body =
                payload >= 3 ? ((std::size_t{report[3]} << 8 | report[4]) & 0x7FFF) : 0;
            const std::size_t total = 3 + body;
            remaining = total > payload ? total - payload : 0;
        } else {
            remaining = remaining > payload ? remaining - payload : 0;
        }
        if (current)
            ++current->outReports;
    }
    return counts;
}

// The frames of a trace by command code.
inline std::map<std::uint8_t, unsigned> framesByCode(const std::filesystem::path& trace)
{
    std::map<std::uint8_t, unsigned> frames;
    for (const auto& [code, count] : countTrace(trace).byCode)
        frames[code] = count.frames;
    return frames;
}

// The codes of the command frames the trace shows, in the order they were sent.
inline std::vector<std::uint8_t> frameCodes(const std::filesystem::path& trace)
{
    return countTrace(trace).codesInOrder;
}

} // namespace kfp::test
