/*
 * Turns an operation's outcome into what the command line shows. With --json that is one JSON
 * object on stdout; otherwise only a failure is printed, as an error line on stderr. reportJson
 * builds the object from the report's fields, turning the exit code into a result word and the
 * checksum into hex. The helpers also warn when the store location holds a password and flatten
 * log text into one line for error fields.
 */
#include "app/cli/report.h"

#include "app/cli/json_writer.h"
#include "app/production/store.h"
#include "app/shell/log_model.h"

#include <cstdio>
#include <iostream>

namespace kfp::cli {

namespace {

// Gives the word for the JSON "result" field. A value outside the listed cases falls through to
// "failed", the same word as OperationFailed.
const char* resultName(ExitCode code)
{
    switch (code) {
    case ExitCode::Ok:
        return "ok";
    case ExitCode::OperationFailed:
        return "failed";
    case ExitCode::Usage:
        return "usage-error";
    case ExitCode::NoProgrammer:
        return "no-programmer";
    case ExitCode::IcpFailure:
        return "icp-failure";
    case ExitCode::VerifyMismatch:
        return "verify-mismatch";
    case ExitCode::BadFile:
        return "bad-file";
    case ExitCode::NotPermitted:
        return "not-permitted";
    case ExitCode::StoreUnavailable:
        return "store-unavailable";
    case ExitCode::RecordPending:
        return "record-pending";
    }
    return "failed";
}

} // namespace

std::string checksumText(std::uint16_t word)
{
    // Four hex digits and the terminating null need five bytes, so eight is enough. For example,
    // 0x1A2B gives "1A2B" and 0x00F gives "000F" through the zero padding.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
    return text;
}

std::string reportJson(const OperationReport& report)
{
    JsonObject object;
    object.add("operation", report.operation);
    // "result" and "exitCode" carry the same code, once as a word and once as its integer value.
    object.add("result", resultName(report.code));
    object.add("exitCode", static_cast<int>(report.code));
    // When the code is Ok, "error" is written as null, whatever the error text holds.
    if (report.ok())
        object.addNull("error");
    else
        object.add("error", report.error);
    // Unset optional members are left out of the object entirely rather than written as null.
    if (report.device)
        object.add("device", *report.device);
    if (report.model)
        object.add("model", *report.model);
    if (report.checksum)
        object.add("checksum", checksumText(*report.checksum));
    // The nested object is added raw so that it is not quoted as a string, and it is added only
    // when there are entries.
    if (!report.counts.empty()) {
        JsonObject counts;
        for (const auto& [name, value] : report.counts)
            counts.add(name, value);
        object.addRaw("counts", counts.str());
    }
    // Each extra value is inserted unquoted after the fixed members, in vector order.
    for (const auto& [name, json] : report.extra)
        object.addRaw(name, json);
    return object.str();
}

void printReport(const OperationReport& report, bool json)
{
    if (json) {
        std::cout << reportJson(report) << '\n' << std::flush;
        return;
    }
    // Without --json a success prints nothing here; a failure prints "kfp-cli: <operation>:
    // <error>".
    if (!report.ok())
        std::cerr << "kfp-cli: " << report.operation << ": " << report.error << '\n';
}

void warnOfPasswordIn(const std::string& location, bool fromCommandLine)
{
    if (!production::locationHoldsPassword(location))
        return;
    std::cerr << "kfp-cli: warning: the connection string "
              << (fromCommandLine ? "of --production-db (visible to every user in ps)"
                                  : "in KFP_PRODUCTION_DB")
              << " holds a password: keep it in PGPASSWORD, ~/.pgpass or a service file "
                 "instead\n";
}

std::string plainText(std::string_view logText)
{
    // Each CR and LF becomes one space, and then the outer spaces are trimmed. For example, "\r\n
    // erase failed\r\n" gives "erase failed". A text made only of spaces and line ends gives an
    // empty string.
    std::string text = shell::withoutTimeStamp(logText);
    std::string out;
    for (const char c : text)
        out += (c == '\r' || c == '\n') ? ' ' : c;
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

} // namespace kfp::cli
