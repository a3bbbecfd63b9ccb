// kfp-debug's Debug Adapter Protocol server driven over pipes by a scripted client through one
// whole session on the virtual programmer with the example program: lines, frames and values in
// the responses, breakpoints of every kind, stepping, memory, disassembly, pause, and the errors
// that bad requests and bad framing get.
#include "dap_client.h"
#include "example_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kfp::debug {
namespace {

using testing::DapClient;
using testing::json;

// Fixture for these tests: each test starts its own adapter process through DapClient. The helpers
// turn request/response pairs into one-line calls. They report a failed response with ADD_FAILURE
// or EXPECT and hand back an empty object, so a test goes on to its later checks instead of
// stopping at the first bad answer.
class DapSession : public ::testing::Test {
protected:
    // The skip comes before any process is started, so client is left empty only in tests that do
    // not run.
    void SetUp() override
    {
        if (!exampleBuilt())
            GTEST_SKIP() << "the example program was not built (sdcc missing)";
        // The ASSERT stops SetUp, and with it the test body, when the adapter process could not be
        // started.
        client = std::make_unique<DapClient>(KFP_DEBUG_BINARY);
        ASSERT_TRUE(client->started());
    }

    // Initialises, launches the example and configures with the given breakpoints in filter.c.
    json launch(bool stopOnEntry, const std::vector<int>& filterLines = {},
                const std::string& programmer = "virtual:state=none,settle=0")
    {
        // The steps follow the handshake order: initialize, the initialized event, launch,
        // breakpoints, then configurationDone. Breakpoints go in before configurationDone so that
        // a launch without stopOnEntry meets them on its first run. The stopped event is not
        // consumed here; callers take it with stopped().
        json init = client->request("initialize", {{"adapterID", "kfp"}, {"linesStartAt1", true}});
        EXPECT_TRUE(init["success"].get<bool>()) << init.dump();
        EXPECT_TRUE(client->event("initialized"));
        json launched = client->request(
            "launch", {{"program", exampleIhx()},
                       {"stopOnEntry", stopOnEntry},
                       {"programmer", programmer},
                       {"sourceDirectories", json::array({KFP_DEBUG_EXAMPLE_SOURCES})}});
        EXPECT_TRUE(launched["success"].get<bool>()) << launched.dump();
        // An empty list sends no setBreakpoints request at all, leaving filter.c without
        // breakpoints.
        if (!filterLines.empty()) {
            json list = json::array();
            for (int line : filterLines)
                list.push_back({{"line", line}});
            // The breakpoints come back in the order of filterLines. OneWholeSession expects the
            // first of them to be reported as id 1 when it is hit.
            json set = setBreakpoints("filter.c", list);
            EXPECT_TRUE(set["success"].get<bool>()) << set.dump();
        }
        return client->request("configurationDone");
    }

    // The path is absolute, built from KFP_DEBUG_EXAMPLE_SOURCES, in the same form the stack
    // frames report. Each call replaces the whole set for that file, so an empty list clears it.
    json setBreakpoints(const std::string& file, const json& list)
    {
        return client->request("setBreakpoints",
                               {{"source", {{"path", std::string(KFP_DEBUG_EXAMPLE_SOURCES) + "/" + file}}},
                                {"breakpoints", list}});
    }

    // Blocks for the next stopped event and returns only its body. With no event it returns an
    // empty object, so a later comparison on "reason" fails instead of dereferencing an empty
    // result.
    json stopped()
    {
        const auto e = client->event("stopped");
        EXPECT_TRUE(e) << "no stopped event";
        return e ? (*e)["body"] : json::object();
    }

    // Thread 1 is the only thread these tests ask for. A failed request or a body without a
    // stackFrames array gives an empty array, so size assertions fail cleanly.
    json frames()
    {
        json b = body(client->request("stackTrace", {{"threadId", 1}}));
        return b["stackFrames"].is_array() ? b["stackFrames"] : json::array();
    }

    // name -> value of a variables reference.
    std::map<std::string, std::string> variables(int reference, bool hex = false)
    {
        // With hex set, the format option goes along with the reference and the values come back
        // in hexadecimal, as the xdata_word check in OneWholeSession reads them.
        json args = {{"variablesReference", reference}};
        if (hex)
            args["format"] = {{"hex", true}};
        json b = body(client->request("variables", args));
        // Keyed by name, so the server's order is lost and a repeated name keeps only its last
        // value.
        std::map<std::string, std::string> values;
        for (const auto& v : b["variables"])
            values[v["name"].get<std::string>()] = v["value"].get<std::string>();
        return values;
    }

    // Frame ids count from 1 at the innermost frame: stack index i is frame id i + 1, as the
    // reentrant test uses. With no scope of that name it records a failure and returns 0.
    int scope(const std::string& name, int frame = 1)
    {
        json b = body(client->request("scopes", {{"frameId", frame}}));
        for (const auto& s : b["scopes"])
            if (s["name"] == name)
                return s["variablesReference"].get<int>();
        ADD_FAILURE() << "no scope " << name;
        return 0;
    }

    // Frame 1 and the "repl" context are fixed here. "repl" is the console context, the only one
    // where an assignment is accepted, as the "only in the debug console" error case shows. A
    // failure comes back as "error: " plus the message, so one string comparison can check either
    // a result or an error.
    std::string evaluate(const std::string& expression, bool hex = false)
    {
        json args = {{"expression", expression}, {"frameId", 1}, {"context", "repl"}};
        if (hex)
            args["format"] = {{"hex", true}};
        json r = client->request("evaluate", args);
        if (!r["success"].get<bool>())
            return "error: " + r.value("message", "");
        return r["body"]["result"].get<std::string>();
    }

    // The body of a successful response (a failure is reported with the whole response).
    static json body(const json& response)
    {
        // A response without a "success" field counts as a failure.
        if (!response.value("success", false)) {
            ADD_FAILURE() << response.dump();
            return json::object();
        }
        return response.value("body", json::object());
    }

    // Lines are found by the text they hold, so the tests need no hard-coded line numbers and keep
    // working when the example sources are edited.
    static int line(const std::string& file, const std::string& text) { return exampleLine(file, text); }

    std::unique_ptr<DapClient> client;
};

TEST_F(DapSession, OneWholeSession)
{
    // The breakpoint sits on scale's return statement, reached three calls below main.
    const int returnLine = line("filter.c", "return result + 1;");
    const json configured = launch(true, {returnLine, 500});
    ASSERT_TRUE(configured["success"].get<bool>());

    // Stopped on entry at main's first statement.
    EXPECT_EQ(stopped()["reason"], "entry");
    // At entry the stack holds main alone.
    json stack = frames();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0]["name"], "main");
    EXPECT_EQ(stack[0]["line"], line("main.c", "sample_ptr = &current;"));
    EXPECT_EQ(stack[0]["source"]["path"], std::string(KFP_DEBUG_EXAMPLE_SOURCES) + "/main.c");

    // next: the following line of main.
    ASSERT_TRUE(client->request("next", {{"threadId", 1}})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "step");
    EXPECT_EQ(frames()[0]["line"], line("main.c", "xdata_ptr = &history[0];"));

    // continue to the breakpoint in scale(), three calls deep.
    ASSERT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
    json hit = stopped();
    EXPECT_EQ(hit["reason"], "breakpoint");
    // The ids are those the adapter gave the filter.c breakpoints when launch set them; the first
    // listed is 1.
    EXPECT_EQ(hit["hitBreakpointIds"], json::array({1}));
    stack = frames();
    // Innermost first. Each caller's line is the line of its call, not the line after it.
    ASSERT_EQ(stack.size(), 4u);
    const std::pair<const char*, int> expected[] = {
        {"scale", returnLine},
        {"filter_add", line("filter.c", "scaled = scale(s->value, 1);")},
        {"process", line("main.c", "average = filter_add(&current);")},
        {"main", line("main.c", "process(counter);")},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stack[i]["name"], expected[i].first);
        EXPECT_EQ(stack[i]["line"], expected[i].second) << expected[i].first;
    }

    // Values: a register local, globals in data/xdata/code, a struct through a pointer.
    const auto locals = variables(scope("Locals"));
    // result is a register local of scale. raw has no location at this point and is shown as
    // optimized out.
    EXPECT_EQ(locals.at("result"), "50");
    EXPECT_EQ(locals.at("raw"), "<optimized out>");
    const auto globals = variables(scope("Globals"));
    // One-byte values print as a number followed by a C character literal. A character with no
    // printable form uses an escape: '\x01' for 1, and '\r' for 13 in table.
    EXPECT_EQ(globals.at("counter"), "1 '\\x01'");
    EXPECT_EQ(globals.at("current"), "{channel = 1 '\\x01', value = 101, total = 0}");
    EXPECT_EQ(globals.at("table"), "{1 '\\x01', 2 '\\x02', 3 '\\x03', 5 '\\x05', 8 '\\x08', 13 '\\r'}");
    EXPECT_EQ(globals.at("greeting"), "\"kfp\"");
    // Only this read asks for hex; the same variable in decimal would not read as 0x1234.
    EXPECT_EQ(variables(scope("Globals"), true).at("xdata_word"), "0x1234");
    const auto registers = variables(scope("Registers"));
    // 0x32 is 50, result's value. Writing 7 to result further down changes r6 to 0x07, which shows
    // result lives in r6.
    EXPECT_EQ(registers.at("r6"), "0x32");
    EXPECT_EQ(registers.at("r7"), "0x00");
    // pc has the same text as the frame's instructionPointerReference, so either one can be used
    // as a memory reference.
    EXPECT_EQ(registers.at("pc"), stack[0]["instructionPointerReference"]);
    EXPECT_EQ(variables(scope("SFRs")).count("TMOD"), 1u);
    // A caller's register locals are not shown as if they were its own.
    EXPECT_EQ(variables(scope("Locals", 2)).at("scaled"),
              "<in a register: known in the innermost frame only>");

    // A struct's parts, and setting one of them.
    json current = client->request("evaluate", {{"expression", "current"}, {"frameId", 1}});
    // A reference above 0 means the struct value has children that can be listed and set.
    const int parts = current["body"]["variablesReference"].get<int>();
    ASSERT_GT(parts, 0);
    EXPECT_EQ(variables(parts).at("value"), "101");
    // The child reference from evaluate accepts setVariable. A negative value is written into the
    // signed total field.
    json setPart = client->request("setVariable", {{"variablesReference", parts}, {"name", "total"}, {"value", "-3"}});
    ASSERT_TRUE(setPart["success"].get<bool>()) << setPart.dump();
    EXPECT_EQ(setPart["body"]["value"], "-3");
    EXPECT_EQ(evaluate("current.total"), "-3");
    EXPECT_EQ(variables(parts).at("total"), "-3"); // the reference stays valid and reads again

    EXPECT_EQ(evaluate("sample_ptr->value"), "101");
    // A pointer prints with its memory-space prefix, its address, and the symbol at that address.
    EXPECT_EQ(evaluate("xdata_ptr"), "X:0x1007 <history>");
    // 14 is table's sixth element, 13, plus one, read through code_ptr.
    EXPECT_EQ(evaluate("code_ptr[5] + 1"), "14");
    // setVariable on a register local writes the register.
    json set = client->request("setVariable", {{"variablesReference", scope("Locals")}, {"name", "result"}, {"value", "7"}});
    ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
    EXPECT_EQ(set["body"]["value"], "7");
    EXPECT_EQ(evaluate("result"), "7");
    EXPECT_EQ(variables(scope("Registers")).at("r6"), "0x07");

    // stepOut: back in filter_add, on the line of the call; scale returned 7 + 1.
    ASSERT_TRUE(setBreakpoints("filter.c", json::array())["success"].get<bool>());
    // stepOut stops back on the call line, in the middle of it: the returned value is not yet
    // stored in scaled.
    ASSERT_TRUE(client->request("stepOut", {{"threadId", 1}})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "step");
    stack = frames();
    EXPECT_EQ(stack[0]["name"], "filter_add");
    EXPECT_EQ(stack[0]["line"], line("filter.c", "scaled = scale(s->value, 1);"));
    // next runs on to the next line, having stored the result.
    ASSERT_TRUE(client->request("next", {{"threadId", 1}})["success"].get<bool>());
    stopped();
    EXPECT_EQ(frames()[0]["line"], line("filter.c", "history[next_slot] = scaled;"));
    // 8 is the 7 written into result plus scale's + 1.
    EXPECT_EQ(evaluate("scaled"), "8");

    // A function breakpoint stops after the prologue, on the body's first line.
    json fb = client->request("setFunctionBreakpoints",
                                    {{"breakpoints", json::array({{{"name", "digit_sum"}}, {{"name", "nosuch"}}})}});
    ASSERT_TRUE(fb["success"].get<bool>());
    EXPECT_TRUE(fb["body"]["breakpoints"][0]["verified"].get<bool>());
    EXPECT_FALSE(fb["body"]["breakpoints"][1]["verified"].get<bool>());
    ASSERT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "breakpoint");
    stack = frames();
    EXPECT_EQ(stack[0]["name"], "digit_sum");
    // The line the adapter reports for the function breakpoint is the line it actually stops on.
    EXPECT_EQ(stack[0]["line"], fb["body"]["breakpoints"][0]["line"]);
    EXPECT_EQ(stack[1]["name"], "main");

    // Memory: xdata_word is 0x1234 + 1 by now; write it through writeMemory.
    json read = client->request("readMemory", {{"memoryReference", "X:0x100F"}, {"count", 2}});
    ASSERT_TRUE(read["success"].get<bool>()) << read.dump();
    EXPECT_EQ(read["body"]["data"], "NRI="); // 35 12
    // The two bytes are written in the same low-first order, and evaluate reads them back as 8192.
    json written = client->request("writeMemory", {{"memoryReference", "X:0x100F"}, {"data", "ACA="}});
    ASSERT_TRUE(written["success"].get<bool>()) << written.dump();
    EXPECT_EQ(evaluate("xdata_word"), "8192");
    EXPECT_EQ(evaluate("value", true), "0x1235"); // the parameter, in registers, is still 4661

    // Disassembly around the PC lines up on it.
    const std::string pc = stack[0]["instructionPointerReference"].get<std::string>();
    // An offset of -2 with a count of 5 asks for two instructions before the PC, the PC itself,
    // and two after. The PC is therefore at index 2.
    json dis = client->request("disassemble", {{"memoryReference", pc}, {"instructionOffset", -2},
                                                     {"instructionCount", 5}, {"resolveSymbols", true}});
    ASSERT_TRUE(dis["success"].get<bool>()) << dis.dump();
    ASSERT_EQ(dis["body"]["instructions"].size(), 5u);
    EXPECT_EQ(dis["body"]["instructions"][2]["address"], pc);

    // An instruction breakpoint at main's loop, then pause while it runs free.
    ASSERT_TRUE(client->request("setFunctionBreakpoints", {{"breakpoints", json::array()}})["success"].get<bool>());
    const int counterLine = line("main.c", "counter++;");
    // A line breakpoint on counter++ is set only to learn its instruction address, and is cleared
    // right after. The stop that follows therefore comes from the instruction breakpoint alone.
    const std::string counterAt = [&] {
        json b = setBreakpoints("main.c", json::array({{{"line", counterLine}}}));
        return b["body"]["breakpoints"][0]["instructionReference"].get<std::string>();
    }();
    ASSERT_TRUE(setBreakpoints("main.c", json::array())["success"].get<bool>());
    json ib = client->request("setInstructionBreakpoints",
                                    {{"breakpoints", json::array({{{"instructionReference", counterAt}}})}});
    ASSERT_TRUE(ib["body"]["breakpoints"][0]["verified"].get<bool>());
    ASSERT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "breakpoint");
    EXPECT_EQ(frames()[0]["line"], counterLine);
    // With no breakpoints left, continue is sent without waiting for its response. The program
    // runs free for 200 ms before pause stops it at an unknown place. That is why only a non-empty
    // stack is checked.
    ASSERT_TRUE(client->request("setInstructionBreakpoints", {{"breakpoints", json::array()}})["success"].get<bool>());
    client->send("continue", {{"threadId", 1}});
    usleep(200000);
    json paused = client->request("pause", {{"threadId", 1}});
    EXPECT_TRUE(paused["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "pause");
    EXPECT_EQ(frames().size() >= 1, true);

    // No breakpoint marker stayed in the flash: it holds the program as loaded.
    std::ifstream hexFile(exampleIhx());
    // Bytes that no record covers keep 0xFF. The test expects gaps between records to read back
    // from flash as 0xFF.
    std::vector<std::uint8_t> image(0x10000, 0xFF);
    std::size_t used = 0;
    for (std::string record; std::getline(hexFile, record);) {
        // Only data records (type "00" at offset 7) are used. 11 characters is the shortest
        // possible record: colon, count, address, type and checksum.
        if (record.size() < 11 || record[0] != ':' || record.substr(7, 2) != "00")
            continue;
        // For example, a count field of "10" at address "0100" fills 16 bytes from 0x0100, read
        // from offset 9 two hex digits at a time. That raises used to at least 0x0110.
        const auto count = std::stoul(record.substr(1, 2), nullptr, 16);
        const auto address = std::stoul(record.substr(3, 4), nullptr, 16);
        for (std::size_t i = 0; i < count; ++i)
            image[address + i] = static_cast<std::uint8_t>(std::stoul(record.substr(9 + 2 * i, 2), nullptr, 16));
        used = std::max<std::size_t>(used, address + count);
    }
    // used is one past the highest loaded byte, so the read covers code from 0 to the end of the
    // program.
    json flash = client->request("readMemory", {{"memoryReference", "C:0"}, {"count", used}});
    ASSERT_TRUE(flash["success"].get<bool>());
    std::string encoded;
    {
        // The adapter's data is base64, so the expected image is encoded the same way by hand and
        // compared as a string.
        static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < used; i += 3) {
            // Each group packs up to three bytes into a 24-bit number, and a missing trailing byte
            // counts as 0. With used = 4, i = 0 gives four characters. i = 3 has one byte, giving
            // two characters and "==", for eight in all.
            const unsigned n = (image[i] << 16) | (i + 1 < used ? image[i + 1] << 8 : 0) | (i + 2 < used ? image[i + 2] : 0);
            encoded += kAlphabet[(n >> 18) & 63];
            encoded += kAlphabet[(n >> 12) & 63];
            encoded += i + 1 < used ? kAlphabet[(n >> 6) & 63] : '=';
            encoded += i + 2 < used ? kAlphabet[n & 63] : '=';
        }
    }
    // A match over the whole range means every breakpoint instruction the session placed was taken
    // out again.
    EXPECT_EQ(flash["body"]["data"], encoded);

    // A proper disconnect ends the adapter with exit code 0. When input ends without one, the exit
    // code is 1.
    json bye = client->request("disconnect", {{"terminateDebuggee", false}});
    EXPECT_TRUE(bye["success"].get<bool>());
    EXPECT_EQ(client->exitCode(), 0);
}

TEST_F(DapSession, BadRequestsGetErrorResponses)
{
    // Before initialize nothing else is served.
    json early = client->request("threads");
    // threads is answered even before initialize, while stackTrace is refused.
    EXPECT_TRUE(early["success"].get<bool>()); // threads is always answered
    json tooEarly = client->request("stackTrace", {{"threadId", 1}});
    EXPECT_FALSE(tooEarly["success"].get<bool>());
    EXPECT_EQ(tooEarly["message"], "the first request must be initialize");

    ASSERT_TRUE(client->request("initialize", {{"adapterID", "kfp"}})["success"].get<bool>());
    // message is matched as a substring of the response's message. So only a telling part is
    // listed, such as the path of a missing program.
    struct Case {
        const char* command;
        json arguments;
        const char* message;
    };
    const Case beforeLaunch[] = {
        {"stackTrace", {{"threadId", 1}}, "no program is running: send launch first"},
        {"continue", {{"threadId", 1}}, "no program is running: send launch first"},
        {"launch", json::object(), "missing argument \"program\""},
        {"launch", {{"program", 5}}, "argument \"program\" must be a string"},
        {"launch", {{"program", "/nonexistent/prog.ihx"}}, "/nonexistent/prog.ihx"},
    };
    for (const auto& c : beforeLaunch) {
        json r = client->request(c.command, c.arguments);
        EXPECT_FALSE(r["success"].get<bool>()) << c.command;
        EXPECT_NE(r.value("message", "").find(c.message), std::string::npos) << r.dump();
    }

    // No breakpoints are set and the run stops on entry. The stopped event is consumed next, so it
    // cannot be taken for a later one.
    ASSERT_TRUE(launch(true)["success"].get<bool>());
    stopped();
    // These requests are sent only once a program is stopped, so each is refused for its arguments
    // or state, not for coming before launch.
    const Case afterLaunch[] = {
        {"frobnicate", nullptr, "does not support the request \"frobnicate\""},
        {"variables", json::object(), "missing argument \"variablesReference\""},
        {"variables", {{"variablesReference", 999}}, "unknown variablesReference 999"},
        {"variables", {{"variablesReference", "x"}}, "must be an integer"},
        {"scopes", {{"frameId", 99}}, "unknown frameId 99"},
        {"evaluate", {{"expression", "nosuch + 1"}, {"frameId", 1}}, "no symbol \"nosuch\""},
        {"evaluate", {{"expression", "counter = 5"}, {"frameId", 1}, {"context", "hover"}}, "only in the debug console"},
        {"readMemory", {{"memoryReference", "Q:12"}, {"count", 4}}, "not a memory reference"},
        {"readMemory", {{"memoryReference", "X:0"}, {"count", -1}}, "count must be"},
        {"writeMemory", {{"memoryReference", "D:0xFF"}, {"data", "AAAA"}}, "outside the memory space"},
        {"writeMemory", {{"memoryReference", "X:0"}, {"data", "!!"}}, "not base64"},
        {"disassemble", {{"memoryReference", "X:0"}, {"instructionCount", 1}}, "not a code address"},
        {"setBreakpoints", {{"source", 3}}, "must be an object"},
        {"setBreakpoints", {{"source", {{"path", "main.c"}}}, {"breakpoints", {{{"line", "x"}}}}}, "must be an integer"},
        {"setVariable", {{"variablesReference", 1}, {"name", "x"}}, "missing argument \"value\""},
        {"launch", {{"program", exampleIhx()}}, "already launched"},
        {"stepOut", {{"threadId", 1}}, "the outermost frame has no caller to step out to"},
    };
    for (const auto& c : afterLaunch) {
        json r = client->request(c.command, c.arguments);
        EXPECT_FALSE(r["success"].get<bool>()) << c.command;
        EXPECT_NE(r.value("message", "").find(c.message), std::string::npos) << r.dump();
    }
    // A register variable cannot be written as the PC, and a value must be a number.
    const int registers = scope("Registers");
    // pc is listed among the registers but refuses writes. "zz" is not a number, so writing it to
    // a refused register fails too.
    EXPECT_FALSE(client->request("setVariable", {{"variablesReference", registers}, {"name", "pc"}, {"value", "0"}})["success"].get<bool>());
    EXPECT_FALSE(client->request("setVariable", {{"variablesReference", registers}, {"name", "a"}, {"value", "zz"}})["success"].get<bool>());

    // A body that is not JSON, and a message that is not a request, do not end the session.
    client->sendBody("{not json");
    json notRequest = client->request("threads"); // answered: the adapter is alive
    EXPECT_TRUE(notRequest["success"].get<bool>());
    EXPECT_NE(client->outputs().find("not a JSON object"), std::string::npos);
    // An event sent by the client gets no response. The evaluate after it shows the session still
    // answers and the program is untouched at entry.
    client->sendBody(R"({"seq":77,"type":"event","event":"x"})");
    EXPECT_EQ(evaluate("counter"), "0 '\\0'");

    // A broken header ends the session with a message, without a crash.
    client->sendRaw("Content-Length: lots\r\n\r\n");
    EXPECT_TRUE(client->output("bad Content-Length \"lots\""));
    client->closeInput();
    EXPECT_EQ(client->exitCode(), 1);
}

// Conditions, hit counts and logpoints are declared and honoured: a condition false nine times
// stops once, on the tenth crossing; a hit count lets the first crossings pass; a logpoint logs
// with its expressions filled in and never stops. A data breakpoint on an xdata variable stops
// after the write that changes it; a code table cannot be watched, and a third watch finds no
// comparator free. A register by itself evaluates to a number.
TEST_F(DapSession, ConditionsHitCountsLogpointsAndDataBreakpoints)
{
    // Launched by hand rather than through launch(), to check the capabilities in the initialize
    // response.
    json init = client->request("initialize", {{"adapterID", "kfp"}, {"linesStartAt1", true}});
    ASSERT_TRUE(init["success"].get<bool>());
    // A capability missing from the body counts as false, so each of the four must be present and
    // true.
    for (const char* capability : {"supportsConditionalBreakpoints", "supportsHitConditionalBreakpoints",
                                   "supportsLogPoints", "supportsDataBreakpoints"})
        EXPECT_EQ(init["body"].value(capability, false), true) << capability;
    ASSERT_TRUE(client->event("initialized"));
    ASSERT_TRUE(client->request("launch", {{"program", exampleIhx()},
                                           {"stopOnEntry", true},
                                           {"programmer", "virtual:state=none,settle=0"},
                                           {"sourceDirectories", json::array({KFP_DEBUG_EXAMPLE_SOURCES})}})
                    ["success"].get<bool>());
    ASSERT_TRUE(client->request("configurationDone")["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "entry");
    const int processLine = line("main.c", "process(counter);");
    const int addLine = line("main.c", "xdata_word += counter;");
    const int digitsLine = line("main.c", "digits_of_word = digit_sum");
    // go continues and returns the body of the stopped event that follows.
    const auto go = [&] {
        EXPECT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
        return stopped();
    };

    // The condition is checked at each crossing of the process call: counter 1 to 9 run on, and
    // the stop comes at 10.
    json set = body(setBreakpoints("main.c", json::array({{{"line", processLine}, {"condition", "counter == 10"}}})));
    ASSERT_EQ(set["breakpoints"].size(), 1u);
    EXPECT_TRUE(set["breakpoints"][0]["verified"].get<bool>());
    // A mistyped option is refused before anything changes: the breakpoint above stays.
    json mistyped = setBreakpoints("main.c", json::array({{{"line", processLine}, {"condition", 10}}}));
    EXPECT_FALSE(mistyped["success"].get<bool>());
    EXPECT_EQ(mistyped.value("message", ""), "argument \"condition\" must be a string");
    json hit = go();
    EXPECT_EQ(hit["reason"], "breakpoint");
    EXPECT_EQ(hit["hitBreakpointIds"], json::array({set["breakpoints"][0]["id"]}));
    // 10 prints with its escape '\n'.
    EXPECT_EQ(evaluate("counter"), "10 '\\n'");

    // "3": from the third crossing on (counter 11, 12 pass); a hit count it cannot read is not
    // placed and says why.
    set = body(setBreakpoints("main.c", json::array({{{"line", processLine}, {"hitCondition", "3"}},
                                                     {{"line", digitsLine}, {"hitCondition", "sometimes"}}})));
    EXPECT_TRUE(set["breakpoints"][0]["verified"].get<bool>());
    EXPECT_FALSE(set["breakpoints"][1]["verified"].get<bool>());
    EXPECT_NE(set["breakpoints"][1].value("message", "").find("\"sometimes\""), std::string::npos);
    EXPECT_EQ(go()["reason"], "breakpoint");
    EXPECT_EQ(evaluate("counter"), "13 '\\r'");

    // {counter} is filled in with its value, {{not}} becomes a literal {not}, and {nosuch} cannot
    // be evaluated. The check only matches up to the '<' that starts that part's text. The
    // logpoint never stops; the condition on the digit_sum line does.
    set = body(setBreakpoints("main.c", json::array({{{"line", addLine}, {"logMessage", "counter is {counter}, {{not}} {nosuch}"}},
                                                     {{"line", digitsLine}, {"condition", "counter == 16"}}})));
    EXPECT_TRUE(set["breakpoints"][0]["verified"].get<bool>());
    EXPECT_EQ(go()["reason"], "breakpoint");
    EXPECT_EQ(frames()[0]["line"], digitsLine);
    EXPECT_EQ(evaluate("counter"), "16 '\\x10'");
    const auto logged = client->output("counter is 14 '\\x0e', {not} <");
    EXPECT_TRUE(logged) << client->outputs();
    EXPECT_TRUE(client->output("counter is 16 '\\x10'")) << client->outputs();

    // A register name with a $ evaluates to a plain decimal number, so arithmetic on it works.
    const std::string sp = evaluate("$sp");
    EXPECT_FALSE(sp.empty());
    EXPECT_EQ(sp.find_first_not_of("0123456789"), std::string::npos) << sp;
    EXPECT_EQ(evaluate("$sp + 1"), std::to_string(std::stoi(sp) + 1));

    // Line breakpoints are cleared so that only the data breakpoints can stop the runs below.
    ASSERT_TRUE(setBreakpoints("main.c", json::array())["success"].get<bool>());
    const int globals = scope("Globals");
    // The variable is named through the Globals reference. xdata_word can be watched for writes,
    // reads or both.
    json info = body(client->request("dataBreakpointInfo", {{"variablesReference", globals}, {"name", "xdata_word"}}));
    ASSERT_TRUE(info["dataId"].is_string()) << info.dump();
    EXPECT_EQ(info["accessTypes"], json::array({"write", "read", "readWrite"}));
    // table lives in code memory, so it gets no dataId and cannot be watched.
    json code = body(client->request("dataBreakpointInfo", {{"variablesReference", globals}, {"name", "table"}}));
    EXPECT_TRUE(code["dataId"].is_null()) << code.dump();
    // Without a variablesReference, the name is looked up from frame 1.
    json counterInfo = body(client->request("dataBreakpointInfo", {{"name", "counter"}, {"frameId", 1}}));
    json averageInfo = body(client->request("dataBreakpointInfo", {{"name", "average"}, {"frameId", 1}}));
    // The first two watches take the free comparators, so the third, on average, is refused with a
    // message.
    json data = body(client->request(
        "setDataBreakpoints",
        {{"breakpoints", json::array({{{"dataId", info["dataId"]}, {"accessType", "write"}},
                                      {{"dataId", counterInfo["dataId"]}, {"accessType", "read"}},
                                      {{"dataId", averageInfo["dataId"]}}})}}));
    ASSERT_EQ(data["breakpoints"].size(), 3u);
    EXPECT_TRUE(data["breakpoints"][0]["verified"].get<bool>());
    EXPECT_TRUE(data["breakpoints"][1]["verified"].get<bool>());
    EXPECT_FALSE(data["breakpoints"][2]["verified"].get<bool>());
    EXPECT_NE(data["breakpoints"][2].value("message", "").find("no comparator is free"), std::string::npos);
    // Only the xdata write watch: counter 16 is already added, so the next write is round 17's.
    data = body(client->request("setDataBreakpoints",
                                {{"breakpoints", json::array({{{"dataId", info["dataId"]}, {"accessType", "write"}}})}}));
    // The value before the run is kept to show that the stop came after a write that changed it.
    const std::string before = evaluate("xdata_word");
    hit = go();
    EXPECT_EQ(hit["reason"], "data breakpoint");
    EXPECT_EQ(hit["hitBreakpointIds"], json::array({data["breakpoints"][0]["id"]}));
    // The stop is reported on the line whose statement made the write, with counter already at 17.
    EXPECT_EQ(frames()[0]["line"], addLine);
    EXPECT_NE(evaluate("xdata_word"), before);
    EXPECT_EQ(evaluate("counter"), "17 '\\x11'");
    // A hit count on a data breakpoint: round 18's change passes, round 19's stops.
    data = body(client->request("setDataBreakpoints",
                                {{"breakpoints", json::array({{{"dataId", info["dataId"]}, {"hitCondition", "2"}}})}}));
    // hitCondition "2" with no accessType: round 18's write is the first change, round 19's the
    // second, and the stop comes on the second.
    EXPECT_TRUE(data["breakpoints"][0]["verified"].get<bool>());
    EXPECT_EQ(go()["reason"], "data breakpoint");
    EXPECT_EQ(evaluate("counter"), "19 '\\x13'");
}

// weigh(101, 1, 3) calls itself down to bias 0: stopped in the innermost call, every frame's
// stack parameters and array are its own (value halves on each call; parts[n] = (value >> n) + 1).
TEST_F(DapSession, EachReentrantFrameShowsItsOwnStackLocals)
{
    // The line text is matched with its leading spaces as written in filter.c.
    ASSERT_TRUE(launch(false, {line("filter.c", "    return weighted;")})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "breakpoint");
    const json stack = frames();
    // Four weigh frames, then process at frame id 5 (checked at the end of this test), then main.
    ASSERT_EQ(stack.size(), 6u);
    // Innermost call first. value halves from 101 to 50, 25 and 12. For 12, parts is (12>>0)+1 =
    // 13, (12>>1)+1 = 7 and (12>>2)+1 = 4.
    const struct {
        const char* value;
        const char* bias;
        const char* parts;
    } calls[] = {
        {"12", "0 '\\0'", "{13 '\\r', 7 '\\x07', 4 '\\x04'}"},
        {"25", "1 '\\x01'", "{26 '\\x1a', 13 '\\r', 7 '\\x07'}"},
        {"50", "2 '\\x02'", "{51 '3', 26 '\\x1a', 13 '\\r'}"},
        {"101", "3 '\\x03'", "{102 'f', 51 '3', 26 '\\x1a'}"},
    };
    for (std::size_t frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(stack[frame]["name"], "weigh");
        // Stack index frame is frame id frame + 1.
        const auto locals = variables(scope("Locals", static_cast<int>(frame) + 1));
        EXPECT_EQ(locals.at("factor"), "1 '\\x01'");
        EXPECT_EQ(locals.at("bias"), calls[frame].bias);
        EXPECT_EQ(locals.at("parts"), calls[frame].parts);
        // value is held in a register, so only the innermost frame can show it. Callers get a
        // marker, not the register's current contents.
        EXPECT_EQ(locals.at("value"), frame == 0 ? std::string(calls[frame].value)
                                                 : "<in a register: known in the innermost frame only>");
        // evaluate (watch, hover, console) in the frame follows the same rules: a register
        // variable of a caller's frame is an error, never the number the register holds now.
        for (const char* context : {"watch", "hover", "repl"}) {
            SCOPED_TRACE(context);
            const auto in = [&](const std::string& expression) {
                json r = client->request("evaluate", {{"expression", expression},
                                                      {"frameId", static_cast<int>(frame) + 1},
                                                      {"context", context}});
                return r["success"].get<bool>() ? r["body"]["result"].get<std::string>()
                                                : "error: " + r.value("message", "");
            };
            EXPECT_EQ(in("bias"), calls[frame].bias);
            EXPECT_EQ(in("value"), frame == 0 ? std::string(calls[frame].value)
                                              : "error: value is in a register and known in the "
                                                "innermost frame only");
            // rfind with position 0 gives 0 only when the result starts with that error text. So
            // the innermost frame must give no error, and each caller must give exactly that
            // error.
            EXPECT_EQ(in("value + 1").rfind("error: value is in a register", 0), frame == 0 ? std::string::npos : 0u);
        }
    }
    EXPECT_EQ(variables(scope("Locals", 5)).count("round"), 1u); // process, under the weigh calls
}

TEST_F(DapSession, AProgrammerUnpluggedWhileRunningEndsTheSession)
{
    // The 200th status query of the run loop finds the programmer gone.
    ASSERT_TRUE(launch(true, {}, "virtual:state=none,settle=0,fail=42@200:unplug")["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "entry");
    ASSERT_TRUE(client->request("continue", {{"threadId", 1}})["success"].get<bool>());
    // The lost programmer ends the session with a terminated event and an output line saying why.
    EXPECT_TRUE(client->event("terminated"));
    const auto why = client->output("kfp-debug: ");
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("programmer"), std::string::npos) << *why;
    // After termination, requests get a fixed message instead of a hang. disconnect still succeeds
    // and the adapter exits with 0.
    const json after = client->request("stackTrace", {{"threadId", 1}});
    EXPECT_FALSE(after["success"].get<bool>());
    EXPECT_EQ(after.value("message", ""), "the programmer does not answer any more");
    EXPECT_TRUE(client->request("disconnect")["success"].get<bool>());
    EXPECT_EQ(client->exitCode(), 0);
}

TEST_F(DapSession, InputEndingWithoutDisconnectEndsTheServer)
{
    ASSERT_TRUE(launch(false, {line("filter.c", "return result + 1;")})["success"].get<bool>());
    EXPECT_EQ(stopped()["reason"], "breakpoint");
    // Input closes while stopped at the breakpoint and without disconnect; the adapter ends with
    // exit code 1.
    client->closeInput();
    EXPECT_EQ(client->exitCode(), 1);
}

} // namespace
} // namespace kfp::debug
