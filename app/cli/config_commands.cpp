// config, uid and project: the configuration options, the UID and project files.
#include "app/cli/commands.h"

#include "app/chips/catalogue.h"
#include "app/chips/current_chip.h"
#include "app/chips/model_selection.h"
#include "app/chips/uid.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/cli/option_labels.h"
#include "app/data/file_entry.h"
#include "app/data/file_io.h"
#include "app/data/image_file.h"
#include "app/engine/link_token_text.h"

#include <charconv>
#include <iostream>

namespace kfp::cli {

namespace {

// Shows the options of the selected model: as "label=value" lines, or in the report's JSON.
void showOptions(Session& s, OperationReport& report)
{
    // Options are described for the layout of the engine's current model index, the model whose
    // pane selectedPane returns.
    chips::PaneConfiguration& pane = selectedPane(s);
    const auto options = describeOptions(pane.form(), chips::layoutOfModel(s.engine().modelIndex()));
    const bool names = s.arguments().names;
    // The JSON list is built in every mode, so the report's "options" entry is filled even when
    // plain text is printed.
    JsonArray list;
    for (const OptionValue& option : options) {
        JsonArray choices;
        for (const std::string& choice : option.choices)
            choices.add(choice);
        list.addRaw(JsonObject()
                        .add("group", option.group)
                        .add("label", option.label)
                        .add("value", option.value)
                        .add("enabled", option.enabled)
                        .addRaw("choices", choices.str())
                        .str());
        // Under --json nothing is printed line by line; the options reach the output only through
        // the report.
        if (s.arguments().json)
            continue;
        // --names: every assignment "config set" takes, one a line, for scripts and completion.
        if (names) {
            // An option without choices prints no line under --names.
            for (const std::string& choice : option.choices)
                std::cout << option.label << '=' << choice << '\n';
        } else {
            std::cout << option.label << '=' << option.value
                      << (option.enabled ? "" : "  (disabled)") << '\n';
        }
    }
    const chips::UidFields uid = pane.uidFields();
    // The UID and code lines are left out under --names so that the output stays pure assignments.
    if (!s.arguments().json && !names) {
        std::cout << "UID=" << uid.counter << uid.second << '\n';
        std::cout << pane.displayText() << '\n';
    }
    // The report's "uid" joins the counter and second field texts into one string, as the text
    // output does.
    report.extra.emplace_back("options", list.str());
    report.extra.emplace_back("uid", jsonString(uid.counter + uid.second));
    report.extra.emplace_back("codes", jsonString(pane.displayText()));
}

// The model for commands without a programmer: the project's, --model, else the default one.
bool prepareOffline(Session& s, OperationReport& report, bool needProject)
{
    // A --project file takes precedence over --model and decides the model itself.
    const auto& a = s.arguments();
    if (a.project)
        return s.openProject(*a.project, report);
    // Only config set passes true, since it needs a file to save its changes into.
    if (needProject) {
        report.fail(ExitCode::Usage, "this command needs --project FILE");
        return false;
    }
    return s.applyModel(report);
}

// A configuration read or write failed: its first failure text, with the programmer's status
// word followed by what it means.
void failConfiguration(Session& s, OperationReport& report)
{
    // The host's first error text is shown with its link tokens explained in the host's language;
    // the callers reset the outcome first, so earlier errors stay out of it.
    report.fail(ExitCode::OperationFailed,
                engine::explainLinkTokens(s.host().firstError(), *s.host().language()));
}

// Prints the report in the chosen form and passes its exit code on, so each branch can end in one
// return.
ExitCode printed(OperationReport& report, bool json)
{
    printReport(report, json);
    return report.code;
}

// Sets the identification a chip of the model reports, so a project made without a chip is
// accepted for the identifiable models.
void identifyAsModel(Session& s, int model)
{
    chips::MCU_KR80R20S& chip = s.engine().chip();
    // Every identity entry of the model is applied in turn, each overwriting the sub-version and
    // identification and calling identify, so the last matching entry wins; a model with no entry
    // leaves the chip record unchanged.
    for (const chips::ChipIdentity& identity : chips::kChipIdentities) {
        if (identity.modelIndex != model)
            continue;
        chip.subVersion = identity.subVersion;
        std::copy(identity.identification.begin(), identity.identification.end(),
                  chip.identification.begin());
        chip.identify();
    }
}

} // namespace

ExitCode commandConfig(const Arguments& arguments)
{
    const auto& w = arguments.words;
    const std::string sub = w.size() >= 2 ? w[1] : "";
    // Each sub-command needs its exact word count: "config show extra" falls through to the usage
    // text.
    if (sub == "show" && w.size() == 2) {
        OperationReport report;
        report.operation = "config show";
        Session s(arguments, arguments.device);
        if (prepareOffline(s, report, false))
            showOptions(s, report);
        return printed(report, arguments.json);
    }
    if (sub == "set" && w.size() >= 3) {
        OperationReport report;
        report.operation = "config set";
        Session s(arguments, arguments.device);
        // config set needs a project because the changed options are kept only by saving them into
        // it.
        if (!prepareOffline(s, report, true))
            return printed(report, arguments.json);
        // Assignments apply in order; the first refused one ends the command before the save, so
        // the file is unchanged, although earlier assignments were already applied in memory.
        for (std::size_t i = 2; i < w.size(); ++i) {
            if (const auto refused = applyOption(
                    selectedPane(s).form(), chips::layoutOfModel(s.engine().modelIndex()), w[i])) {
                report.fail(ExitCode::Usage, *refused);
                return printed(report, arguments.json);
            }
        }
        if (s.saveProject(*arguments.project, report))
            showOptions(s, report);
        return printed(report, arguments.json);
    }
    if (sub == "read" && w.size() == 2) {
        return runOnProgrammer(arguments, "config read", [&](Session& s, OperationReport& report) {
            // Clearing the outcome first makes failed() reflect only this read.
            s.host().resetOutcome();
            selectedPane(s).readConfiguration(s.engine());
            if (s.host().failed()) {
                failConfiguration(s, report);
                return;
            }
            showOptions(s, report);
        });
    }
    if (sub == "write" && w.size() == 2) {
        return runOnProgrammer(
            arguments, "config write",
            [&](Session& s, OperationReport& report) {
                s.host().resetOutcome();
                selectedPane(s).writeConfiguration(s.engine());
                // The checksum word is recorded before the failure check, so the report carries it
                // even when the write failed.
                report.checksum = s.engine().checksumWord();
                if (s.host().failed())
                    failConfiguration(s, report);
            },
            [&](Session& s, OperationReport& report) {
                // The project is opened before the connect so its model is already in force;
                // without --project nothing is opened and the connect goes ahead.
                return !arguments.project || s.openProject(*arguments.project, report);
            });
    }
    return usageFailure(arguments, "config",
                        "usage: config show|read|write [--project FILE], config set LABEL=VALUE... "
                        "--project FILE");
}

ExitCode commandUid(const Arguments& arguments)
{
    const auto& w = arguments.words;
    const std::string sub = w.size() >= 2 ? w[1] : "";
    // set takes exactly one UID word; step takes an optional count, so a bare "uid step" steps by
    // 1.
    const bool known = (sub == "show" && w.size() == 2) || (sub == "set" && w.size() == 3) ||
                       (sub == "step" && w.size() <= 3);
    // Every uid sub-command works on a project file, show included.
    if (!known || !arguments.project)
        return usageFailure(arguments, "uid", "usage: uid show|set UID|step [N] --project FILE");
    OperationReport report;
    report.operation = "uid " + sub;
    Session s(arguments, arguments.device);
    if (!s.openProject(*arguments.project, report))
        return printed(report, arguments.json);
    chips::PaneConfiguration& pane = selectedPane(s);
    if (sub == "set") {
        std::string digits = w[2];
        // Only the digit count is checked here: 8 counter digits followed by 20 for the second
        // field, 28 in all.
        if (digits.size() != chips::kUidCounterDigits + chips::kUidSecondDigits) {
            report.fail(ExitCode::Usage,
                        "the UID needs " +
                            std::to_string(chips::kUidCounterDigits + chips::kUidSecondDigits) +
                            " hexadecimal digits");
            return printed(report, arguments.json);
        }
        pane.setUidFields(
            {digits.substr(0, chips::kUidCounterDigits), digits.substr(chips::kUidCounterDigits)});
    } else if (sub == "step") {
        int steps = 1;
        if (w.size() == 3) {
            const std::string& text = w[2];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), steps);
            // The count must be a whole decimal number from -65536 to 65536; 0 passes, steps
            // nothing and still saves the project.
            if (ec != std::errc() || end != text.data() + text.size() || steps < -65536 ||
                steps > 65536) {
                report.fail(ExitCode::Usage, "uid step takes a count, not \"" + text + "\"");
                return printed(report, arguments.json);
            }
        }
        // The stored fields are parsed first so the step starts from the value they spell; a
        // refused text fails with BadFile before anything changes.
        if (const auto refused = pane.parseUid()) {
            report.fail(ExitCode::BadFile, plainText(refused->text(s.engine())));
            return printed(report, arguments.json);
        }
        chips::UidValue uid = pane.uid();
        // A negative count steps down |steps| times: "uid step -3" decrements three times, each
        // time borrowing through the counter bytes.
        for (int i = 0; i < std::abs(steps); ++i)
            uid.step(steps > 0 ? chips::UidStep::Increment : chips::UidStep::Decrement);
        pane.setUidFields(uid.fields());
    }
    if (sub != "show") {
        // The save checks the text; a refused UID leaves the file as it was.
        if (!s.saveProject(*arguments.project, report))
            return printed(report, arguments.json);
    }
    // The fields are read back from the pane after the save, so the printed UID is the one the
    // pane holds.
    const chips::UidFields fields = pane.uidFields();
    const std::string text = fields.counter + fields.second;
    if (!arguments.json)
        std::cout << text << '\n';
    report.extra.emplace_back("uid", jsonString(text));
    return printed(report, arguments.json);
}

ExitCode commandProject(const Arguments& arguments)
{
    const auto& w = arguments.words;
    const std::string sub = w.size() >= 2 ? w[1] : "";
    // info opens the file named as its operand, not the one given by --project.
    if (sub == "info" && w.size() == 3) {
        OperationReport report;
        report.operation = "project info";
        Session s(arguments, arguments.device);
        data::ProjectOpenResult opened;
        if (!s.openProject(w[2], report, &opened))
            return printed(report, arguments.json);
        const data::ImageSet& images = s.engine().images();
        chips::PaneConfiguration& pane = selectedPane(s);
        const chips::UidFields uid = pane.uidFields();
        // The reported checksum is computed from the loaded images; the stored one, when the file
        // has it, is only compared below.
        report.checksum = images.checksumWord();
        report.extra.emplace_back("version", std::to_string(opened.version));
        report.extra.emplace_back("usedLength", std::to_string(images.usedLength()));
        report.extra.emplace_back("storedChecksum",
                                  opened.storedChecksum
                                      ? jsonString(checksumText(*opened.storedChecksum))
                                      : std::string("null"));
        report.extra.emplace_back("uid", jsonString(uid.counter + uid.second));
        report.extra.emplace_back("codes", jsonString(pane.displayText()));
        if (!arguments.json) {
            std::cout << "model: " << report.model.value_or("") << '\n'
                      << "format version: " << opened.version << '\n'
                      << "checksum: " << checksumText(images.checksumWord());
            if (opened.storedChecksum)
                std::cout << " (stored " << checksumText(*opened.storedChecksum) << ")";
            std::cout << '\n'
                      << "program bytes used: " << images.usedLength() << '\n'
                      << "UID: " << uid.counter << uid.second << '\n'
                      << pane.displayText() << '\n';
        }
        // A mismatch fails with BadFile only after the details were printed and added to the
        // report, so they are still shown.
        if (opened.storedChecksum && *opened.storedChecksum != images.checksumWord())
            report.fail(ExitCode::BadFile, w[2] + ": the stored checksum does not match the data");
        return printed(report, arguments.json);
    }
    if (sub == "new" && w.size() == 3) {
        OperationReport report;
        report.operation = "project new";
        // new checks for --model before making a Session, so no model is applied without it.
        if (!arguments.model)
            return usageFailure(arguments, report.operation, "project new needs --model NAME");
        Session s(arguments, arguments.device);
        if (!s.applyModel(report))
            return printed(report, arguments.json);
        const int model = s.engine().modelIndex();
        // The chip record takes the model's identification for the saved project, and the images
        // are cleared so that only the given --pee and --dee files fill them.
        identifyAsModel(s, model);
        s.engine().images().clear();
        if (arguments.pee && !loadImageFile(s, false, *arguments.pee, report))
            return printed(report, arguments.json);
        if (arguments.dee && !loadImageFile(s, true, *arguments.dee, report))
            return printed(report, arguments.json);
        // The seed and the checksum are computed only after both image files are loaded.
        selectedPane(s).computeSeed();
        s.engine().recomputeChecksum();
        report.checksum = s.engine().checksumWord();
        // The summary line is printed only when the save worked and --json is off.
        if (s.saveProject(w[2], report) && !arguments.json)
            std::cout << w[2] << ": " << modelName(model) << " project, checksum "
                      << checksumText(*report.checksum) << '\n';
        return printed(report, arguments.json);
    }
    return usageFailure(arguments, "project",
                        "usage: project info FILE | project new FILE --model NAME [--pee FILE] "
                        "[--dee FILE]");
}

ExitCode commandModels(const Arguments& arguments)
{
    // models takes no operands; the names follow catalogue order both as lines and in the report's
    // "models" array.
    if (arguments.words.size() != 1)
        return usageFailure(arguments, "models", "usage: models");
    OperationReport report;
    report.operation = "models";
    JsonArray names;
    for (const chips::CatalogueEntry& entry : chips::kCatalogue) {
        names.add(entry.name);
        if (!arguments.json)
            std::cout << entry.name << '\n';
    }
    report.extra.emplace_back("models", names.str());
    return printed(report, arguments.json);
}

} // namespace kfp::cli
