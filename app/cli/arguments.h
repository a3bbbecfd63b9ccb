// The command line: global options anywhere on the line, then the command words.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kfp::cli {

struct Arguments {
    std::optional<std::string> programmer; // --programmer usb|virtual[:options]
    int device = 0;                        // --device N
    bool allDevices = false;               // --all-devices
    bool json = false;                     // --json
    bool help = false;                     // --help, -h
    std::optional<std::string> model;      // --model NAME
    std::optional<std::string> logCsv;     // --log-csv FILE
    std::optional<std::string> configDir;  // --config-dir DIR
    std::optional<std::string> language;   // --language NAME
    std::optional<std::string> pee;        // --pee FILE
    std::optional<std::string> dee;        // --dee FILE
    std::optional<std::string> project;    // --project FILE
    bool allDiffs = false;                 // --all-diffs
    bool autoUid = false;                  // --auto-uid
    bool allowOutside = false;             // --allow-outside
    bool force = false;                    // --force
    std::optional<std::string> productionDb; // --production-db LOCATION
    std::optional<std::string> station;    // --station NAME
    std::optional<std::string> since;      // --since TIME
    std::optional<std::string> until;      // --until TIME
    std::optional<std::string> product;    // --product NAME
    std::optional<std::string> by;         // --by station|programmer|hour|day
    std::optional<std::string> html;       // --html FILE
    std::optional<std::string> lockTimeout; // --lock-timeout SECONDS
    bool summary = false;                  // --summary
    bool create = false;                   // --create
    bool csv = false;                      // --csv
    bool names = false;                    // --names
    std::vector<std::string> words;        // the command and its operands
};

struct ParsedArguments {
    Arguments arguments;
    std::string error; // set when the line could not be understood
};

ParsedArguments parseArguments(const std::vector<std::string>& argv);

} // namespace kfp::cli
