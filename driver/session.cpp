/*
 * Keeps the one Session per process as a function-local static and routes text, callbacks and the
 * end notice to the IDE through the hooks stored in it. Each helper does nothing, or returns 0 or
 * null, when the hook it needs was never handed over.
 */
#include "driver/session.h"

#include <cstdarg>
#include <cstdio>

namespace ztq {

Session& session()
{
    static Session state;
    return state;
}

void say(const char* format, ...)
{
    // Texts are formatted into an area of 2048 bytes before they are sent.
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts a longer text to 2047 characters plus the closing NUL, so the text sent is
    // always terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Session& s = session();
    if (!s.mainWindow || !s.mainWindow->send)
        return;
    const std::uintptr_t code = s.downloadOutput ? AG_MSG_OUTPUT : AG_MSG_COMMAND;
    s.mainWindow->send(s.mainWindow->context, s.message, code,
                       reinterpret_cast<std::intptr_t>(text));
}

std::uint32_t callIde(std::uint32_t code, void* argument)
{
    const AgCallback callback = session().callback;
    return callback ? callback(code, argument) : 0;
}

void postEnded()
{
    Session& s = session();
    if (s.mainWindow && s.mainWindow->post)
        s.mainWindow->post(s.mainWindow->context, s.message, AG_MSG_ENDED, 0);
}

AgBreakpoint* breakpointList()
{
    AgBreakpoint** head = session().breakList;
    return head ? *head : nullptr;
}

} // namespace ztq
