// The commands of kfp-cli. Each prints its report (or JSON object) and returns the exit code.
#pragma once

#include "app/cli/arguments.h"
#include "app/cli/exit_codes.h"
#include "app/cli/report.h"
#include "app/cli/session.h"

#include <functional>
#include <string>

namespace kfp::cli {

// Opens the programmer of --device, runs `body` when that worked, prints the report.
// `before` runs first, before the programmer is opened: a project opened there keeps its model
// after the chip has been identified, so a chip of another model is refused.
ExitCode runOnProgrammer(const Arguments& arguments, const std::string& operation,
                         const std::function<void(Session&, OperationReport&)>& body,
                         const std::function<bool(Session&, OperationReport&)>& before = {});
// Prints a usage failure of `operation` and returns its code.
ExitCode usageFailure(const Arguments& arguments, const std::string& operation,
                      const std::string& text);
// Loads an image file into the program (`dee` false) or data image after checking its kind;
// on failure fills the report.
bool loadImageFile(Session& session, bool dee, const std::string& path, OperationReport& report);
// The configuration pane of the selected model.
chips::PaneConfiguration& selectedPane(Session& session);
// The selected pane's "Auto" box, which projects do not store: --auto-uid ticks it. Whether it
// is ticked.
bool autoIncrementOn(Session& session);
// Whether the text is a verify mismatch line of the program memory, data memory or configuration.
bool isVerifyMismatch(const std::string& text, const shell::LanguageTable& language);

ExitCode commandRead(const Arguments& arguments);
ExitCode commandWrite(const Arguments& arguments);
ExitCode commandErase(const Arguments& arguments);
ExitCode commandBlankCheck(const Arguments& arguments);
ExitCode commandVerify(const Arguments& arguments);
ExitCode commandProgram(const Arguments& arguments);
ExitCode commandConfig(const Arguments& arguments);
ExitCode commandUid(const Arguments& arguments);
ExitCode commandProject(const Arguments& arguments);
ExitCode commandModels(const Arguments& arguments);
ExitCode commandList(const Arguments& arguments);
ExitCode commandFirmware(const Arguments& arguments);
ExitCode commandLogin(const Arguments& arguments);
ExitCode commandLogout(const Arguments& arguments);
ExitCode commandProduction(const Arguments& arguments);

} // namespace kfp::cli
