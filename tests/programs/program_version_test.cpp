// Every program answers --version with "NAME VERSION" from the build's one version, on standard
// output, without a display (the manual pages are made from it at build time).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string path;
};

std::vector<Program> builtPrograms()
{
    std::vector<Program> programs;
    std::istringstream list(KFP_TEST_PROGRAMS);
    for (std::string item; std::getline(list, item, ',');) {
        const auto eq = item.find('=');
        programs.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
    return programs;
}

struct ProgramRun {
    int code = -1;
    std::string out;
};

// Runs the program with no display and no platform plugin chosen; standard error is dropped.
ProgramRun runVersion(const std::string& path)
{
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + path +
                                "' --version 2>/dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 256> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ProgramVersion, EveryProgramPrintsItsNameAndTheBuildVersion)
{
    const std::vector<Program> programs = builtPrograms();
    ASSERT_GE(programs.size(), 4u) << KFP_TEST_PROGRAMS;
    for (const Program& program : programs) {
        SCOPED_TRACE(program.path);
        const ProgramRun run = runVersion(program.path);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, program.name + " " + KFP_TEST_PROJECT_VERSION + "\n");
    }
}

} // namespace
