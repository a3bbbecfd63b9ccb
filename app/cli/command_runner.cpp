/*
 * Runs programmer commands and usage failures, each ending by printing one report and returning
 * its code.
 */
#include "app/cli/commands.h"

namespace kfp::cli {

ExitCode runOnProgrammer(const Arguments& arguments, const std::string& operation,
                         const std::function<void(Session&, OperationReport&)>& body,
                         const std::function<bool(Session&, OperationReport&)>& before)
{
    OperationReport report;
    report.operation = operation;
    {
        // The Session is destroyed at the end of this block, before printing; a false from
        // `before` skips the connect, and `body` runs only after a successful connect.
        Session session(arguments, arguments.device);
        if ((!before || before(session, report)) && session.connect(report))
            body(session, report);
    }
    printReport(report, arguments.json);
    return report.code;
}

ExitCode usageFailure(const Arguments& arguments, const std::string& operation,
                      const std::string& text)
{
    // No Session is made, so a usage failure never opens a programmer.
    OperationReport report;
    report.operation = operation;
    report.fail(ExitCode::Usage, text);
    printReport(report, arguments.json);
    return report.code;
}

} // namespace kfp::cli
