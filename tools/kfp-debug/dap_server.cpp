// The Debug Adapter Protocol server: requests come in on one thread (which also answers pause
// and threads at once, so a running target can be stopped), everything else is handled in order
// on the main thread, which drives the debug session. One thread of execution is reported: the
// chip's core.
#include "tools/kfp-debug/dap_server.h"

#include "app/debug/expression.h"
#include "app/debug/run_control.h"
#include "app/debug/session.h"
#include "app/debug/symbols.h"
#include "app/debug/value_format.h"
#include "debugcore/disassembler.h"
#include "hid/hid_device.h"
#include "tools/kfp-debug/dap_protocol.h"
#include "tools/kfp-debug/target_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace kfp::debug {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kThreadId = 1;

// A request that cannot be served: its text goes back in the error response.
struct RequestError {
    std::string message;
};

[[noreturn]] void refuse(const std::string& message)
{
    throw RequestError{message};
}

std::string hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Typed argument access: a missing or mistyped argument is the client's error, said plainly.
const json& argument(const json& args, const char* name)
{
    if (!args.is_object() || !args.contains(name))
        refuse(std::string("missing argument \"") + name + "\"");
    return args.at(name);
}

std::string stringArgument(const json& args, const char* name)
{
    const json& value = argument(args, name);
    if (!value.is_string())
        refuse(std::string("argument \"") + name + "\" must be a string");
    return value.get<std::string>();
}

std::int64_t integerArgument(const json& args, const char* name)
{
    const json& value = argument(args, name);
    if (!value.is_number_integer())
        refuse(std::string("argument \"") + name + "\" must be an integer");
    return value.get<std::int64_t>();
}

std::int64_t integerOr(const json& args, const char* name, std::int64_t fallback)
{
    if (!args.is_object() || !args.contains(name) || args.at(name).is_null())
        return fallback;
    return integerArgument(args, name);
}

bool boolOr(const json& args, const char* name, bool fallback)
{
    if (!args.is_object() || !args.contains(name) || args.at(name).is_null())
        return fallback;
    if (!args.at(name).is_boolean())
        refuse(std::string("argument \"") + name + "\" must be true or false");
    return args.at(name).get<bool>();
}

std::string reasonText(StopReason reason)
{
    switch (reason) {
    case StopReason::Breakpoint:
        return "breakpoint";
    case StopReason::Step:
    case StopReason::Finished:
        return "step";
    case StopReason::Paused:
        return "pause";
    case StopReason::Watchpoint:
        return "data breakpoint";
    default:
        return "exception";
    }
}

class DapServer {
public:
    DapServer(const DapOptions& options, std::istream& in, std::ostream& out)
        : m_options(options), m_in(in), m_writer(out, options.trace)
    {
    }

    int run();

private:
    // ---- Messages ----
    void send(json message)
    {
        message["seq"] = m_seq++;
        m_writer.write(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // The request's seq and command as the response echoes them; a field of the wrong type is
    // echoed as 0 or "" (its request gets an error response), never thrown on.
    static std::int64_t seqOf(const json& request)
    {
        if (request.is_object() && request.contains("seq") && request["seq"].is_number_integer())
            return request["seq"].get<std::int64_t>();
        return 0;
    }
    static std::string commandOf(const json& request)
    {
        if (request.is_object() && request.contains("command") && request["command"].is_string())
            return request["command"].get<std::string>();
        return "";
    }
    void respond(const json& request, const json& body)
    {
        json response = {{"type", "response"},
                         {"request_seq", seqOf(request)},
                         {"command", commandOf(request)},
                         {"success", true}};
        if (!body.is_null())
            response["body"] = body;
        send(response);
    }
    void respondError(const json& request, const std::string& message)
    {
        json response = {{"type", "response"},
                         {"request_seq", seqOf(request)},
                         {"command", commandOf(request)},
                         {"success", false},
                         {"message", message},
                         {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}};
        send(response);
    }
    void event(const std::string& name, const json& body = nullptr)
    {
        json message = {{"type", "event"}, {"event", name}};
        if (!body.is_null())
            message["body"] = body;
        send(message);
    }
    void output(const std::string& text, const char* category = "console")
    {
        event("output", {{"category", category}, {"output", text}});
    }

    // What is wrong with a message that should be a request (every field the protocol gives a
    // type is checked); empty when nothing is.
    static std::string malformed(const json& request)
    {
        if (!request.contains("type") || !request["type"].is_string())
            return "\"type\" must be a string";
        if (request["type"].get<std::string>() != "request")
            return "\"type\" is not \"request\"";
        if (!request.contains("seq") || !request["seq"].is_number_integer())
            return "\"seq\" must be an integer";
        if (!request.contains("command") || !request["command"].is_string())
            return "\"command\" must be a string";
        if (request.contains("arguments") && !request["arguments"].is_object() &&
            !request["arguments"].is_null())
            return "\"arguments\" must be an object";
        return "";
    }
    bool ending() const { return m_options.terminate && *m_options.terminate; }
    // Spends a stale pause before a run; a pause a signal asked for stays.
    void clearPause()
    {
        m_session->clearPause();
        if (ending())
            m_session->requestPause();
    }
    void adopt(Session* session)
    {
        if (m_options.activeSession)
            m_options.activeSession->store(session);
    }
    // The markers a lost programmer kept in the flash, recorded beside the program and said.
    void recordMarkers();
    // The markers breakpoints keep in the flash between runs, recorded beside the program after
    // each stop while they are there (an adapter killed meanwhile leaves the next run their
    // record); the record goes when they do.
    void keepMarkerRecord();

    // ---- Threads ----
    void readerLoop();
    void dispatch(const json& request);

    // ---- Requests ----
    json initialize(const json& args);
    json launch(const json& args);
    json setBreakpoints(const json& args);
    json setFunctionBreakpoints(const json& args);
    json setInstructionBreakpoints(const json& args);
    json dataBreakpointInfo(const json& args);
    json setDataBreakpoints(const json& args);
    json configurationDone(const json& args);
    json threads(const json& args);
    json stackTrace(const json& args);
    json scopes(const json& args);
    json variables(const json& args);
    json setVariable(const json& args);
    json evaluate(const json& args);
    json readMemory(const json& args);
    json writeMemory(const json& args);
    json disassemble(const json& args);
    json terminate(const json& args);
    json disconnect(const json& args);

    // ---- Helpers ----
    void needTarget() const
    {
        if (!m_session || !m_session->connected())
            refuse("no program is running: send launch first");
        if (m_session->linkLost())
            refuse("the programmer does not answer any more");
    }
    void needSymbols() const
    {
        if (!m_symbols)
            refuse("the program has no symbols (no .cdb file was loaded)");
    }
    void afterStop(const StopEvent& stop, const std::string& reason);
    // After a write into the chip: the stack is read again (the variables views' references
    // stay valid: their values are read again when they are shown).
    void forgetFrames()
    {
        m_frames.clear();
        m_frameBases.clear();
        m_framesValid = false;
    }
    void forgetStopState()
    {
        m_frames.clear();
        m_frameBases.clear();
        m_framesValid = false;
        m_references.clear();
    }
    const std::vector<StackFrame>& frames();
    const StackFrame& frameOf(const json& args);
    // The evaluation frame of frames()[index], with its reentrant frame base where known.
    Frame evalFrame(std::size_t index);
    std::optional<SourceLine> lineOf(std::size_t index, const StackFrame& frame) const;
    json sourceOf(const std::string& recorded);
    std::string clientPath(const std::string& recorded);
    std::string recordedName(const std::string& clientPath) const;
    std::optional<std::uint16_t> lineAddress(const std::string& file, int& line) const;
    NumberFormat formatOf(const json& args) const
    {
        if (args.is_object() && args.contains("format") && args["format"].is_object() &&
            args["format"].contains("hex") && args["format"]["hex"].is_boolean() &&
            args["format"]["hex"].get<bool>())
            return NumberFormat::Hex;
        return NumberFormat::Natural;
    }

    // Variables views: each reference is a scope of a frame or a value with parts.
    struct Reference {
        enum class Kind { Locals, Globals, Registers, Sfrs, Parts } kind = Kind::Parts;
        std::size_t frame = 0;
        Value value;
        std::string expression; // how the value is named in an expression
    };
    int addReference(Reference reference)
    {
        m_references.push_back(std::move(reference));
        return static_cast<int>(m_references.size());
    }
    const Reference& referenceOf(std::int64_t id) const
    {
        if (id < 1 || id > static_cast<std::int64_t>(m_references.size()))
            refuse("unknown variablesReference " + std::to_string(id));
        return m_references[static_cast<std::size_t>(id - 1)];
    }
    json variable(Evaluator& evaluator, const std::string& name, const EvalResult& value,
                  const std::string& expression, NumberFormat format);
    json registerVariables(NumberFormat format);
    Status writeRegister(const std::string& name, const std::string& value, std::string& shown);

    // Breakpoints: the client's id and the session's number behind it.
    struct Placed {
        int id = 0;
        int number = 0; // 0: not placed
    };
    void removePlaced(std::vector<Placed>& placed)
    {
        for (const Placed& p : placed) {
            if (p.number)
                m_session->removeBreakpoint(p.number);
        }
        placed.clear();
    }
    json placeBreakpoint(std::optional<std::uint32_t> address, std::vector<Placed>& placed,
                         const std::string& whyNot, json extra = json::object(),
                         const json& options = json::object());
    // A breakpoint's condition, hitCondition and logMessage must be strings: checked for the
    // whole list before any breakpoint is replaced, so a refused request changes nothing.
    static void checkBreakpointOptions(const json& options)
    {
        for (const char* name : {"condition", "hitCondition", "logMessage"})
            if (options.is_object() && options.contains(name) && !options[name].is_null() &&
                !options[name].is_string())
                refuse(std::string("argument \"") + name + "\" must be a string");
    }
    // A logpoint's message with each {expression} replaced by its value at `pc`.
    std::string logText(const std::string& message, std::uint16_t pc);
    // Conditions and logpoints are evaluated by the session at each crossing through these.
    void installBreakpointHooks();

    // Work that follows the response of the request being handled (a run starts after its
    // request has been answered).
    std::function<void()> m_after;
    void runTarget(const std::string& how, const std::string& granularity);
    void startProgram();

    const DapOptions& m_options;
    std::istream& m_in;
    dap::Writer m_writer;
    std::atomic<int> m_seq{1};

    // Requests waiting for the main thread.
    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::deque<json> m_queue;
    bool m_inputEnded = false;
    std::atomic<bool> m_running{false};
    std::atomic<Session*> m_runningSession{nullptr};

    bool m_initialized = false;
    bool m_launched = false;
    bool m_configured = false;
    bool m_stopOnEntry = true;
    bool m_done = false;
    bool m_cleanExit = false;
    std::unique_ptr<Session> m_session;
    std::string m_programPath; // the launched program, for the marker record beside it
    std::unique_ptr<RunControl> m_control;
    std::optional<Symbols> m_symbols;
    std::vector<fs::path> m_sourceDirectories;
    std::map<std::string, std::string> m_paths; // recorded file -> client path ("" unknown)

    std::map<std::string, std::vector<Placed>> m_sourceBreakpoints; // by recorded file name
    std::vector<Placed> m_functionBreakpoints;
    std::vector<Placed> m_instructionBreakpoints;
    int m_nextBreakpointId = 1;
    std::vector<Placed> m_dataBreakpoints;
    std::map<std::string, std::string> m_dataNames; // dataId -> the name it was asked for

    std::vector<StackFrame> m_frames;
    std::vector<FrameBase> m_frameBases; // for m_frames, found when first asked for
    bool m_framesValid = false;
    std::vector<Reference> m_references;
};

// ---- Threads ----------------------------------------------------------------------------------

void DapServer::readerLoop()
{
    for (;;) {
        const dap::ReadResult read = dap::readMessage(m_in);
        if (read.kind != dap::ReadResult::Kind::Message) {
            if (read.kind == dap::ReadResult::Kind::Error)
                output("kfp-debug: " + read.error + "; the session ends\n", "stderr");
            break;
        }
        if (m_options.trace)
            *m_options.trace << "-> " << read.body << "\n" << std::flush;
        json request = json::parse(read.body, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            output("kfp-debug: a message that is not a JSON object was ignored\n", "stderr");
            continue;
        }
        if (const std::string wrong = malformed(request); !wrong.empty()) {
            respondError(request, "not a valid request: " + wrong);
            continue;
        }
        const std::string command = request["command"].get<std::string>();
        // Answered here so that a running target can be stopped and the client's thread view
        // stays responsive while it runs.
        if (command == "pause") {
            if (Session* session = m_runningSession.load())
                session->requestPause();
            respond(request, nullptr);
            continue;
        }
        if (command == "threads") {
            respond(request, {{"threads", json::array({{{"id", kThreadId}, {"name", "KR80 core"}}})}});
            continue;
        }
        if (command == "disconnect" || command == "terminate") {
            if (Session* session = m_runningSession.load())
                session->requestPause();
        }
        {
            std::lock_guard lock(m_queueMutex);
            m_queue.push_back(std::move(request));
            m_queueReady.notify_one();
        }
        // Nothing is read after a disconnect: the session ends with it.
        if (command == "disconnect")
            break;
    }
    if (Session* session = m_runningSession.load())
        session->requestPause();
    std::lock_guard lock(m_queueMutex);
    m_inputEnded = true;
    m_queueReady.notify_one();
}

int DapServer::run()
{
    std::thread reader([this] { readerLoop(); });
    bool inputEnded = false;
    while (!m_done && !ending()) {
        json request;
        {
            std::unique_lock lock(m_queueMutex);
            // A signal cannot wake the wait: it is looked at every 50 ms.
            m_queueReady.wait_for(lock, std::chrono::milliseconds(50),
                                  [this] { return !m_queue.empty() || m_inputEnded; });
            if (m_queue.empty()) {
                if (m_inputEnded) {
                    inputEnded = true;
                    break;
                }
                continue;
            }
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        dispatch(request);
    }
    // The input has ended, the client disconnected or a signal asked to end: leave the chip as
    // it was loaded (closing takes every breakpoint marker out of the flash).
    if (m_session) {
        m_session->removeAllBreakpoints();
        m_session->close();
        recordMarkers();
        adopt(nullptr);
    }
    if (ending() && !inputEnded) {
        // The input thread may wait on the input for ever; the caller ends the process.
        const bool left = m_session && !m_session->markerRecords().empty();
        output(left ? "kfp-debug: ended by a signal\n"
                    : "kfp-debug: ended by a signal; the breakpoint markers are out of the flash\n",
               "stderr");
        reader.detach();
        return 1;
    }
    reader.join();
    return m_cleanExit ? 0 : 1;
}

void DapServer::dispatch(const json& request)
{
    const std::string command = commandOf(request);
    const json args = request.contains("arguments") && request["arguments"].is_object()
                          ? request["arguments"]
                          : json::object();
    using Handler = json (DapServer::*)(const json&);
    static const std::map<std::string, Handler> kHandlers = {
        {"initialize", &DapServer::initialize},
        {"launch", &DapServer::launch},
        {"setBreakpoints", &DapServer::setBreakpoints},
        {"setFunctionBreakpoints", &DapServer::setFunctionBreakpoints},
        {"setInstructionBreakpoints", &DapServer::setInstructionBreakpoints},
        {"dataBreakpointInfo", &DapServer::dataBreakpointInfo},
        {"setDataBreakpoints", &DapServer::setDataBreakpoints},
        {"configurationDone", &DapServer::configurationDone},
        {"threads", &DapServer::threads},
        {"stackTrace", &DapServer::stackTrace},
        {"scopes", &DapServer::scopes},
        {"variables", &DapServer::variables},
        {"setVariable", &DapServer::setVariable},
        {"evaluate", &DapServer::evaluate},
        {"readMemory", &DapServer::readMemory},
        {"writeMemory", &DapServer::writeMemory},
        {"disassemble", &DapServer::disassemble},
        {"terminate", &DapServer::terminate},
        {"disconnect", &DapServer::disconnect},
    };
    try {
        if (command != "initialize" && !m_initialized && command != "disconnect")
            refuse("the first request must be initialize");
        if (command == "continue" || command == "next" || command == "stepIn" ||
            command == "stepOut") {
            needTarget();
            if (!m_configured)
                refuse("send configurationDone first");
            const std::string granularity =
                args.is_object() && args.contains("granularity") && args["granularity"].is_string()
                    ? args["granularity"].get<std::string>()
                    : "statement";
            // Out of the outermost frame there is nowhere to return to: refused, not run.
            if (command == "stepOut" && (frames().size() < 2 || !frames()[1].returnSlot))
                refuse("the outermost frame has no caller to step out to");
            respond(request, command == "continue" ? json{{"allThreadsContinued", true}} : json(nullptr));
            runTarget(command, granularity);
            return;
        }
        const auto handler = kHandlers.find(command);
        if (handler == kHandlers.end())
            refuse("kfp-debug does not support the request \"" + command + "\"");
        m_after = nullptr;
        const json body = (this->*handler->second)(args);
        respond(request, body);
        if (command == "initialize")
            event("initialized");
        if (m_after) {
            const auto after = std::move(m_after);
            m_after = nullptr;
            after();
        }
    } catch (const RequestError& error) {
        respondError(request, error.message);
    } catch (const json::exception& error) {
        respondError(request, std::string("bad arguments: ") + error.what());
    } catch (const std::exception& error) {
        respondError(request, error.what());
    }
}

// ---- Session set-up ---------------------------------------------------------------------------

json DapServer::initialize(const json&)
{
    m_initialized = true;
    return {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsInstructionBreakpoints", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsLogPoints", true},
        {"supportsEvaluateForHovers", true},
        {"supportsSetVariable", true},
        {"supportsSetExpression", false},
        {"supportsStepBack", false},
        {"supportsRestartFrame", false},
        {"supportsGotoTargetsRequest", false},
        {"supportsStepInTargetsRequest", false},
        {"supportsCompletionsRequest", false},
        {"supportsModulesRequest", false},
        {"supportsExceptionInfoRequest", false},
        {"supportsValueFormattingOptions", true},
        {"supportsTerminateRequest", true},
        {"supportTerminateDebuggee", false},
        {"supportsReadMemoryRequest", true},
        {"supportsWriteMemoryRequest", true},
        {"supportsDisassembleRequest", true},
        {"supportsSteppingGranularity", true},
        {"supportsLoadedSourcesRequest", false},
        {"supportsDataBreakpoints", true},
        {"supportsRestartRequest", false},
    };
}

json DapServer::launch(const json& args)
{
    if (m_launched)
        refuse("a program is already launched in this session");
    const std::string program = stringArgument(args, "program");
    std::string cdb = args.contains("symbols") ? stringArgument(args, "symbols")
                                               : fs::path(program).replace_extension(".cdb").string();
    m_stopOnEntry = boolOr(args, "stopOnEntry", true);
    std::optional<std::string> programmer = m_options.programmer;
    if (args.contains("programmer"))
        programmer = stringArgument(args, "programmer");
    const auto device = integerOr(args, "device", m_options.device);
    if (device < 0 || device > 126)
        refuse("device must be 0..126");
    m_sourceDirectories.clear();
    if (args.contains("sourceDirectories")) {
        if (!args["sourceDirectories"].is_array())
            refuse("sourceDirectories must be a list of folders");
        for (const auto& dir : args["sourceDirectories"]) {
            if (!dir.is_string())
                refuse("sourceDirectories must be a list of folders");
            m_sourceDirectories.emplace_back(dir.get<std::string>());
        }
    }
    m_sourceDirectories.push_back(fs::path(program).parent_path());

    const bool codeWrites = boolOr(args, "allowCodeWrites", false);
    ProgramImage image;
    if (Status s = readProgramFile(program, image); !s)
        refuse(s.error);
    std::vector<MarkerRecord> left;
    if (Status s = readMarkerRecord(markerRecordPath(program), left); !s)
        refuse(s.error + "; remove it once the flash is known to hold no 0xA5 markers");
    if (m_session)
        m_session->close();
    const char* choice = programmer ? programmer->c_str() : nullptr;
    if (KfpHid_SelectBackend(choice) != HID_DEVICE_SUCCESS) {
        const char* why = KfpHid_BackendError();
        refuse(std::string("cannot use programmer \"") + (choice ? choice : "(KFP_PROGRAMMER)") +
               "\"" + (why && *why ? std::string(": ") + why : std::string()));
    }
    auto session = std::make_unique<Session>();
    session->setCodeWrites(codeWrites);
    session->setCodeWriteHint(" (the launch option \"allowCodeWrites\": true allows it)");
    // Signals pause it from before its first exchange on.
    adopt(session.get());
    struct Drop {
        DapServer& server;
        std::unique_ptr<Session>& session;
        ~Drop()
        {
            if (session) // the launch failed: the session goes, and the signals forget it
                server.adopt(server.m_session.get());
        }
    } drop{*this, session};
    if (Status s = session->connect(static_cast<int>(device)); !s)
        refuse(s.error);
    output("Connected: programmer " + std::to_string(device) + ", firmware " +
           session->firmwareVersion() + ".\n");
    if (!left.empty()) {
        std::vector<std::uint32_t> handled;
        const Status restored = session->restoreMarkers(left, handled);
        if (!handled.empty()) {
            std::string list;
            for (const auto address : handled)
                list += " " + hex(address, 4);
            output("Took out the breakpoint markers an earlier session left in the flash at" +
                   list + " (recorded in " + markerRecordPath(program) + ").\n");
        }
        const auto still = session->markerRecords();
        if (Status s = writeMarkerRecord(markerRecordPath(program), still); !s)
            output("warning: " + s.error + "\n", "stderr");
        if (!restored)
            refuse(restored.error);
    }

    std::size_t shown = 0;
    const auto progress = [&](const char* phase, std::size_t done, std::size_t total) {
        const std::size_t percent = total ? done * 100 / total : 100;
        if (percent >= shown + 25 || done == total) {
            output(std::string("  ") + phase + " " + std::to_string(percent) + "%\n");
            shown = done == total ? 0 : percent;
        }
    };
    output("Loading " + program + ": " + std::to_string(image.used) + " bytes of program memory\n");
    if (Status s = session->download(image, progress); !s)
        refuse("load failed: " + s.error);

    m_symbols.reset();
    if (fs::exists(cdb)) {
        std::string error;
        if (auto loaded = Symbols::load(cdb, error)) {
            m_symbols = std::move(*loaded);
            output("Reading symbols from " + cdb + "\n");
        } else {
            output("warning: no symbols: " + error + "\n", "stderr");
        }
    } else {
        output("No " + fs::path(cdb).filename().string() + ": no source-level debugging.\n", "stderr");
    }
    m_session = std::move(session);
    m_programPath = program;
    installBreakpointHooks();
    m_control = std::make_unique<RunControl>(*m_session, m_symbols ? &*m_symbols : nullptr);
    if (Status s = m_session->resetTarget(); !s)
        refuse(s.error);
    m_launched = true;
    return nullptr;
}

json DapServer::configurationDone(const json&)
{
    needTarget();
    if (!m_configured) {
        m_configured = true;
        m_after = [this] { startProgram(); };
    }
    return nullptr;
}

// ---- Run control ------------------------------------------------------------------------------

void DapServer::startProgram()
{
    std::optional<SourceMap::Function> main;
    if (m_symbols)
        main = m_symbols->function("main");
    forgetStopState();
    clearPause();
    m_runningSession = m_session.get();
    StopEvent stop;
    std::string reason;
    if (m_stopOnEntry && main) {
        // main's first statement, as the command line's start.
        const std::vector<std::uint16_t> stops = {
            static_cast<std::uint16_t>(bodyStart(*m_symbols, *main))};
        stop = m_control->runTo(stops);
        reason = stop.reason == StopReason::Finished ? "entry" : reasonText(stop.reason);
    } else if (m_stopOnEntry) {
        // No symbols: stop at the reset address.
        m_runningSession = nullptr;
        std::uint16_t pc = 0;
        (void)m_session->readPc(pc);
        event("stopped", {{"reason", "entry"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
        return;
    } else {
        stop = m_control->cont();
        reason = reasonText(stop.reason);
    }
    m_runningSession = nullptr;
    afterStop(stop, reason);
}

void DapServer::runTarget(const std::string& how, const std::string& granularity)
{
    forgetStopState();
    clearPause();
    m_runningSession = m_session.get();
    const bool instruction = granularity == "instruction" || !m_symbols;
    StopEvent stop;
    if (how == "continue")
        stop = m_control->cont();
    else if (how == "next")
        stop = instruction ? m_control->nextInstruction() : m_control->next();
    else if (how == "stepIn")
        stop = instruction ? m_control->stepInstruction() : m_control->step();
    else
        stop = m_control->finish();
    m_runningSession = nullptr;
    afterStop(stop, reasonText(stop.reason));
}

void DapServer::afterStop(const StopEvent& stop, const std::string& reason)
{
    forgetStopState();
    if (stop.reason != StopReason::LinkLost)
        keepMarkerRecord();
    if (stop.reason == StopReason::LinkLost) {
        output("kfp-debug: " + stop.message + "\n", "stderr");
        recordMarkers();
        event("terminated");
        return;
    }
    json body = {{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}};
    if (stop.reason == StopReason::Breakpoint) {
        std::vector<int> hit;
        const auto collect = [&](const std::vector<Placed>& list) {
            for (const Placed& p : list)
                if (p.number == stop.breakpoint)
                    hit.push_back(p.id);
        };
        for (const auto& [file, list] : m_sourceBreakpoints)
            collect(list);
        collect(m_functionBreakpoints);
        collect(m_instructionBreakpoints);
        body["hitBreakpointIds"] = hit;
        if (!stop.message.empty()) { // its condition could not be evaluated
            body["description"] = "Breakpoint";
            body["text"] = stop.message;
            output("kfp-debug: " + stop.message + "\n", "stderr");
        }
    }
    if (stop.reason == StopReason::Watchpoint) {
        std::vector<int> hit;
        for (const Placed& p : m_dataBreakpoints)
            if (p.number == stop.watchpoint)
                hit.push_back(p.id);
        body["hitBreakpointIds"] = hit;
        const auto bytes = [](const std::vector<std::uint8_t>& list) {
            std::string text;
            for (const auto b : list)
                text += (text.empty() ? "" : " ") + hex(b, 2);
            return text;
        };
        std::string what = "watchpoint " + std::to_string(stop.watchpoint);
        for (const Watchpoint& w : m_session->watchpoints())
            if (w.number == stop.watchpoint)
                what = w.expression;
        const std::string text = stop.oldValue == stop.newValue
                                     ? what + " was read: " + bytes(stop.newValue)
                                     : what + " changed: " + bytes(stop.oldValue) + " -> " +
                                           bytes(stop.newValue);
        body["description"] = "Data breakpoint";
        body["text"] = text;
        output("kfp-debug: " + text + "\n");
    }
    if (stop.reason == StopReason::Failed || stop.reason == StopReason::Halted) {
        const std::string text = stop.message.empty() ? "the target halted at " + hex(stop.pc, 4)
                                                      : stop.message;
        body["description"] = "Stopped";
        body["text"] = text;
        output("kfp-debug: " + text + "\n", "stderr");
    }
    event("stopped", body);
}

// ---- Breakpoints ------------------------------------------------------------------------------

json DapServer::placeBreakpoint(std::optional<std::uint32_t> address, std::vector<Placed>& placed,
                                const std::string& whyNot, json extra, const json& options)
{
    Placed p;
    p.id = m_nextBreakpointId++;
    json result = std::move(extra);
    result["id"] = p.id;
    // condition, hitCondition and logMessage, as the client may send them with any breakpoint.
    const auto text = [&](const char* name) {
        if (!options.is_object() || !options.contains(name) || options[name].is_null())
            return std::string();
        if (!options[name].is_string())
            refuse(std::string("argument \"") + name + "\" must be a string");
        return options[name].get<std::string>();
    };
    const std::string condition = text("condition");
    const std::string hitText = text("hitCondition");
    const std::string logMessage = text("logMessage");
    std::optional<HitCondition> hits = HitCondition{};
    if (!hitText.empty())
        hits = parseHitCondition(hitText);
    if (!hits) {
        result["verified"] = false;
        result["message"] = "the hit count \"" + hitText +
                            "\" is not understood: give N (from the Nth hit on), == N, > N, >= N, "
                            "< N, <= N or % N (every Nth)";
    } else if (!address || *address > 0xFFFF) {
        result["verified"] = false;
        result["message"] = whyNot;
    } else {
        p.number = m_session->addBreakpoint(static_cast<std::uint16_t>(*address));
        result["verified"] = p.number > 0;
        if (p.number <= 0)
            result["message"] = "the breakpoint could not be set";
        if (Breakpoint* b = m_session->findBreakpoint(p.number)) {
            b->condition = condition;
            b->hitCondition = *hits;
            b->logMessage = logMessage;
        }
        result["instructionReference"] = hex(*address, 4);
    }
    placed.push_back(p);
    return result;
}

void DapServer::installBreakpointHooks()
{
    m_session->setConditionCheck([this](const std::string& condition, std::uint16_t pc, bool& truth) {
        if (!m_symbols)
            return Status::failure("the program has no symbols to evaluate the condition");
        Evaluator evaluator(*m_symbols, *m_session);
        const EvalResult result = evaluator.evaluate(condition, innermostFrame(*m_symbols, *m_session, pc));
        if (!result.ok)
            return Status::failure(result.error);
        if (const auto n = integerOf(result.value))
            truth = *n != 0;
        else if (const auto x = numberOf(result.value))
            truth = *x != 0.0;
        else
            return Status::failure("\"" + condition + "\" is not a number to test");
        return Status::success();
    });
    m_session->setLogSink([this](const Breakpoint& breakpoint, std::uint16_t pc) {
        output(logText(breakpoint.logMessage, pc) + "\n");
    });
}

std::string DapServer::logText(const std::string& message, std::uint16_t pc)
{
    std::string text;
    for (std::size_t at = 0; at < message.size();) {
        const char c = message[at];
        // {{ and }} are the braces themselves.
        if ((c == '{' || c == '}') && at + 1 < message.size() && message[at + 1] == c) {
            text += c;
            at += 2;
            continue;
        }
        const std::size_t close = c == '{' ? message.find('}', at) : std::string::npos;
        if (close == std::string::npos) {
            text += c;
            ++at;
            continue;
        }
        const std::string expression = message.substr(at + 1, close - at - 1);
        at = close + 1;
        if (!m_symbols) {
            text += "<no symbols>";
            continue;
        }
        Evaluator evaluator(*m_symbols, *m_session);
        const EvalResult result = evaluator.evaluate(expression, innermostFrame(*m_symbols, *m_session, pc));
        text += result.ok ? formatValue(evaluator, result.value) : "<" + result.error + ">";
    }
    return text;
}

json DapServer::dataBreakpointInfo(const json& args)
{
    needTarget();
    const std::string name = stringArgument(args, "name");
    // The expression the name stands for: a variable of a scope, a part of a value shown, or
    // (without a reference) an expression of the client's own.
    std::string expression = name;
    std::size_t frameIndex = 0;
    if (args.contains("variablesReference") && !args["variablesReference"].is_null()) {
        const Reference& reference = referenceOf(integerArgument(args, "variablesReference"));
        frameIndex = reference.frame;
        if (reference.kind == Reference::Kind::Registers)
            return {{"dataId", nullptr}, {"description", "registers cannot be watched"}};
        if (reference.kind == Reference::Kind::Parts) {
            if (reference.expression.empty())
                return {{"dataId", nullptr}, {"description", name + " has no expression to watch"}};
            expression = name == "*"                 ? "*(" + reference.expression + ")"
                         : !name.empty() && name[0] == '[' ? "(" + reference.expression + ")" + name
                                                      : "(" + reference.expression + ")." + name;
        }
    } else if (args.contains("frameId") && !args["frameId"].is_null()) {
        frameIndex = static_cast<std::size_t>(&frameOf(args) - frames().data());
    }
    needSymbols();
    Evaluator evaluator(*m_symbols, *m_session);
    const EvalResult result = evaluator.evaluate(expression, evalFrame(frameIndex));
    const auto refused = [&](const std::string& why) {
        return json{{"dataId", nullptr}, {"description", name + ": " + why}};
    };
    if (!result.ok)
        return refused(result.error);
    const Value& value = result.value;
    if (value.inRegisters || value.location.empty())
        return refused("it has no address in memory (a register or a computed value)");
    const ByteLocation first = value.location.front();
    for (std::size_t i = 0; i < value.location.size(); ++i)
        if (value.location[i].space != first.space || value.location[i].address != first.address + i)
            return refused("its bytes do not lie in a row");
    const bool bit = value.type && (value.type->kind == CType::Kind::Bit || value.type->kind == CType::Kind::Sbit);
    if (bit || (first.space != Space::Data && first.space != Space::Idata && first.space != Space::Xdata))
        return refused("only data, idata and xdata variables can be watched by the chip's comparators");
    const std::string dataId = spacePrefix(first.space) + hex(first.address, 4) + ":" +
                               std::to_string(value.location.size());
    m_dataNames[dataId] = expression;
    return {{"dataId", dataId},
            {"description", expression + " (" + dataId + ")"},
            {"accessTypes", json::array({"write", "read", "readWrite"})},
            {"canPersist", false}};
}

json DapServer::setDataBreakpoints(const json& args)
{
    needTarget();
    const json& list = argument(args, "breakpoints");
    if (!list.is_array())
        refuse("argument \"breakpoints\" must be a list");
    for (const auto& b : list)
        checkBreakpointOptions(b);
    removePlaced(m_dataBreakpoints);
    json result = json::array();
    for (const auto& b : list) {
        const std::string dataId = stringArgument(b, "dataId");
        std::string access = "write";
        if (b.contains("accessType") && !b["accessType"].is_null())
            access = stringArgument(b, "accessType");
        Placed p;
        p.id = m_nextBreakpointId++;
        json item = {{"id", p.id}, {"verified", false}};
        const std::string hitText =
            b.contains("hitCondition") && !b["hitCondition"].is_null() ? b["hitCondition"].get<std::string>() : "";
        const auto hits = hitText.empty() ? std::optional<HitCondition>(HitCondition{})
                                          : parseHitCondition(hitText);
        // "X:0x1000:2": space, address, size, as dataBreakpointInfo hands them out.
        const auto sizeAt = dataId.rfind(':');
        const auto ref = sizeAt == std::string::npos ? std::nullopt
                                                     : parseMemoryReference(dataId.substr(0, sizeAt));
        const auto size = sizeAt == std::string::npos ? std::nullopt : parseNumber(dataId.substr(sizeAt + 1));
        const WatchKind kind = access == "read" ? WatchKind::Read
                               : access == "readWrite" ? WatchKind::Access
                                                       : WatchKind::Write;
        if (access != "read" && access != "write" && access != "readWrite") {
            item["message"] = "accessType must be read, write or readWrite";
        } else if (!hits) {
            item["message"] = "the hit count \"" + hitText + "\" is not understood";
        } else if (!ref || !size || *size == 0 || *size > 0xFFFF || ref->address > 0xFFFF) {
            item["message"] = "\"" + dataId + "\" is not a data breakpoint id of this adapter";
        } else {
            const auto named = m_dataNames.find(dataId);
            int number = 0;
            if (Status s = m_session->addWatchpoint(ref->space, static_cast<std::uint16_t>(ref->address),
                                                    static_cast<std::uint16_t>(*size), kind,
                                                    named != m_dataNames.end() ? named->second : dataId,
                                                    number);
                !s) {
                item["message"] = s.error;
            } else {
                p.number = number;
                item["verified"] = true;
                if (Watchpoint* w = m_session->findWatchpoint(number)) {
                    if (b.contains("condition") && !b["condition"].is_null())
                        w->condition = b["condition"].get<std::string>();
                    w->hitCondition = *hits;
                }
            }
        }
        m_dataBreakpoints.push_back(p);
        result.push_back(item);
    }
    return {{"breakpoints", result}};
}

std::string DapServer::recordedName(const std::string& path) const
{
    // Breakpoints name files as the client sees them; the symbols name them as the compiler did.
    const std::string base = fs::path(path).filename().string();
    if (m_symbols) {
        for (const std::string& file : m_symbols->sourceFiles()) {
            if (file == path || fs::path(file).filename().string() == base)
                return file;
        }
    }
    return base;
}

std::optional<std::uint16_t> DapServer::lineAddress(const std::string& file, int& line) const
{
    if (!m_symbols)
        return std::nullopt;
    const auto code = codeAtOrAfter(*m_symbols, file, line);
    if (!code)
        return std::nullopt;
    line = code->line;
    return static_cast<std::uint16_t>(code->addresses.front());
}

json DapServer::setBreakpoints(const json& args)
{
    needTarget();
    const json& source = argument(args, "source");
    if (!source.is_object())
        refuse("argument \"source\" must be an object");
    const std::string path = source.contains("path") ? stringArgument(source, "path")
                                                     : stringArgument(source, "name");
    const std::string file = recordedName(path);
    std::vector<int> lines;
    std::vector<json> options; // each breakpoint's condition, hit condition, log message
    if (args.contains("breakpoints")) {
        if (!args["breakpoints"].is_array())
            refuse("argument \"breakpoints\" must be a list");
        for (const auto& b : args["breakpoints"]) {
            lines.push_back(static_cast<int>(integerArgument(b, "line")));
            options.push_back(b);
        }
    } else if (args.contains("lines") && args["lines"].is_array()) {
        for (const auto& l : args["lines"]) {
            if (!l.is_number_integer())
                refuse("argument \"lines\" must hold line numbers");
            lines.push_back(l.get<int>());
        }
    }
    if (!m_sourceBreakpoints[file].empty() || !lines.empty())
        m_paths.emplace(file, path);
    auto& placed = m_sourceBreakpoints[file];
    for (const json& b : options)
        checkBreakpointOptions(b);
    removePlaced(placed);
    json result = json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int line = lines[i];
        const int asked = line;
        const auto address = lineAddress(file, line);
        json extra = {{"line", address ? line : asked}, {"source", sourceOf(file)}};
        result.push_back(placeBreakpoint(address, placed,
                                         m_symbols ? "no code at or after this line"
                                                   : "the program has no symbols",
                                         extra, i < options.size() ? options[i] : json::object()));
    }
    return {{"breakpoints", result}};
}

json DapServer::setFunctionBreakpoints(const json& args)
{
    needTarget();
    const json& list = argument(args, "breakpoints");
    if (!list.is_array())
        refuse("argument \"breakpoints\" must be a list");
    for (const auto& b : list)
        checkBreakpointOptions(b);
    removePlaced(m_functionBreakpoints);
    json result = json::array();
    for (const auto& b : list) {
        const std::string name = stringArgument(b, "name");
        std::optional<std::uint32_t> address;
        json extra = json::object();
        if (m_symbols) {
            if (const auto f = m_symbols->function(name)) {
                address = bodyStart(*m_symbols, *f);
                if (const auto line = m_symbols->lineAt(*address)) {
                    extra["line"] = line->line;
                    extra["source"] = sourceOf(line->file);
                }
            }
        }
        result.push_back(placeBreakpoint(address, m_functionBreakpoints,
                                         "no function \"" + name + "\" in the program", extra, b));
    }
    return {{"breakpoints", result}};
}

json DapServer::setInstructionBreakpoints(const json& args)
{
    needTarget();
    const json& list = argument(args, "breakpoints");
    if (!list.is_array())
        refuse("argument \"breakpoints\" must be a list");
    for (const auto& b : list)
        checkBreakpointOptions(b);
    removePlaced(m_instructionBreakpoints);
    json result = json::array();
    for (const auto& b : list) {
        const std::string reference = stringArgument(b, "instructionReference");
        const auto base = parseMemoryReference(reference);
        std::optional<std::uint32_t> address;
        if (base && base->space == Space::Code) {
            const std::int64_t at = static_cast<std::int64_t>(base->address) + integerOr(b, "offset", 0);
            if (at >= 0 && at <= 0xFFFF)
                address = static_cast<std::uint32_t>(at);
        }
        result.push_back(placeBreakpoint(address, m_instructionBreakpoints,
                                         "\"" + reference + "\" is not a code address",
                                         json::object(), b));
    }
    return {{"breakpoints", result}};
}

// ---- Stack and sources ------------------------------------------------------------------------

json DapServer::threads(const json&)
{
    return {{"threads", json::array({{{"id", kThreadId}, {"name", "KR80 core"}}})}};
}

const std::vector<StackFrame>& DapServer::frames()
{
    if (!m_framesValid) {
        Status status;
        m_frames = m_control->backtrace(&status);
        if (!status && m_frames.empty())
            refuse("cannot read the call stack: " + status.error);
        m_framesValid = true;
    }
    return m_frames;
}

Frame DapServer::evalFrame(std::size_t index)
{
    const auto& list = frames();
    Frame at;
    at.pc = list.at(index).pc;
    at.innermost = index == 0;
    if (!m_symbols || !m_session)
        return at;
    if (m_frameBases.size() != list.size()) {
        std::vector<std::uint32_t> pcs;
        for (const StackFrame& frame : list)
            pcs.push_back(frame.pc);
        m_frameBases = frameBases(*m_symbols, *m_session, pcs);
    }
    at.frameBase = m_frameBases[index].base;
    at.frameBaseProblem = m_frameBases[index].problem;
    return at;
}

const StackFrame& DapServer::frameOf(const json& args)
{
    const auto id = integerOr(args, "frameId", 1);
    const auto& list = frames();
    if (id < 1 || id > static_cast<std::int64_t>(list.size()))
        refuse("unknown frameId " + std::to_string(id));
    return list[static_cast<std::size_t>(id - 1)];
}

std::optional<SourceLine> DapServer::lineOf(std::size_t index, const StackFrame& frame) const
{
    if (!m_symbols)
        return std::nullopt;
    // A caller's frame stands at the return address: its line is the one of the call before it.
    // An interrupted frame stands at the instruction it goes on with.
    if (index > 0 && frame.pc > 0 && !frame.interrupted)
        return m_symbols->lineAt(frame.pc - 1u);
    return m_symbols->lineAt(frame.pc);
}

std::string DapServer::clientPath(const std::string& recorded)
{
    if (const auto it = m_paths.find(recorded); it != m_paths.end())
        return it->second;
    std::string found;
    const fs::path name = fs::path(recorded).filename();
    std::error_code ec;
    if (fs::path(recorded).is_absolute() && fs::exists(recorded, ec))
        found = recorded;
    for (const fs::path& dir : m_sourceDirectories) {
        if (!found.empty())
            break;
        if (fs::exists(dir / recorded, ec)) {
            found = fs::absolute(dir / recorded, ec).lexically_normal().string();
            break;
        }
        // One search below the folder, for projects with src/ and the like.
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (int seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < 5000;
             it.increment(ec), ++seen) {
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().filename() == name && it->is_regular_file(ec)) {
                found = fs::absolute(it->path(), ec).lexically_normal().string();
                break;
            }
        }
    }
    m_paths[recorded] = found;
    return found;
}

json DapServer::sourceOf(const std::string& recorded)
{
    json source = {{"name", fs::path(recorded).filename().string()}};
    const std::string path = clientPath(recorded);
    if (!path.empty())
        source["path"] = path;
    else
        source["presentationHint"] = "deemphasize";
    return source;
}

json DapServer::stackTrace(const json& args)
{
    needTarget();
    const auto& list = frames();
    const auto start = std::max<std::int64_t>(integerOr(args, "startFrame", 0), 0);
    const auto levels = integerOr(args, "levels", 0);
    json result = json::array();
    for (std::size_t i = static_cast<std::size_t>(start); i < list.size(); ++i) {
        if (levels > 0 && static_cast<std::int64_t>(result.size()) >= levels)
            break;
        const StackFrame& frame = list[i];
        json item = {{"id", static_cast<int>(i + 1)},
                     {"name", frame.function ? frame.function->name : "?? " + hex(frame.pc, 4)},
                     {"line", 0},
                     {"column", 0},
                     {"instructionPointerReference", hex(frame.pc, 4)}};
        if (const auto line = lineOf(i, frame)) {
            item["source"] = sourceOf(line->file);
            item["line"] = line->line;
            item["column"] = 1;
        } else {
            item["presentationHint"] = "subtle";
        }
        result.push_back(item);
    }
    return {{"stackFrames", result}, {"totalFrames", list.size()}};
}

json DapServer::scopes(const json& args)
{
    needTarget();
    const auto id = integerOr(args, "frameId", 1);
    const auto& list = frames();
    if (id < 1 || id > static_cast<std::int64_t>(list.size()))
        refuse("unknown frameId " + std::to_string(id));
    const std::size_t index = static_cast<std::size_t>(id - 1);
    json result = json::array();
    const auto scope = [&](const char* name, Reference::Kind kind, const char* hint, bool expensive) {
        Reference reference;
        reference.kind = kind;
        reference.frame = index;
        json item = {{"name", name}, {"variablesReference", addReference(std::move(reference))},
                     {"expensive", expensive}};
        if (hint)
            item["presentationHint"] = hint;
        result.push_back(item);
    };
    scope("Locals", Reference::Kind::Locals, "locals", false);
    scope("Globals", Reference::Kind::Globals, nullptr, false);
    scope("Registers", Reference::Kind::Registers, "registers", false);
    scope("SFRs", Reference::Kind::Sfrs, nullptr, true);
    return {{"scopes", result}};
}

// ---- Variables --------------------------------------------------------------------------------

json DapServer::variable(Evaluator& evaluator, const std::string& name, const EvalResult& value,
                         const std::string& expression, NumberFormat format)
{
    json item = {{"name", name}, {"evaluateName", expression}, {"variablesReference", 0}};
    if (!value.ok) {
        item["value"] = "<" + value.error + ">";
        return item;
    }
    item["value"] = formatValue(evaluator, value.value, format);
    if (value.value.type)
        item["type"] = typeName(*value.value.type);
    if (evaluator.childCount(value.value) > 0) {
        Reference reference;
        reference.kind = Reference::Kind::Parts;
        reference.value = value.value;
        reference.expression = expression;
        item["variablesReference"] = addReference(std::move(reference));
        if (value.value.type->kind == CType::Kind::Array)
            item["indexedVariables"] = evaluator.childCount(value.value);
    }
    if (!value.value.location.empty() && !value.value.inRegisters) {
        const ByteLocation& at = value.value.location.front();
        if (at.space != Space::Bit)
            item["memoryReference"] = spacePrefix(at.space) + hex(at.address, 4);
    }
    return item;
}

json DapServer::registerVariables(NumberFormat)
{
    Registers r;
    if (Status s = m_session->registers(r); !s)
        refuse("cannot read the registers: " + s.error);
    json result = json::array();
    const auto add = [&](const std::string& name, unsigned value, int digits) {
        result.push_back({{"name", name}, {"value", hex(value, digits)}, {"variablesReference", 0},
                          {"type", digits == 4 ? "16 bits" : "8 bits"}});
    };
    for (int i = 0; i < 8; ++i)
        add("r" + std::to_string(i), r.r[i], 2);
    add("a", r.acc, 2);
    add("b", r.b, 2);
    add("psw", r.psw, 2);
    add("sp", r.sp, 2);
    add("dptr", r.dptr, 4);
    add("pc", r.pc, 4);
    result.push_back({{"name", "bank"}, {"value", std::to_string(r.bank())}, {"variablesReference", 0}});
    return result;
}

json DapServer::variables(const json& args)
{
    needTarget();
    const Reference reference = referenceOf(integerArgument(args, "variablesReference"));
    const NumberFormat format = formatOf(args);
    const auto start = static_cast<std::size_t>(std::max<std::int64_t>(integerOr(args, "start", 0), 0));
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(integerOr(args, "count", 0), 0));
    json result = json::array();
    if (reference.kind == Reference::Kind::Registers)
        return {{"variables", registerVariables(format)}};
    if (!m_symbols)
        return {{"variables", result}};
    Evaluator evaluator(*m_symbols, *m_session);
    const StackFrame& frame = frames().at(reference.frame);
    const Frame at = evalFrame(reference.frame);
    switch (reference.kind) {
    case Reference::Kind::Locals:
        for (const CdbSymbol* symbol : m_symbols->localsAt(frame.pc)) {
            // Registers hold the innermost frame's values only.
            if (reference.frame > 0 && symbol->storage == Storage::Register) {
                result.push_back({{"name", symbol->name},
                                  {"value", "<in a register: known in the innermost frame only>"},
                                  {"variablesReference", 0}});
                continue;
            }
            result.push_back(variable(evaluator, symbol->name, evaluator.symbolValue(*symbol, at),
                                      symbol->name, format));
        }
        break;
    case Reference::Kind::Globals:
    case Reference::Kind::Sfrs: {
        const auto list = reference.kind == Reference::Kind::Globals ? m_symbols->globals()
                                                                     : m_symbols->sfrs();
        for (const CdbSymbol* symbol : list) {
            // A global hidden by a local of the same name is shown, but not by its name alone.
            const bool hidden = m_symbols->findVariable(symbol->name, frame.pc) != symbol;
            result.push_back(variable(evaluator, symbol->name, evaluator.symbolValue(*symbol, at),
                                      hidden ? "" : symbol->name, format));
        }
        break;
    }
    case Reference::Kind::Parts: {
        const std::size_t limit = count ? count : 1000;
        // Read the value again: a write since it was shown may have changed it.
        Value current = reference.value;
        if (current.isLvalue()) {
            if (Status s = evaluator.load(current); !s)
                refuse(s.error);
        }
        for (const auto& child : evaluator.children(current, start, limit)) {
            std::string expression;
            if (!reference.expression.empty()) {
                if (child.name == "*")
                    expression = "*(" + reference.expression + ")";
                else if (child.name.front() == '[')
                    expression = "(" + reference.expression + ")" + child.name;
                else
                    expression = "(" + reference.expression + ")." + child.name;
            }
            result.push_back(variable(evaluator, child.name, child.value, expression, format));
        }
        break;
    }
    case Reference::Kind::Registers:
        break;
    }
    return {{"variables", result}};
}

Status DapServer::writeRegister(const std::string& name, const std::string& value, std::string& shown)
{
    const auto number = parseNumber(value);
    if (!number)
        return Status::failure("\"" + value + "\" is not a number");
    if (name == "bank") {
        if (*number > 3)
            return Status::failure("the bank is 0..3");
        Registers r;
        if (Status s = m_session->registers(r); !s)
            return s;
        if (Status s = m_session->setRegister("psw", (r.psw & 0xE7u) | (*number << 3)); !s)
            return s;
        shown = std::to_string(*number);
        return Status::success();
    }
    if (Status s = m_session->setRegister(name, *number); !s)
        return s;
    shown = hex(*number, name == "dptr" ? 4 : 2);
    return Status::success();
}

json DapServer::setVariable(const json& args)
{
    needTarget();
    const auto id = integerArgument(args, "variablesReference");
    const std::string name = stringArgument(args, "name");
    const std::string text = stringArgument(args, "value");
    if (name.empty())
        refuse("argument \"name\" is empty");
    const Reference reference = referenceOf(id);
    if (reference.kind == Reference::Kind::Registers) {
        std::string shown;
        if (Status s = writeRegister(name, text, shown); !s)
            refuse(s.error);
        forgetFrames();
        return {{"value", shown}};
    }
    needSymbols();
    Evaluator evaluator(*m_symbols, *m_session);
    const std::size_t frameIndex = reference.kind == Reference::Kind::Parts ? 0 : reference.frame;
    const StackFrame frame = frames().at(frameIndex);
    const Frame at = evalFrame(frameIndex);
    EvalResult target;
    if (reference.kind == Reference::Kind::Parts) {
        bool found = false;
        const std::size_t first = name.front() == '[' ? static_cast<std::size_t>(
                                                            std::max(0L, std::strtol(name.c_str() + 1, nullptr, 10)))
                                                      : 0;
        Value current = reference.value;
        if (current.isLvalue()) {
            if (Status s = evaluator.load(current); !s)
                refuse(s.error);
        }
        for (auto& child : evaluator.children(current, first, name.front() == '[' ? 1 : 1000)) {
            if (child.name == name) {
                target = child.value;
                found = true;
                break;
            }
        }
        if (!found)
            refuse("no part \"" + name + "\"");
    } else {
        const CdbSymbol* symbol = nullptr;
        const auto list = reference.kind == Reference::Kind::Locals ? m_symbols->localsAt(frame.pc)
                          : reference.kind == Reference::Kind::Globals ? m_symbols->globals()
                                                                       : m_symbols->sfrs();
        for (const CdbSymbol* s : list)
            if (s->name == name)
                symbol = s;
        if (!symbol)
            refuse("no variable \"" + name + "\" in this scope");
        if (reference.frame > 0 && symbol->storage == Storage::Register)
            refuse(name + " is in a register and known in the innermost frame only");
        target = evaluator.symbolValue(*symbol, at);
    }
    if (!target.ok)
        refuse(target.error);
    const EvalResult value = evaluator.evaluate(text, at);
    if (!value.ok)
        refuse(value.error);
    if (Status s = evaluator.assign(target.value, value.value); !s)
        refuse(s.error);
    Value reread = target.value;
    if (Status s = evaluator.load(reread); !s)
        refuse(s.error);
    forgetFrames();
    json body = {{"value", formatValue(evaluator, reread, formatOf(args))}};
    if (reread.type)
        body["type"] = typeName(*reread.type);
    return body;
}

json DapServer::evaluate(const json& args)
{
    needTarget();
    const std::string expression = stringArgument(args, "expression");
    const std::string context =
        args.contains("context") && !args["context"].is_null() ? stringArgument(args, "context")
                                                               : "repl";
    Frame at;
    if (args.contains("frameId") && !args["frameId"].is_null())
        at = evalFrame(static_cast<std::size_t>(&frameOf(args) - frames().data()));
    else if (!frames().empty())
        at = evalFrame(0);
    needSymbols();
    // Hovers and watches must not change the target: only the console may assign.
    if (context != "repl" && context != "clipboard" &&
        expression.find('=') != std::string::npos) {
        std::string stripped = expression;
        for (const char* op : {"==", "!=", "<=", ">="})
            for (std::size_t p; (p = stripped.find(op)) != std::string::npos;)
                stripped.replace(p, 2, "  ");
        if (stripped.find('=') != std::string::npos)
            refuse("assignments are evaluated only in the debug console");
    }
    Evaluator evaluator(*m_symbols, *m_session);
    const EvalResult result = evaluator.evaluate(expression, at);
    if (!result.ok)
        refuse(result.error);
    json item = variable(evaluator, expression, result, result.value.isLvalue() ? expression : "",
                         formatOf(args));
    // A register by itself is a number, as the registers view shows it (not a character).
    const bool bareRegister = expression.size() > 1 && expression[0] == '$' &&
                              std::all_of(expression.begin() + 1, expression.end(), [](char c) {
                                  return std::isalnum(static_cast<unsigned char>(c)) != 0;
                              });
    if (const auto n = bareRegister ? integerOf(result.value) : std::nullopt)
        item["value"] = formatOf(args) == NumberFormat::Hex
                            ? hex(static_cast<std::uint32_t>(*n), static_cast<int>(result.value.bytes.size() * 2))
                            : std::to_string(*n);
    if (expression.find('=') != std::string::npos)
        forgetFrames();
    json body = {{"result", item["value"]}, {"variablesReference", item["variablesReference"]}};
    if (item.contains("type"))
        body["type"] = item["type"];
    if (item.contains("memoryReference"))
        body["memoryReference"] = item["memoryReference"];
    if (item.contains("indexedVariables"))
        body["indexedVariables"] = item["indexedVariables"];
    return body;
}

// ---- Memory -----------------------------------------------------------------------------------

json DapServer::readMemory(const json& args)
{
    needTarget();
    const std::string text = stringArgument(args, "memoryReference");
    const auto base = parseMemoryReference(text);
    if (!base)
        refuse("\"" + text + "\" is not a memory reference (give X:0x1000, D:0x30, C:0x0100, ...)");
    const std::int64_t start = static_cast<std::int64_t>(base->address) + integerOr(args, "offset", 0);
    const std::int64_t count = integerArgument(args, "count");
    if (count < 0 || count > 0x10000)
        refuse("count must be 0..65536");
    const std::int64_t end = std::min<std::int64_t>(start + count, spaceEnd(base->space));
    const std::int64_t from = std::max<std::int64_t>(start, base->space == Space::Sfr ? 0x80 : 0);
    json body = {{"address", spacePrefix(base->space) + hex(static_cast<std::uint32_t>(std::max<std::int64_t>(start, 0)), 4)}};
    std::vector<std::uint8_t> bytes;
    if (from < end) {
        bytes.resize(static_cast<std::size_t>(end - from));
        if (Status s = m_session->read(base->space, static_cast<std::uint32_t>(from), bytes); !s)
            refuse("cannot read " + text + ": " + s.error);
        body["address"] = spacePrefix(base->space) + hex(static_cast<std::uint32_t>(from), 4);
    }
    const std::int64_t unreadable = count - static_cast<std::int64_t>(bytes.size());
    if (unreadable > 0)
        body["unreadableBytes"] = unreadable;
    body["data"] = dap::base64Encode(bytes);
    return body;
}

json DapServer::writeMemory(const json& args)
{
    needTarget();
    const std::string text = stringArgument(args, "memoryReference");
    const auto base = parseMemoryReference(text);
    if (!base)
        refuse("\"" + text + "\" is not a memory reference (give X:0x1000, D:0x30, C:0x0100, ...)");
    const auto bytes = dap::base64Decode(stringArgument(args, "data"));
    if (!bytes)
        refuse("the data is not base64");
    const std::int64_t start = static_cast<std::int64_t>(base->address) + integerOr(args, "offset", 0);
    if (start < 0 || start + static_cast<std::int64_t>(bytes->size()) > spaceEnd(base->space))
        refuse("the write runs outside the memory space");
    if (Status s = m_session->write(base->space, static_cast<std::uint32_t>(start), *bytes); !s)
        refuse("cannot write " + text + ": " + s.error);
    forgetFrames();
    event("memory", {{"memoryReference", text}, {"offset", integerOr(args, "offset", 0)},
                     {"count", bytes->size()}});
    return {{"bytesWritten", bytes->size()}};
}

json DapServer::disassemble(const json& args)
{
    needTarget();
    const std::string text = stringArgument(args, "memoryReference");
    const auto base = parseMemoryReference(text);
    if (!base || base->space != Space::Code)
        refuse("\"" + text + "\" is not a code address");
    const std::int64_t count = integerArgument(args, "instructionCount");
    if (count < 0 || count > 4096)
        refuse("instructionCount must be 0..4096");
    const std::int64_t offset = integerOr(args, "instructionOffset", 0);
    if (offset < -4096 || offset > 4096)
        refuse("instructionOffset must be -4096..4096");
    const std::int64_t anchor = static_cast<std::int64_t>(base->address) + integerOr(args, "offset", 0);
    if (anchor < 0 || anchor > 0xFFFF)
        refuse("the address is outside program memory");

    // Instructions before the anchor: decoded from the start of its function (or far enough
    // back) so that they line up with it.
    std::int64_t from = anchor;
    if (offset < 0) {
        std::int64_t start = std::max<std::int64_t>(anchor + offset * 3, 0);
        if (m_symbols) {
            if (const auto f = m_symbols->functionAt(static_cast<std::uint32_t>(anchor)))
                start = std::min<std::int64_t>(start, f->start);
        }
        from = start;
    }
    const std::int64_t readEnd = std::min<std::int64_t>(0x10000, anchor + (std::max<std::int64_t>(offset, 0) + count + 1) * 3);
    std::vector<debugcore::Instruction> decoded;
    if (Status s = decodeInstructions(*m_session, static_cast<std::uint32_t>(from),
                                      static_cast<std::uint32_t>(readEnd), SIZE_MAX,
                                      static_cast<std::uint32_t>(anchor), decoded);
        !s)
        refuse("cannot read program memory: " + s.error);
    std::size_t anchorIndex = 0;
    while (anchorIndex < decoded.size() && decoded[anchorIndex].address < anchor)
        ++anchorIndex;
    json result = json::array();
    std::optional<SourceLine> lastLine;
    for (std::int64_t i = offset; i < offset + count; ++i) {
        const std::int64_t index = static_cast<std::int64_t>(anchorIndex) + i;
        if (index < 0 || index >= static_cast<std::int64_t>(decoded.size())) {
            const std::int64_t address = index < 0 ? from + index : readEnd + (index - static_cast<std::int64_t>(decoded.size()));
            result.push_back({{"address", hex(static_cast<std::uint32_t>(std::clamp<std::int64_t>(address, 0, 0xFFFF)), 4)},
                              {"instruction", "??"},
                              {"presentationHint", "invalid"}});
            continue;
        }
        const auto& ins = decoded[static_cast<std::size_t>(index)];
        std::string bytes;
        for (int b = 0; b < ins.length; ++b) {
            char part[4];
            std::snprintf(part, sizeof part, "%02X", ins.bytes[b]);
            bytes += (b ? " " : "") + std::string(part);
        }
        json item = {{"address", hex(ins.address, 4)}, {"instructionBytes", bytes}, {"instruction", ins.text}};
        if (m_symbols) {
            if (const auto f = m_symbols->functionAt(ins.address); f && f->start == ins.address)
                item["symbol"] = f->name;
            if (const auto line = m_symbols->lineAt(ins.address); line && line != lastLine) {
                item["location"] = sourceOf(line->file);
                item["line"] = line->line;
                lastLine = line;
            }
        }
        result.push_back(item);
    }
    return {{"instructions", result}};
}

// ---- Ending -----------------------------------------------------------------------------------

void DapServer::recordMarkers()
{
    if (!m_session || m_programPath.empty())
        return;
    const auto records = m_session->markerRecords();
    const std::string path = markerRecordPath(m_programPath);
    if (records.empty()) {
        std::error_code ec;
        if (fs::exists(path, ec))
            (void)writeMarkerRecord(path, records);
        return;
    }
    std::string list;
    for (const MarkerRecord& r : records)
        list += " " + hex(r.address, 4);
    if (Status s = writeMarkerRecord(path, records); !s) {
        output("kfp-debug: breakpoint markers (0xA5) may remain in the flash at" + list +
                   " and could not be recorded (" + s.error +
                   "); write the program again to remove them\n",
               "stderr");
        return;
    }
    output("kfp-debug: breakpoint markers (0xA5) may remain in the flash at" + list +
               ": the programmer went away before they could be taken out. They are recorded in " +
               path + "; the next debugging run of this program takes them out\n",
           "stderr");
}

void DapServer::keepMarkerRecord()
{
    if (!m_session || m_programPath.empty())
        return;
    const auto records = m_session->markerRecords();
    const std::string path = markerRecordPath(m_programPath);
    std::error_code ec;
    if (records.empty() && !fs::exists(path, ec))
        return;
    if (Status s = writeMarkerRecord(path, records); !s)
        output("kfp-debug: " + s.error + "\n", "stderr");
}

json DapServer::terminate(const json&)
{
    if (m_session) {
        m_session->removeAllBreakpoints();
        m_session->close();
        recordMarkers();
    }
    m_after = [this] { event("terminated"); };
    return nullptr;
}

json DapServer::disconnect(const json&)
{
    m_done = true;
    m_cleanExit = true;
    return nullptr;
}

} // namespace

int runDapServer(const DapOptions& options)
{
    std::istream& in = options.in ? *options.in : std::cin;
    std::ostream& out = options.out ? *options.out : std::cout;
    // Nothing but protocol messages may reach the output: the session's own texts go into
    // output events.
    std::ios::sync_with_stdio(false);
    // The input is read on its own thread: it must not flush the output (std::cin is tied to
    // std::cout) while the main thread writes a message.
    in.tie(nullptr);
    // KFP_DAP_TRACE=FILE appends every message in both directions to FILE (for bug reports).
    DapOptions effective = options;
    std::ofstream traceFile;
    if (!effective.trace) {
        if (const char* path = std::getenv("KFP_DAP_TRACE"); path && *path) {
            traceFile.open(path, std::ios::app);
            if (traceFile)
                effective.trace = &traceFile;
        }
    }
    DapServer server(effective, in, out);
    return server.run();
}

} // namespace kfp::debug
