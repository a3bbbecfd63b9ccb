// SDCC's debug file (.cdb, written by `sdcc --debug`) read into plain records: modules, functions,
// symbols with their types and storage, structure layouts, and the linker's address records for
// symbols, function ranges and C lines. Records of kinds this reader does not know are skipped;
// a malformed record of a known kind makes the whole read fail with a text naming its line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfp::debug {

// ---- Types ----

// Which memory a typed pointer points into; Generic carries its space in a third byte.
enum class PointerKind { Generic, Code, Xdata, Data, Idata, Pdata };

struct CType;
using CTypePtr = std::shared_ptr<const CType>;

struct CType {
    enum class Kind {
        Void,
        Bool,     // C99 bool: one byte 0/1
        Integer,  // char, short, int, long, long long by `size`
        Float,    // 4-byte IEEE single
        Bit,      // __bit variable or bit field: `bitOffset`, `bitWidth` inside `size` bytes
        Sbit,     // SFR bit (__sbit)
        Struct,   // struct or union, laid out by the module's type records
        Pointer,  // `pointer` kind, to `target`
        Array,    // `count` elements of `target`
        Function, // returning `target`
    };
    Kind kind = Kind::Void;
    std::size_t size = 0; // bytes the object takes
    bool isSigned = false;
    std::string structName;         // Struct
    PointerKind pointer = PointerKind::Generic;
    CTypePtr target;                // Pointer, Array, Function
    std::size_t count = 0;          // Array
    unsigned bitOffset = 0;         // Bit
    unsigned bitWidth = 1;          // Bit
};

// One member of a structure: its byte offset and type.
struct CMember {
    std::string name;
    std::size_t offset = 0;
    CTypePtr type;
};

struct CStruct {
    std::string name;
    std::string module;
    std::vector<CMember> members;
    std::size_t size = 0; // the extent of the members (unions overlap)
};

// ---- Symbols ----

// Where a symbol lives, by SDCC's address-space letter.
enum class Storage {
    ExternalStack, // A
    InternalStack, // B: reentrant locals, at the frame base + stackOffset
    Code,          // C, D
    Data,          // E: directly addressed internal RAM
    Xdata,         // F
    Idata,         // G
    Bit,           // H
    Sfr,           // I
    Sbit,          // J
    Pdata,         // P
    Register,      // R: the registers listed in `registers`
    None,          // Z or anything else
};

struct CdbSymbol {
    enum class Scope { Global, File, Local };
    std::string name;
    Scope scope = Scope::Global;
    std::string module;   // the file's module (File, Local)
    std::string function; // Local: the function it belongs to
    int level = 0;
    int block = 0;
    CTypePtr type;
    Storage storage = Storage::None;
    bool onStack = false;
    int stackOffset = 0;
    std::vector<std::string> registers; // Register storage, least significant byte first
    std::optional<std::uint32_t> address; // from the linker's records
    std::string key; // scope$name$level$block as the linker records name it
};

struct CdbFunction {
    std::string name;
    std::string module; // where it is defined (from its F record)
    bool isStatic = false;
    CTypePtr type;
    bool isInterrupt = false;
    int interruptNumber = 0;
    int registerBank = 0;
    std::optional<std::uint32_t> start;
    std::optional<std::uint32_t> end; // address of its last instruction
};

struct CdbLine {
    std::string file; // the C file as the compiler named it
    int line = 0;
    int level = 0;
    int block = 0;
    std::uint32_t address = 0;
};

struct CdbFile {
    std::vector<std::string> modules;
    std::vector<CdbFunction> functions;
    std::vector<CdbSymbol> symbols;
    std::map<std::string, CStruct> structs; // keyed "module$name"
    std::vector<CdbLine> lines;             // in file order
    // Where SDCC's frame pointer _bp lives (data memory), when the linker recorded it here.
    std::optional<std::uint32_t> framePointer;
    std::size_t skippedRecords = 0;         // records of kinds not read
};

struct CdbReadResult {
    bool ok = false;
    std::string error; // names the line when a record is malformed
    CdbFile file;
};

// Reads the text of a .cdb file. Never throws; malformed input gives ok == false.
CdbReadResult readCdb(std::string_view text);

// Reads a .cdb file from disk.
CdbReadResult readCdbFile(const std::string& path);

// The C spelling of a type ("unsigned char", "struct sample *", "int [4]").
std::string typeName(const CType& type);

} // namespace kfp::debug
