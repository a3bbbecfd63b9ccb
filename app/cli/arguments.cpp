/*
 * Turns the command-line words into an Arguments record in one pass. Value options (with the value
 * as the next word or after '='), flags and the integer --device may appear anywhere. Every other
 * word, in order, becomes a command word. The first problem stops the parse and sets the error
 * text, leaving the fields filled so far.
 */
#include "app/cli/arguments.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace kfp::cli {

namespace {

// Maps an option name to its string field, or returns null when it is not a value option; --device
// is handled by the caller because it is stored as an int.
std::optional<std::string>* valueOption(Arguments& a, std::string_view name)
{
    if (name == "--programmer")
        return &a.programmer;
    if (name == "--model")
        return &a.model;
    if (name == "--log-csv")
        return &a.logCsv;
    if (name == "--config-dir")
        return &a.configDir;
    if (name == "--language")
        return &a.language;
    if (name == "--pee")
        return &a.pee;
    if (name == "--dee")
        return &a.dee;
    if (name == "--project")
        return &a.project;
    if (name == "--production-db")
        return &a.productionDb;
    if (name == "--station")
        return &a.station;
    if (name == "--since")
        return &a.since;
    if (name == "--until")
        return &a.until;
    if (name == "--product")
        return &a.product;
    if (name == "--by")
        return &a.by;
    if (name == "--html")
        return &a.html;
    if (name == "--lock-timeout")
        return &a.lockTimeout;
    return nullptr;
}

// Only --help has a short form; any other single-dash word is found neither here nor in
// valueOption, so the caller reports it as unknown.
bool* flagOption(Arguments& a, std::string_view name)
{
    if (name == "--json")
        return &a.json;
    if (name == "--all-devices")
        return &a.allDevices;
    if (name == "--all-diffs")
        return &a.allDiffs;
    if (name == "--auto-uid")
        return &a.autoUid;
    if (name == "--allow-outside")
        return &a.allowOutside;
    if (name == "--force")
        return &a.force;
    if (name == "--csv")
        return &a.csv;
    if (name == "--create")
        return &a.create;
    if (name == "--names")
        return &a.names;
    if (name == "--summary")
        return &a.summary;
    if (name == "--help" || name == "-h")
        return &a.help;
    return nullptr;
}

} // namespace

ParsedArguments parseArguments(const std::vector<std::string>& argv)
{
    ParsedArguments parsed;
    Arguments& a = parsed.arguments;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        // A negative number ("uid step -1") is a value, not an option.
        const bool negativeNumber =
            word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
        // A lone "-" counts as a word, and so does everything after "--", even text that looks
        // like an option.
        if (optionsEnded || word.size() < 2 || word[0] != '-' || negativeNumber) {
            a.words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> inlineValue;
        // Only a word starting with "--" is split, at its first '=': "--model=X" gives name
        // "--model" and value "X", while "-h=1" stays whole and is reported unknown.
        if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
            name = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
        }
        // A flag given twice just stays set; "--json=1" is refused rather than read as true.
        if (bool* flag = flagOption(a, name)) {
            if (inlineValue) {
                parsed.error = "option " + name + " takes no value";
                return parsed;
            }
            *flag = true;
            continue;
        }
        const bool isDevice = name == "--device";
        // The value is written straight into the field, so an option given twice keeps the later
        // value.
        std::optional<std::string>* target = valueOption(a, name);
        if (target == nullptr && !isDevice) {
            parsed.error = "unknown option " + name;
            return parsed;
        }
        if (!inlineValue) {
            if (i + 1 >= argv.size()) {
                parsed.error = "option " + name + " needs a value";
                return parsed;
            }
            // The next word is taken as the value even when it starts with '-', so "--model
            // --json" sets the model to "--json".
            inlineValue = argv[++i];
        }
        if (isDevice) {
            const std::string& text = *inlineValue;
            int index = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
            // The whole text must be a decimal number from 0 to 255: "3x", an empty text and "-1"
            // are all refused.
            if (ec != std::errc() || end != text.data() + text.size() || index < 0 || index > 255) {
                parsed.error =
                    "--device needs a programmer index from 0 to 255, not \"" + text + "\"";
                return parsed;
            }
            a.device = index;
            continue;
        }
        *target = *inlineValue;
    }
    return parsed;
}

} // namespace kfp::cli
