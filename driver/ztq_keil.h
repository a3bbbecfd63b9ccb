/*
 * ZTQ_Keil: the IDE's target debug driver for KR80 chips. This header declares the entry points
 * the IDE calls (C linkage, undecorated names) and the records it passes, with exactly the fields
 * the driver uses. The IDE owns every record; the driver keeps pointers handed over by AG_Init
 * for the length of a debug connection.
 *
 * Besides the IDE's entry points the driver exports a small dialog interface (ZTQ_*): a host
 * registers how dialogs and message boxes are shown and can read and drive the driver's dialogs.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZTQ_API __attribute__((visibility("default")))

/* An IDE address: area byte in bits 24-31, program-memory bank byte in bits 16-23, offset in the
 * low 16 bits. Areas: 0xF0 internal data (RAM below 0x80, SFRs from 0x80), 0xF3 indirect RAM,
 * 0x01 external data, 0xFE paged external data, everything else program memory. */
typedef struct AgAddress {
    uint32_t value;
    /* AG_MemAtt operation 2 puts the location of the address's attribute word here (or NULL). */
    uint16_t* attribute;
} AgAddress;

#define AG_AREA(v) ((uint8_t)((v) >> 24))
#define AG_BANK(v) ((uint8_t)((v) >> 16))
#define AG_OFFSET(v) ((uint16_t)(v))
#define AG_MAKE_ADDRESS(area, bank, offset)                                                        \
    (((uint32_t)(area) << 24) | ((uint32_t)(bank) << 16) | (uint32_t)(uint16_t)(offset))

enum AgArea {
    AG_AREA_XDATA = 0x01,
    AG_AREA_DATA = 0xF0,
    AG_AREA_IDATA = 0xF3,
    AG_AREA_PDATA = 0xFE,
    AG_AREA_CODE = 0xFF
};

/* Attribute-word bits. */
enum AgAttribute {
    AG_ATTR_EXEC_BREAK = 0x08,
    AG_ATTR_REPORTED = 0x10,
    AG_ATTR_DISABLED_BREAK = 0x40,
    AG_ATTR_VALID = 0x8000
};

enum AgBreakType { AG_BREAK_EXEC = 0, AG_BREAK_COND = 1, AG_BREAK_ACCESS = 2 };

/* One entry of the IDE's breakpoint list. */
typedef struct AgBreakpoint {
    struct AgBreakpoint* next;
    uint32_t address;       /* an IDE address */
    uint32_t type;          /* AgBreakType */
    uint32_t enabled;       /* non-zero when enabled */
    uint32_t count;         /* access breakpoints: number of items ... */
    uint32_t size;          /* ... of this many bytes; the range is count * size bytes */
    uint32_t accessKind;    /* 1 read, 2 write, 3 both */
    uint32_t passCount;     /* stops when it reaches 1; decreased on each earlier pass */
    const char* command;    /* executed by the IDE when the breakpoint is reached, or NULL */
    const char* expression; /* e.g. "X:0x0010 == 0x5A & 0x0F" */
} AgBreakpoint;

/* One item of the register view. */
typedef struct AgRegItem {
    const char* name;
    const char* group; /* "Regs" or "Sys" */
    uint16_t id;
    char text[24];   /* the value as shown */
    uint8_t changed; /* set when the value differs from the one shown last */
} AgRegItem;

/* The register view the driver registers with the IDE (callback 3). */
typedef struct AgRegView {
    uint32_t itemCount;
    AgRegItem* items;
    /* The IDE asks the view to refresh: texts, "changed" marks and the current PC are updated. */
    void (*refresh)(void);
    /* The IDE edits an item; returns 1 when the value was written to the chip. */
    uint32_t (*edit)(uint16_t id, uint32_t value);
} AgRegView;

/* Callback codes and their arguments. */
enum AgCallbackCode {
    AG_CB_PROGRESS = 2,      /* AgProgress* */
    AG_CB_REGISTER_VIEW = 3, /* AgRegView* */
    AG_CB_EXECUTE = 4,       /* const char* command line */
    AG_CB_REFRESH = 5,       /* NULL */
    AG_CB_NEXT_BLOCK = 15    /* AgDownloadBlock* to fill; length 0 ends the list */
};

enum AgProgressJob { AG_PROGRESS_START = 1, AG_PROGRESS_CLOSE = 2, AG_PROGRESS_SET = 3 };

typedef struct AgProgress {
    uint32_t job;
    const char* label; /* job 1 */
    uint32_t value;    /* job 1: the maximum (100); job 3: the percentage */
} AgProgress;

typedef struct AgDownloadBlock {
    uint32_t start;
    uint32_t length;
    const uint8_t* data;
    uint32_t total; /* size of the whole program */
} AgDownloadBlock;

typedef uint32_t (*AgCallback)(uint32_t code, void* argument);

/* The IDE's main window: the driver sends (and for code 5 posts) the IDE's user message. */
typedef struct AgHostWindow {
    void* context;
    intptr_t (*send)(void* context, uint32_t message, uintptr_t code, intptr_t parameter);
    void (*post)(void* context, uint32_t message, uintptr_t code, intptr_t parameter);
} AgHostWindow;

enum AgMessageCode {
    AG_MSG_OUTPUT = 6,   /* text for the build output window (during flash download) */
    AG_MSG_COMMAND = 12, /* text for the command window */
    AG_MSG_SERIAL = 3,   /* AgSerialData* */
    AG_MSG_ENDED = 5     /* the driver ended the debug connection (posted) */
};

typedef struct AgSerialData {
    uint32_t values[3];
} AgSerialData;

/* The IDE's settings record for this driver. */
#define AG_OPTION_TEXT_SIZE 256
typedef struct AgSettings {
    char options[AG_OPTION_TEXT_SIZE];
} AgSettings;

/* AG_Init codes. Items: 0x0309 void** (active dialog), 0x030A AgHostWindow*, 0x030B instance
 * handle, 0x030E AgBreakpoint** (list head), 0x030F uint32_t* (current PC), 0x0311 message
 * number (as a pointer-sized value), 0x0312 AgCallback, 0x040E void** to clear. */
enum AgInitCode {
    AG_INIT_START = 0x0100,
    AG_INIT_FEATURE_FIRST = 0x0201,
    AG_INIT_FEATURE_LAST = 0x0207,
    AG_INIT_ACTIVE_DIALOG = 0x0309,
    AG_INIT_MAIN_WINDOW = 0x030A,
    AG_INIT_INSTANCE = 0x030B,
    AG_INIT_BREAK_LIST = 0x030E,
    AG_INIT_CURRENT_PC = 0x030F,
    AG_INIT_MESSAGE = 0x0311,
    AG_INIT_CALLBACK = 0x0312,
    AG_INIT_ERASE = 0x0313,
    AG_INIT_PROGRAM = 0x0314,
    AG_INIT_END = 0x040C,
    AG_INIT_RESET = 0x040D,
    AG_INIT_CLEAR_POINTER = 0x040E
};

ZTQ_API uint32_t AG_Init(uint16_t code, void* item);
/* op 1 read, 2 write, 3 write as program memory, 4 read as program memory. 0, 2 or 5; 1 busy. */
ZTQ_API uint32_t AG_MemAcc(uint16_t op, uint8_t* buffer, AgAddress* address, uint32_t count);
/* op 1 read one register, 2 write it; kinds 0-7 R0-R7, 20 ACC, 21, 22, 23 DPTR, 0x500 PC. */
ZTQ_API uint32_t AG_RegAcc(uint16_t op, uint32_t kind, uint32_t* value);
/* op 1 refresh the register image, 2 write it to the chip. */
ZTQ_API uint32_t AG_AllReg(uint16_t op, void* unused);
/* op 1 set the attribute value of count addresses, 2 hand out the attribute word's location. */
ZTQ_API uint32_t AG_MemAtt(uint16_t op, uint32_t value, uint32_t count, AgAddress* address);
ZTQ_API uint32_t AG_BpInfo(uint16_t op, AgAddress* address);
ZTQ_API AgBreakpoint* AG_BreakFunc(uint16_t op, AgBreakpoint* breakpoint);
/* op 1 stop, 2 step count instructions, 3 go until address, 4 go. */
ZTQ_API uint32_t AG_GoStep(uint16_t op, uint32_t count, AgAddress* address);
ZTQ_API uint32_t AG_Serial(uint16_t op, uint32_t value1, uint32_t value2, uint32_t value3);
/* op 0 move the index (direction > 0 forward, < 0 back), 1 entry n, 3 fill the history. */
ZTQ_API uint32_t AG_HistFunc(uint32_t op, int32_t direction, uint32_t n);
ZTQ_API uint32_t DllUv3Cap(uint32_t code, AgSettings* settings);
ZTQ_API uint32_t EnumUv351(AgSettings* settings, uint32_t code);

/* ---- Dialogs ---- */

enum ZtqControlKind {
    ZTQ_CONTROL_TEXT = 0,
    ZTQ_CONTROL_GROUP = 1,
    ZTQ_CONTROL_CHECKBOX = 2,
    ZTQ_CONTROL_EDIT = 3,
    ZTQ_CONTROL_BUTTON = 4
};

enum ZtqDialogId {
    ZTQ_DIALOG_DEBUG_SET = 3000,
    ZTQ_DIALOG_OPTION = 3001,
    ZTQ_DIALOG_VERSION = 3002
};

enum ZtqButton { ZTQ_ID_OK = 1, ZTQ_ID_CANCEL = 2, ZTQ_ID_ABOUT = 3006 };

typedef struct ZtqControl {
    int32_t id; /* -1 for static texts */
    uint32_t kind;
    const char* text;
    int32_t checked; /* check boxes */
} ZtqControl;

typedef struct ZtqDialog {
    int32_t id;
    const char* title;
    const char* className;
    uint32_t controlCount;
    const ZtqControl* controls;
    int32_t x, y; /* last screen position (the modeless dialog keeps it between openings) */
} ZtqDialog;

enum ZtqMessageKind { ZTQ_BOX_INFO = 0, ZTQ_BOX_WARNING = 1, ZTQ_BOX_OK_CANCEL = 2 };

typedef struct ZtqDialogHost {
    void* context;
    /* Shows a modal dialog until it is closed; the host may drive it meanwhile with
     * ZTQ_DialogClick. Returns ZTQ_ID_OK or ZTQ_ID_CANCEL. */
    int32_t (*runModal)(void* context, int32_t dialogId);
    /* Shows a message box; returns ZTQ_ID_OK or ZTQ_ID_CANCEL. */
    int32_t (*messageBox)(void* context, const char* text, const char* caption, uint32_t kind);
    /* Opens (open = 1) or closes the modeless dialog. */
    void (*modeless)(void* context, int32_t dialogId, int32_t open);
} ZtqDialogHost;

/* Without a host, modal dialogs close with Cancel and message boxes are not shown. */
ZTQ_API void ZTQ_SetDialogHost(const ZtqDialogHost* host);
/* The dialog as it stands now (check boxes filled in); NULL for an unknown id. */
ZTQ_API const ZtqDialog* ZTQ_Dialog(int32_t dialogId);
/* Clicks a check box or button of an open dialog; returns 1 when the control acted. */
ZTQ_API int32_t ZTQ_DialogClick(int32_t dialogId, int32_t controlId);
ZTQ_API void ZTQ_DialogMoved(int32_t dialogId, int32_t x, int32_t y);
/* The driver's own menu items ("Target Settings", "Modeless Dialog"). */
ZTQ_API uint32_t ZTQ_MenuCount(void);
ZTQ_API const char* ZTQ_MenuText(uint32_t index);
ZTQ_API int32_t ZTQ_MenuSelect(uint32_t index);

#ifdef __cplusplus
}
#endif
