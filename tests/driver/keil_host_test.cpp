// The ztq-keil-host tool refuses bad arguments with its usage and exit status 2, before it loads
// the driver or looks for a programmer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace kfp::test {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome runHost(const std::string& arguments)
{
    Outcome outcome;
    // The tool path is quoted but the arguments are not, so the shell splits them and '' becomes
    // one empty argument. Stderr is merged into the output, and stdin is empty so the tool cannot
    // wait for input.
    const std::string command =
        std::string("'") + KEIL_HOST_PATH + "' " + arguments + " 2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        outcome.output += buffer;
    const int raw = ::pclose(pipe);
    // A process that did not exit normally leaves the status at -1, as does a failed popen; -1
    // never matches the 2 or 0 the test expects.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

TEST(KeilHostArgumentsTest, BadArgumentsGetTheUsageAndExitStatus2)
{
    // The cases are a non-hex value, one past 0xFFFF, trailing junk, a negative, an empty value, a
    // missing value and an unknown option.
    const char* const cases[] = {
        "--break xyz", "--break 0x10000", "--break 12abc", "--break -1",
        "--break ''",  "--break",         "--hex",         "--frobnicate",
    };
    for (const char* arguments : cases) {
        const Outcome outcome = runHost(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments << "\n" << outcome.output;
        EXPECT_NE(outcome.output.find("usage: ztq-keil-host"), std::string::npos) << arguments;
    }
    const Outcome help = runHost("--help");
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 returns 0 only when the output starts with the usage line, which is
    // stricter than the find used for the error cases.
    EXPECT_EQ(help.output.rfind("usage: ztq-keil-host", 0), 0u);
}

} // namespace
} // namespace kfp::test
