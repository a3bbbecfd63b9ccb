// read, write, erase, blank-check and verify of the program flash (PEE) and data EEPROM (DEE).
#include "app/cli/commands.h"

#include "app/chips/config_messages.h"
#include "app/cli/json_writer.h"
#include "app/cli/message_text.h"
#include "app/data/file_entry.h"
#include "app/data/file_io.h"
#include "app/data/image_file.h"

#include <cstdio>
#include <iostream>

namespace kfp::cli {

namespace {

enum class Memory { Pee, Dee };

std::optional<Memory> memoryByName(const std::string& name)
{
    if (name == "pee")
        return Memory::Pee;
    if (name == "dee")
        return Memory::Dee;
    return std::nullopt;
}

bool kindFits(Memory memory, data::FileKind kind)
{
    if (memory == Memory::Dee)
        return kind == data::FileKind::dee;
    return kind == data::FileKind::hex || kind == data::FileKind::bin;
}

const char* kKindAdvice = "the file's kind comes from the last letter of its name: "
                          "x (HEX) or n (BIN) for the program memory, e (DEE) for the data EEPROM";

// Why an image file must not be used for `memory` of the model: it put data outside the memory
// (the first such address is named) or held no data at all. Nothing when it fits, and nothing
// with --allow-outside (the part inside is then used, as the window does).
std::optional<std::string> fitRefusal(const Arguments& arguments, Memory memory,
                                      const std::string& path, const data::ImageFit& fit,
                                      int modelIndex, std::size_t memorySize,
                                      const std::string& operation)
{
    if (arguments.allowOutside || fit.fits())
        return std::nullopt;
    const std::string outcome =
        operation.starts_with("verify") ? "nothing was verified" : "nothing was written";
    if (fit.noData)
        return path + ": holds no data; " + outcome;
    char where[160];
    std::snprintf(where, sizeof where, "data at 0x%llX lies outside the %s %s (0x0000-0x%04zX)",
                  static_cast<unsigned long long>(*fit.outsideFirst), modelName(modelIndex).c_str(),
                  memory == Memory::Pee ? "program memory" : "data EEPROM",
                  memorySize == 0 ? std::size_t{0} : memorySize - 1);
    return path + ": " + where + "; " + outcome;
}

// Loads an image file of the memory's kind; on failure fills the report.
std::optional<data::ImageLoadResult> loadFile(Session& session, Memory memory,
                                              const std::string& path, OperationReport& report)
{
    if (!kindFits(memory, data::fileKindOf(path))) {
        report.fail(ExitCode::Usage, path + ": " + kKindAdvice);
        return std::nullopt;
    }
    if (!data::fileExists(path)) {
        report.fail(ExitCode::BadFile, path + ": no such file");
        return std::nullopt;
    }
    data::ImageFileLoader loader;
    data::ImageLoadResult loaded =
        loader.load(data::makeFileEntry(path), session.engine().images());
    if (loaded.status != data::ImageLoadStatus::loaded) {
        std::string why = noticesText(loaded.notices, *session.host().language());
        report.fail(ExitCode::BadFile, path + ": " + (why.empty() ? "cannot be loaded" : why));
        return std::nullopt;
    }
    session.engine().recomputeChecksum();
    return loaded;
}

// Loads the image file that is written or verified: a file with data outside the selected
// model's memory, or none at all, is refused (see fitRefusal).
bool loadMemoryFile(Session& session, Memory memory, const std::string& path,
                    OperationReport& report)
{
    const std::optional<data::ImageLoadResult> loaded = loadFile(session, memory, path, report);
    if (!loaded)
        return false;
    const data::ImageSet& images = session.engine().images();
    const std::size_t size =
        memory == Memory::Pee ? images.pee().activeLength() : images.dee().activeLength();
    if (const auto refusal = fitRefusal(session.arguments(), memory, path, loaded->fit,
                                        session.engine().modelIndex(), size, report.operation)) {
        report.fail(ExitCode::BadFile, *refusal);
        return false;
    }
    return true;
}

// Before the programmer is opened: loads the file into a scratch image of the model the session
// is going to select, so that a file that does not fit it is refused before anything is sent to
// the programmer. A file that cannot be loaded, and a model not known to be usable yet (an
// unknown name, a login level not reached), are left to the load after connecting, which reports
// them as before; that load checks the fit again against the model then selected (a chip that
// identifies itself may bring its own).
bool fitsBeforeConnecting(Session& session, Memory memory, const std::string& path,
                          OperationReport& report)
{
    const Arguments& arguments = session.arguments();
    if (arguments.allowOutside || !kindFits(memory, data::fileKindOf(path)))
        return true;
    const std::optional<int> model = session.modelToApply();
    if (!model || session.loginLevel() < loginLevelNeeded(*model))
        return true;
    data::ImageSet scratch(*model);
    data::ImageFileLoader loader;
    const data::ImageLoadResult loaded = loader.load(data::makeFileEntry(path), scratch);
    if (loaded.status != data::ImageLoadStatus::loaded)
        return true;
    const std::size_t size =
        memory == Memory::Pee ? scratch.pee().activeLength() : scratch.dee().activeLength();
    if (const auto refusal =
            fitRefusal(arguments, memory, path, loaded.fit, *model, size, report.operation)) {
        report.model = modelName(*model);
        report.fail(ExitCode::BadFile, *refusal);
        return false;
    }
    return true;
}

// The report's failure from the host's record of the operation.
void failFromHost(Session& session, OperationReport& report)
{
    const std::string error = session.host().firstError();
    const bool mismatch = isVerifyMismatch(error, *session.host().language());
    report.fail(mismatch ? ExitCode::VerifyMismatch : ExitCode::OperationFailed,
                error.empty() ? "the operation failed" : error);
}

struct DiffRange {
    Memory memory;
    std::size_t start;
    std::size_t end; // inclusive
};

void collectDiffs(Memory memory, std::span<const std::uint8_t> chip,
                  std::span<const std::uint8_t> expected, std::vector<DiffRange>& out)
{
    const std::size_t size = std::min(chip.size(), expected.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (chip[i] == expected[i])
            continue;
        if (!out.empty() && out.back().memory == memory && out.back().end + 1 == i)
            out.back().end = i;
        else
            out.push_back({memory, i, i});
    }
}

std::string hexAddress(std::size_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zX", address);
    return text;
}

// Reads the chip's memories that were verified and lists every differing range. The images
// keep what they held.
bool listAllDiffs(Session& session, bool pee, bool dee, OperationReport& report)
{
    engine::Engine& engine = session.engine();
    const data::ImageSet expected = engine.images();
    std::vector<DiffRange> diffs;
    session.host().resetOutcome();
    if (pee) {
        engine.readPee();
        collectDiffs(Memory::Pee, engine.images().pee().active(), expected.pee().active(), diffs);
    }
    if (dee && !session.host().failed()) {
        engine.readDee();
        collectDiffs(Memory::Dee, engine.images().dee().active(), expected.dee().active(), diffs);
    }
    const bool readFailed = session.host().failed();
    const std::string readError = session.host().firstError();
    engine.images() = expected;
    if (readFailed) {
        report.fail(ExitCode::OperationFailed, readError);
        return false;
    }
    JsonArray list;
    for (const DiffRange& d : diffs) {
        const char* name = d.memory == Memory::Pee ? "pee" : "dee";
        list.addRaw(JsonObject()
                        .add("memory", name)
                        .add("start", hexAddress(d.start))
                        .add("end", hexAddress(d.end))
                        .add("bytes", static_cast<std::int64_t>(d.end - d.start + 1))
                        .str());
        if (!session.arguments().json)
            std::cout << name << ' ' << hexAddress(d.start) << '-' << hexAddress(d.end) << ": "
                      << (d.end - d.start + 1) << " byte(s) differ\n";
    }
    report.extra.emplace_back("diffs", list.str());
    report.counts.emplace_back("diffRanges", static_cast<std::int64_t>(diffs.size()));
    return true;
}

} // namespace

bool loadImageFile(Session& session, bool dee, const std::string& path, OperationReport& report)
{
    return loadFile(session, dee ? Memory::Dee : Memory::Pee, path, report).has_value();
}

chips::PaneConfiguration& selectedPane(Session& session)
{
    return session.engine().pane(session.engine().modelIndex());
}

bool autoIncrementOn(Session& session)
{
    chips::PaneConfiguration& pane = selectedPane(session);
    if (session.arguments().autoUid && !pane.autoIncrementChecked())
        pane.form().click(pane.form().paneIds().autoIncrement);
    return pane.autoIncrementChecked();
}

bool isVerifyMismatch(const std::string& text, const shell::LanguageTable& language)
{
    for (const char* key : {"func_cbpee_err", "func_cbdee_err", "func_cbcode_err"}) {
        std::string prefix = plainText(language.text(key));
        prefix = prefix.substr(0, prefix.find('%'));
        if (!prefix.empty() && text.starts_with(prefix))
            return true;
    }
    // A configuration byte, the NVR marker, the UID or the checksum word that differs.
    std::string nvr(chips::config_text::kNvrMismatch);
    nvr = nvr.substr(0, nvr.find('%'));
    return text.starts_with(nvr);
}

ExitCode commandRead(const Arguments& arguments)
{
    const auto& w = arguments.words;
    if (w.size() != 3 || !memoryByName(w[1]))
        return usageFailure(arguments, "read", "usage: read pee|dee FILE");
    const Memory memory = *memoryByName(w[1]);
    const std::string path = w[2];
    if (!kindFits(memory, data::fileKindOf(path)))
        return usageFailure(arguments, "read", path + ": " + kKindAdvice);
    return runOnProgrammer(arguments, "read " + w[1], [&](Session& s, OperationReport& report) {
        if (!s.run(memory == Memory::Pee ? engine::Command::ReadPee : engine::Command::ReadDee)) {
            failFromHost(s, report);
            return;
        }
        const data::ImageSet& images = s.engine().images();
        const data::ImageSaveResult saved =
            memory == Memory::Pee ? data::savePeeAs(images, path) : data::saveDeeAs(images, path);
        if (!saved.ok || !saved.written) {
            report.fail(ExitCode::OperationFailed,
                        path + ": " + noticesText(saved.notices, *s.host().language()));
            return;
        }
        report.checksum = s.engine().checksumWord();
        report.counts.emplace_back("bytes",
                                   static_cast<std::int64_t>(memory == Memory::Pee
                                                                 ? images.pee().activeLength()
                                                                 : images.dee().activeLength()));
        if (memory == Memory::Pee)
            report.counts.emplace_back("usedLength", images.usedLength());
    });
}

ExitCode commandWrite(const Arguments& arguments)
{
    const auto& w = arguments.words;
    if (w.size() != 3 || !memoryByName(w[1]))
        return usageFailure(arguments, "write", "usage: write pee|dee FILE");
    const Memory memory = *memoryByName(w[1]);
    return runOnProgrammer(
        arguments, "write " + w[1],
        [&](Session& s, OperationReport& report) {
            if (!loadMemoryFile(s, memory, w[2], report))
                return;
            report.checksum = s.engine().checksumWord();
            if (!s.run(memory == Memory::Pee ? engine::Command::WritePee
                                             : engine::Command::WriteDee)) {
                failFromHost(s, report);
                return;
            }
            const data::ImageSet& images = s.engine().images();
            report.counts.emplace_back(
                "bytes",
                static_cast<std::int64_t>(memory == Memory::Pee ? images.pee().activeLength()
                                                                : images.dee().activeLength()));
        },
        [&](Session& s, OperationReport& report) {
            return fitsBeforeConnecting(s, memory, w[2], report);
        });
}

ExitCode commandErase(const Arguments& arguments)
{
    const auto& w = arguments.words;
    if (w.size() != 2 || (w[1] != "pee" && w[1] != "dee" && w[1] != "all"))
        return usageFailure(arguments, "erase", "usage: erase pee|dee|all");
    const engine::Command command = w[1] == "pee"   ? engine::Command::ErasePee
                                    : w[1] == "dee" ? engine::Command::EraseDee
                                                    : engine::Command::EraseAll;
    if (arguments.force && command != engine::Command::EraseAll)
        return usageFailure(arguments, "erase", "--force belongs to erase all");
    return runOnProgrammer(arguments, "erase " + w[1], [&](Session& s, OperationReport& report) {
        if (command == engine::Command::EraseAll && arguments.force) {
            // The user said beforehand to erase a chip that fails its check; the question the
            // window asks is answered yes, and ICP is entered again when the check left it.
            s.host().resetOutcome();
            s.host().setDestructiveAnswer(true);
            s.engine().eraseAll(true);
            s.host().setDestructiveAnswer(false);
            // The check that failed before the chip was rebuilt logs its own red line; the
            // command's outcome is that of the erase.
            if (s.engine().failed())
                failFromHost(s, report);
            return;
        }
        if (!s.run(command))
            failFromHost(s, report);
    });
}

ExitCode commandBlankCheck(const Arguments& arguments)
{
    if (arguments.words.size() != 1)
        return usageFailure(arguments, "blank-check", "usage: blank-check");
    return runOnProgrammer(arguments, "blank-check", [&](Session& s, OperationReport& report) {
        if (!s.run(engine::Command::BlankCheck))
            failFromHost(s, report);
    });
}

ExitCode commandVerify(const Arguments& arguments)
{
    if (arguments.words.size() > 2)
        return usageFailure(arguments, "verify",
                            "usage: verify [PROJECT.prj] [--pee FILE] [--dee FILE] [--all-diffs]");
    const std::optional<std::string> project =
        arguments.words.size() == 2 ? std::optional(arguments.words[1]) : arguments.project;
    if (!project && !arguments.pee && !arguments.dee)
        return usageFailure(arguments, "verify",
                            "verify needs a project, --pee FILE or --dee FILE");
    return runOnProgrammer(
        arguments, "verify",
        [&](Session& s, OperationReport& report) {
            if (arguments.pee && !loadMemoryFile(s, Memory::Pee, *arguments.pee, report))
                return;
            if (arguments.dee && !loadMemoryFile(s, Memory::Dee, *arguments.dee, report))
                return;
            report.checksum = s.engine().checksumWord();
            const bool pee = project || arguments.pee;
            const bool dee = project || arguments.dee;
            s.host().resetOutcome();
            // Each member runs whatever the other's outcome, as the window's verify does.
            if (pee)
                s.engine().verifyPee();
            if (dee)
                s.engine().verifyDee();
            if (project)
                s.engine().verifyConfig();
            const bool failed = s.host().failed();
            if (failed)
                failFromHost(s, report);
            if (arguments.allDiffs) {
                OperationReport diffs;
                if (!listAllDiffs(s, pee, dee, diffs)) {
                    if (!failed)
                        report.fail(diffs.code, diffs.error);
                    return;
                }
                report.extra = diffs.extra;
                report.counts = diffs.counts;
            }
        },
        [&](Session& s, OperationReport& report) {
            if (project && !s.openProject(*project, report))
                return false;
            // --auto-uid says the chips got counted UIDs: only the UID's fixed digits are the
            // project's promise.
            (void)autoIncrementOn(s);
            return true;
        });
}

} // namespace kfp::cli
