/*
 * Turns the text of an SDCC `.cdb` debug file into a `CdbFile` holding modules, symbols,
 * functions, structure layouts and source-line addresses, and renders parsed types back as C text.
 * `readCdb` splits the text into lines and passes each one to `Builder::record`, which dispatches
 * on the record letter. S, F and T records go through `parseSymbolBody`, `parseScopedName` and
 * `parseType`, while L records fill the line list and two address maps keyed by the scoped name.
 * Once every line is read, `Builder::finish` joins those addresses and function ends onto the
 * symbols and functions by exact key text. Any `ParseError` thrown along the way stops the read at
 * that line.
 */
#include "app/debug/cdb_file.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace kfp::debug {

namespace {

// A failed parse of one record: the text says what was expected.
struct ParseError {
    std::string text;
};

// Reads a record from left to right; every step either succeeds or records what it expected.
class Cursor {
public:
    // The cursor keeps only a view, so the text it reads must outlive it.
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Returning '\0' at the end makes `take` and `expect` of any real character fail there instead
    // of reading past the text.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    // The `min` clamps the position because `skip` can move it beyond the end, in which case the
    // rest is empty.
    std::string_view rest() const { return m_text.substr(std::min(m_pos, m_text.size())); }

    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    void expect(char c)
    {
        if (!take(c))
            throw ParseError{std::string("expected '") + c + "'"};
    }
    // Text up to (not including) the first of `stops`; the stop is not consumed.
    std::string_view until(std::string_view stops)
    {
        const std::size_t from = m_pos;
        // If no stop character occurs, the cursor runs to the end and returns everything left; for
        // example, `until("$")` on "abc" gives "abc" and `atEnd()` becomes true.
        while (!atEnd() && stops.find(m_text[m_pos]) == std::string_view::npos)
            ++m_pos;
        return m_text.substr(from, m_pos - from);
    }
    // Text up to the ')' that closes an already opened '('; the ')' is consumed.
    std::string_view balanced()
    {
        const std::size_t from = m_pos;
        // Depth starts at 1 because the caller has already consumed the opening '('. On "a(b)c)x"
        // this returns "a(b)c" and leaves the cursor at 'x'.
        int depth = 1;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return m_text.substr(from, m_pos - 1 - from);
        }
        throw ParseError{"unbalanced parentheses"};
    }
    void skip(std::size_t n) { m_pos += n; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// A minus sign is parsed as signed only in base 10. Every other text is parsed as an unsigned
// magnitude and refused above `high` before the cast, so a huge value cannot wrap into range. A
// bad syntax gives "bad <what>", while a value outside `low`..`high` gives "<what> out of range".
long long parseNumber(std::string_view text, int base, const char* what, long long low,
                      long long high)
{
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!text.empty() && text.front() == '-' && base == 10) {
        auto [ptr, ec] = std::from_chars(first, last, value, base);
        if (ec != std::errc() || ptr != last)
            throw ParseError{std::string("bad ") + what};
    } else {
        unsigned long long magnitude = 0;
        auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
        if (text.empty() || ec != std::errc() || ptr != last ||
            magnitude > static_cast<unsigned long long>(high))
            throw ParseError{std::string("bad ") + what};
        value = static_cast<long long>(magnitude);
    }
    // This check is the one that catches negatives below `low`; for example, "-1" as a block with
    // low 0 gives "block out of range".
    if (value < low || value > high)
        throw ParseError{std::string(what) + " out of range"};
    return value;
}

// The default range of 0 to 0x7FFFFFFF fits an int, so the narrowing cast loses nothing for any
// range the callers pass.
int parseInt(std::string_view text, const char* what, long long low = 0,
             long long high = 0x7FFFFFFF)
{
    return static_cast<int>(parseNumber(text, 10, what, low, high));
}

// "1_0" -> 1 (SDCC writes level_sublevel).
int parseLevel(std::string_view text)
{
    // Without a '_', `find` returns npos and the whole text is parsed, so both "1_0" and "1" give
    // 1.
    return parseInt(text.substr(0, text.find('_')), "level");
}

// Generic pointers take 3 bytes, code and xdata pointers 2, and every other kind 1.
std::size_t pointerSize(PointerKind kind)
{
    switch (kind) {
    case PointerKind::Generic:
        return 3;
    case PointerKind::Code:
    case PointerKind::Xdata:
        return 2;
    default:
        return 1;
    }
}

// The type chain "{size}DA4d,SI:S" from outermost declarator to the base specifier.
CTypePtr parseType(std::string_view text)
{
    // Example: "{4}DA2d,SC:U" has total 4, chain "DA2d,SC" and sign "U", which gives an array of 2
    // unsigned chars.
    Cursor cursor(text);
    cursor.expect('{');
    const std::size_t total =
        static_cast<std::size_t>(parseInt(cursor.until("}"), "type size", 0, 0x1000000));
    cursor.expect('}');
    const std::string_view chain = cursor.until(":");
    cursor.expect(':');
    const std::string_view sign = cursor.rest();
    if (sign != "S" && sign != "U")
        throw ParseError{"bad sign in type"};
    const bool isSigned = sign == "S";

    std::vector<std::string_view> items;
    // An empty chain yields no items, and an empty item, such as one from a leading comma, is
    // refused below as "bad type item".
    for (std::size_t from = 0; from < chain.size();) {
        std::size_t comma = chain.find(',', from);
        if (comma == std::string_view::npos)
            comma = chain.size();
        items.push_back(chain.substr(from, comma - from));
        from = comma + 1;
    }
    // Capping the chain at 64 items bounds the number of linked `CType` nodes that one record can
    // produce.
    if (items.size() > 64)
        throw ParseError{"type chain too deep"};

    // Arrays directly over the base scale the base's size from the total (SDCC writes short,
    // int and long long all as "SI" and tells them apart only by the size).
    std::size_t elements = 1;
    // Counts the arrays at the front of the chain. A zero length counts as 1, so that `total /
    // elements` below never divides by zero.
    std::size_t leadingArrays = 0;
    for (const auto item : items) {
        if (item.size() >= 3 && item.substr(0, 2) == "DA") {
            const auto count = parseNumber(item.substr(2, item.size() - 3), 10, "array length", 0,
                                           0x1000000);
            if (item.back() != 'd')
                throw ParseError{"bad array declarator"};
            elements *= static_cast<std::size_t>(std::max<long long>(count, 1));
            if (elements > 0x1000000)
                throw ParseError{"array too large"};
            ++leadingArrays;
        } else {
            break;
        }
    }

    CTypePtr inner;
    // Builds the chain from the base specifier at the end outward, so that each declarator finds
    // its target already made in `inner`.
    for (std::size_t i = items.size(); i-- > 0;) {
        const std::string_view item = items[i];
        auto type = std::make_shared<CType>();
        if (item.size() < 2)
            throw ParseError{"bad type item"};
        if (item[0] == 'D') {
            if (!inner)
                throw ParseError{"declarator without a base type"};
            type->target = inner;
            switch (item[1]) {
            case 'A':
                if (item.size() < 4 || item.back() != 'd')
                    throw ParseError{"bad array declarator"};
                type->kind = CType::Kind::Array;
                type->count = static_cast<std::size_t>(parseNumber(
                    item.substr(2, item.size() - 3), 10, "array length", 0, 0x1000000));
                // An array's size is its count times the element's size, and a zero count gives
                // size 0.
                type->size = type->count * inner->size;
                break;
            case 'F':
                type->kind = CType::Kind::Function;
                break;
            case 'G':
            case 'C':
            case 'X':
            case 'D':
            case 'I':
            case 'P':
                type->kind = CType::Kind::Pointer;
                type->pointer = item[1] == 'G'   ? PointerKind::Generic
                                : item[1] == 'C' ? PointerKind::Code
                                : item[1] == 'X' ? PointerKind::Xdata
                                : item[1] == 'D' ? PointerKind::Data
                                : item[1] == 'I' ? PointerKind::Idata
                                                 : PointerKind::Pdata;
                type->size = pointerSize(type->pointer);
                break;
            default:
                throw ParseError{"unknown declarator"};
            }
        } else if (item[0] == 'S') {
            // A specifier must be the last item; one found after a declarator has been built means
            // the chain continues past the base.
            if (inner)
                throw ParseError{"specifier inside a declarator chain"};
            type->isSigned = isSigned;
            // Only when every item above the base is an array does `total` describe the base's
            // size. For "{8}DA2d,SI:S", `given` is 8/2 = 4, so the int becomes 4 bytes. For
            // "{2}DX,SI:S", the total is the pointer's size, so `given` is 0 and the int stays 2
            // bytes.
            const bool sized = i == leadingArrays; // only arrays above it
            const std::size_t given = sized ? total / elements : 0;
            switch (item[1]) {
            case 'C':
                type->kind = CType::Kind::Integer;
                type->size = 1;
                break;
            case 'S':
                type->kind = CType::Kind::Integer;
                type->size = 2;
                break;
            case 'I':
                type->kind = CType::Kind::Integer;
                // An "SI" takes its size from `given` only when that size is 1, 2, 4 or 8 and
                // falls back to 2 otherwise; an "SL" is 8 bytes only when given 8 and is otherwise
                // 4.
                type->size = given == 1 || given == 2 || given == 4 || given == 8 ? given : 2;
                break;
            case 'L':
                type->kind = CType::Kind::Integer;
                type->size = given == 8 ? 8 : 4;
                break;
            case 'F':
                type->kind = CType::Kind::Float;
                type->size = 4;
                break;
            case 'V':
                type->kind = CType::Kind::Void;
                break;
            case 'X':
                type->kind = CType::Kind::Sbit;
                type->size = 1;
                break;
            case 'T':
                type->kind = CType::Kind::Struct;
                type->structName = std::string(item.substr(2));
                if (type->structName.empty())
                    throw ParseError{"struct without a name"};
                type->size = given; // 0 when only the layout knows it
                break;
            case 'B': {
                const std::string_view spec = item.substr(2);
                const std::size_t dollar = spec.find('$');
                if (dollar == std::string_view::npos)
                    throw ParseError{"bad bit field"};
                type->kind = CType::Kind::Bit;
                type->bitOffset =
                    static_cast<unsigned>(parseInt(spec.substr(0, dollar), "bit offset", 0, 63));
                type->bitWidth =
                    static_cast<unsigned>(parseInt(spec.substr(dollar + 1), "bit width", 1, 64));
                // The size covers at least the bytes the field touches; for offset 3 and width 4,
                // that is (3+4+7)/8 = 1 byte.
                type->size = std::max<std::size_t>(given, (type->bitOffset + type->bitWidth + 7) / 8);
                break;
            }
            default:
                // A base type this reader does not know: shown as raw bytes.
                type->kind = CType::Kind::Void;
                type->size = given;
                break;
            }
        } else {
            throw ParseError{"bad type item"};
        }
        inner = type;
    }
    if (!inner) {
        // SDCC writes C99 bool with an empty chain.
        auto type = std::make_shared<CType>();
        // Only a total of 1 makes an empty chain a bool; any other size is kept as a sized void.
        type->kind = total == 1 ? CType::Kind::Bool : CType::Kind::Void;
        type->size = total;
        inner = type;
    }
    return inner;
}

// "G$name$1_0$4", "Ffile$name$0_0$0", "Lmodule.function$name$1_0$6" (or "Lfunction$...").
void parseScopedName(std::string_view text, CdbSymbol& symbol)
{
    // Example: in "Lmain.f$x$1_0$2", 'L' is the scope, "main.f" the scope name, "x" the name,
    // "1_0" the level (read as 1) and "2" the block.
    if (text.empty())
        throw ParseError{"missing scope"};
    Cursor cursor(text);
    const char scope = cursor.peek();
    cursor.skip(1);
    const std::string_view scopeName = cursor.until("$");
    cursor.expect('$');
    const std::string_view name = cursor.until("$");
    cursor.expect('$');
    const std::string_view level = cursor.until("$");
    cursor.expect('$');
    const std::string_view block = cursor.rest();
    if (name.empty())
        throw ParseError{"missing name"};
    symbol.name = std::string(name);
    symbol.level = parseLevel(level);
    symbol.block = parseInt(block, "block");
    switch (scope) {
    case 'S': // a structure member
    case 'G':
        // Global and structure-member names must have nothing between the scope letter and the
        // first '$'.
        if (!scopeName.empty())
            throw ParseError{"bad global scope"};
        symbol.scope = CdbSymbol::Scope::Global;
        break;
    case 'F':
        symbol.scope = CdbSymbol::Scope::File;
        symbol.module = std::string(scopeName);
        break;
    case 'L': {
        symbol.scope = CdbSymbol::Scope::Local;
        const std::size_t dot = scopeName.find('.');
        // A local written as "Lfunction$..." leaves the module empty here; `record` then fills it
        // in from the current M record.
        if (dot == std::string_view::npos) {
            symbol.function = std::string(scopeName);
        } else {
            symbol.module = std::string(scopeName.substr(0, dot));
            symbol.function = std::string(scopeName.substr(dot + 1));
        }
        if (symbol.function.empty())
            throw ParseError{"local without a function"};
        break;
    }
    default:
        throw ParseError{"unknown scope"};
    }
    // The whole scoped name is kept as the key, and `finish` matches linker records against it by
    // exact text.
    symbol.key = std::string(text);
}

// Letters this reader does not know map to `Storage::None` rather than failing; both 'C' and 'D'
// map to code.
Storage storageOf(std::string_view letter)
{
    if (letter.size() != 1)
        throw ParseError{"bad address space"};
    switch (letter[0]) {
    case 'A':
        return Storage::ExternalStack;
    case 'B':
        return Storage::InternalStack;
    case 'C':
    case 'D':
        return Storage::Code;
    case 'E':
        return Storage::Data;
    case 'F':
        return Storage::Xdata;
    case 'G':
        return Storage::Idata;
    case 'H':
        return Storage::Bit;
    case 'I':
        return Storage::Sfr;
    case 'J':
        return Storage::Sbit;
    case 'P':
        return Storage::Pdata;
    case 'R':
        return Storage::Register;
    default:
        return Storage::None;
    }
}

// The body of an S, F or member record: name(type),space,onstack,stack[,[regs] | ,more...].
// Returns the fields after the stack offset.
std::vector<std::string_view> parseSymbolBody(std::string_view text, CdbSymbol& symbol)
{
    // Example: "G$x$0_0$0({2}SI:S),E,0,0" gives fields "E", "0" and "0", which means storage Data,
    // not on stack and stack offset 0, and returns nothing more.
    Cursor cursor(text);
    parseScopedName(cursor.until("("), symbol);
    cursor.expect('(');
    symbol.type = parseType(cursor.balanced());
    std::vector<std::string_view> fields;
    while (cursor.take(',')) {
        // A bracketed list fills `registers` and does not count as a field, so the stack-offset
        // index stays 2.
        if (cursor.take('[')) {
            const std::string_view regs = cursor.until("]");
            cursor.expect(']');
            for (std::size_t from = 0; from < regs.size();) {
                std::size_t comma = regs.find(',', from);
                if (comma == std::string_view::npos)
                    comma = regs.size();
                const auto reg = regs.substr(from, comma - from);
                // Each register name must be 1 to 4 characters; an empty entry such as the one in
                // "[r2,,r3]" is refused.
                if (reg.empty() || reg.size() > 4)
                    throw ParseError{"bad register name"};
                symbol.registers.emplace_back(reg);
                from = comma + 1;
            }
        } else {
            fields.push_back(cursor.until(","));
        }
    }
    // The loop stops at the first character that is not a ',', so any text left over at that point
    // means the record had extra text after a field.
    if (!cursor.atEnd())
        throw ParseError{"unexpected text after the symbol"};
    if (fields.size() < 3)
        throw ParseError{"missing fields"};
    symbol.storage = storageOf(fields[0]);
    symbol.onStack = parseInt(fields[1], "on-stack flag", 0, 1) != 0;
    symbol.stackOffset = parseInt(fields[2], "stack offset", -0x10000, 0x10000);
    // F records read the interrupt flag, interrupt number and register bank from these remaining
    // fields.
    return {fields.begin() + 3, fields.end()};
}

// T:Fmodule$name[({offset}S:S$member$0_0$0({size}type),Z,0,0)...]
CStruct parseStruct(std::string_view text)
{
    // Each member is a parenthesised group holding its byte offset in braces, then "S:" and an
    // ordinary symbol body.
    Cursor cursor(text);
    if (!cursor.take('F'))
        throw ParseError{"structure without a file scope"};
    CStruct layout;
    layout.module = std::string(cursor.until("$"));
    cursor.expect('$');
    layout.name = std::string(cursor.until("["));
    if (layout.name.empty())
        throw ParseError{"structure without a name"};
    cursor.expect('[');
    while (cursor.take('(')) {
        const std::string_view member = cursor.balanced();
        Cursor inner(member);
        inner.expect('{');
        const auto offset = parseInt(inner.until("}"), "member offset", 0, 0x1000000);
        inner.expect('}');
        inner.expect('S');
        inner.expect(':');
        CdbSymbol symbol;
        parseSymbolBody(inner.rest(), symbol);
        layout.members.push_back({symbol.name, static_cast<std::size_t>(offset), symbol.type});
        // The structure's size is the largest offset plus member size; a member of a struct type
        // with unknown size 0 adds only its offset.
        layout.size = std::max(layout.size, static_cast<std::size_t>(offset) + symbol.type->size);
    }
    cursor.expect(']');
    if (!cursor.atEnd())
        throw ParseError{"unexpected text after the structure"};
    return layout;
}

std::uint32_t parseAddress(std::string_view text)
{
    // At most 8 hex digits are allowed, so every accepted address fits 32 bits.
    if (text.size() > 8)
        throw ParseError{"bad address"};
    return static_cast<std::uint32_t>(parseNumber(text, 16, "address", 0, 0xFFFFFFFFLL));
}

// Collects records in file order. `module` is the name from the latest M record and applies to the
// records that follow it.
struct Builder {
    CdbFile file;
    // Keys are the scoped names of G, F and L linker records; a later record with the same key
    // overwrites the earlier one.
    std::unordered_map<std::string, std::uint32_t> addresses; // linker records by key
    std::unordered_map<std::string, std::uint32_t> ends;      // function ends by key
    std::string module;

    void record(std::string_view line)
    {
        // Lines that are not of the form "X:..." are counted as skipped, not treated as errors.
        if (line.size() < 2 || line[1] != ':') {
            ++file.skippedRecords;
            return;
        }
        const std::string_view body = line.substr(2);
        switch (line[0]) {
        case 'M':
            if (body.empty())
                throw ParseError{"module without a name"};
            module = std::string(body);
            file.modules.push_back(module);
            break;
        case 'S': {
            CdbSymbol symbol;
            parseSymbolBody(body, symbol);
            if (symbol.scope == CdbSymbol::Scope::Local && symbol.module.empty())
                symbol.module = module;
            file.symbols.push_back(std::move(symbol));
            break;
        }
        case 'F': {
            CdbSymbol symbol;
            const auto more = parseSymbolBody(body, symbol);
            CdbFunction function;
            function.name = symbol.name;
            // A file-scope function keeps its own module; a global one takes the current M module.
            function.module = symbol.scope == CdbSymbol::Scope::File ? symbol.module : module;
            function.isStatic = symbol.scope == CdbSymbol::Scope::File;
            function.type = symbol.type;
            // The interrupt fields are optional, and fewer than three leaves the defaults in
            // place.
            if (more.size() >= 3) {
                function.isInterrupt = parseInt(more[0], "interrupt flag", 0, 1) != 0;
                function.interruptNumber = parseInt(more[1], "interrupt number", 0, 255);
                function.registerBank = parseInt(more[2], "register bank", 0, 3);
            }
            file.functions.push_back(std::move(function));
            break;
        }
        case 'T': {
            CStruct layout = parseStruct(body);
            // Layouts are keyed by "module$name", so a later T record of the same structure
            // replaces the earlier one.
            const std::string key = layout.module + "$" + layout.name;
            file.structs[key] = std::move(layout);
            break;
        }
        case 'L':
            linkerRecord(body);
            break;
        default:
            ++file.skippedRecords;
            break;
        }
    }

    void linkerRecord(std::string_view body)
    {
        // The address follows the last colon. For example, "G$main$0$0:1A2" gives the key
        // "G$main$0$0" and the address 0x1A2.
        const std::size_t colon = body.rfind(':');
        if (colon == std::string_view::npos)
            throw ParseError{"linker record without an address"};
        const std::string_view key = body.substr(0, colon);
        const std::uint32_t address = parseAddress(body.substr(colon + 1));
        if (key.size() > 2 && key.substr(0, 2) == "C$") {
            // C$file$line$level$block
            Cursor cursor(key.substr(2));
            CdbLine line;
            line.file = std::string(cursor.until("$"));
            cursor.expect('$');
            line.line = parseInt(cursor.until("$"), "line number", 0, 100000000);
            cursor.expect('$');
            line.level = parseLevel(cursor.until("$"));
            cursor.expect('$');
            line.block = parseInt(cursor.rest(), "block");
            if (line.file.empty())
                throw ParseError{"line record without a file"};
            line.address = address;
            file.lines.push_back(std::move(line));
        } else if (key.size() > 2 && key.substr(0, 2) == "A$") {
            // Assembler lines: not used.
        } else if (key.size() > 1 && key[0] == 'X') {
            // An X key names the function whose end address it holds, without the 'X'.
            ends[std::string(key.substr(1))] = address;
        } else if (!key.empty() && (key[0] == 'G' || key[0] == 'F' || key[0] == 'L')) {
            addresses[std::string(key)] = address;
        } else {
            ++file.skippedRecords;
        }
    }

    void finish()
    {
        for (auto& symbol : file.symbols) {
            // Only symbols whose key text equals a linker key get an address; the others keep
            // whatever the default is.
            if (const auto it = addresses.find(symbol.key); it != addresses.end())
                symbol.address = it->second;
        }
        for (auto& function : file.functions) {
            // Functions are looked up with level and block written as "0", so a linker key written
            // any other way leaves `start` and `end` unset.
            const std::string key = function.isStatic
                                        ? "F" + function.module + "$" + function.name + "$0$0"
                                        : "G$" + function.name + "$0$0";
            if (const auto it = addresses.find(key); it != addresses.end())
                function.start = it->second;
            if (const auto it = ends.find(key); it != ends.end())
                function.end = it->second;
        }
        // `_bp` is taken only when its address fits in one byte.
        if (const auto it = addresses.find("G$_bp$0$0"); it != addresses.end() && it->second <= 0xFF)
            file.framePointer = it->second;
        // Structure sizes the symbol records did not give come from the layouts.
    }
};

std::string baseName(const CType& type)
{
    // Only integer and bit-field names use the sign prefix; bool, float and the others ignore it.
    std::string sign = type.isSigned ? "" : "unsigned ";
    switch (type.kind) {
    case CType::Kind::Void:
        // A void with a size is a base type the reader did not know, shown as raw bytes, so it is
        // named "unknown".
        return type.size ? "unknown" : "void";
    case CType::Kind::Bool:
        return "_Bool";
    case CType::Kind::Integer:
        switch (type.size) {
        case 1:
            return sign + "char";
        case 2:
            return sign + "int";
        case 4:
            return sign + "long";
        default:
            // Any integer size other than 1, 2 or 4 is named "long long".
            return sign + "long long";
        }
    case CType::Kind::Float:
        return "float";
    case CType::Kind::Bit:
        // A single bit at offset 0 is "__bit"; any other field is named like "unsigned int :4".
        return type.bitWidth == 1 && type.bitOffset == 0 ? "__bit" : sign + "int :" +
                                                                       std::to_string(type.bitWidth);
    case CType::Kind::Sbit:
        return "__sbit";
    case CType::Kind::Struct:
        return "struct " + type.structName;
    default:
        return "";
    }
}

const char* pointerQualifier(PointerKind kind)
{
    switch (kind) {
    case PointerKind::Generic:
        // Generic pointers carry no memory-space qualifier.
        return "";
    case PointerKind::Code:
        return "__code ";
    case PointerKind::Xdata:
        return "__xdata ";
    case PointerKind::Data:
        return "__data ";
    case PointerKind::Idata:
        return "__idata ";
    case PointerKind::Pdata:
        return "__pdata ";
    }
    return "";
}

} // namespace

std::string typeName(const CType& type)
{
    // Declarators read inside-out; this covers the forms SDCC writes for ordinary C.
    std::string suffix;
    std::string prefix;
    // Walks from the outermost declarator to the base. For "DA2d,DX,SC:U" this gives "unsigned
    // char __xdata *[2]", and for "DG,DA3d,SC:S" the pointer prefix is wrapped, giving "char
    // (*)[3]".
    const CType* at = &type;
    while (at) {
        switch (at->kind) {
        case CType::Kind::Pointer:
            prefix = std::string(" ") + pointerQualifier(at->pointer) + "*" + prefix;
            break;
        case CType::Kind::Array:
            if (!prefix.empty()) {
                // Once a pointer sits outside an array or function, it needs parentheses so that
                // the suffix binds to the pointer.
                prefix = " (" + prefix.substr(1) + ")";
            }
            suffix += "[" + std::to_string(at->count) + "]";
            break;
        case CType::Kind::Function:
            if (!prefix.empty())
                prefix = " (" + prefix.substr(1) + ")";
            suffix += "()";
            break;
        default: {
            std::string text = baseName(*at) + prefix;
            if (!suffix.empty())
                text += (prefix.empty() ? " " : "") + suffix;
            return text;
        }
        }
        at = at->target.get();
    }
    // Reached only when a declarator has no target, which `parseType` never builds.
    return "?";
}

CdbReadResult readCdb(std::string_view text)
{
    CdbReadResult result;
    Builder builder;
    // Line numbers are 1-based and count blank lines too, so an error names the line as it appears
    // in the file.
    std::size_t lineNumber = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        // A final line without '\n' is still read, and a trailing '\n' ends the loop without an
        // extra empty line.
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        // Strips the '\r' of CRLF files, which the binary read keeps.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        try {
            builder.record(line);
        } catch (const ParseError& error) {
            // The first bad record ends the read, with `ok` false and no file returned.
            result.error = "line " + std::to_string(lineNumber) + ": " + error.text;
            return result;
        }
    }
    builder.finish();
    // A text that parses but yields no module, symbol, function or line, such as one made only of
    // skipped records, is refused.
    if (builder.file.modules.empty() && builder.file.symbols.empty() &&
        builder.file.functions.empty() && builder.file.lines.empty()) {
        result.error = "no debug records (is this a .cdb file written by sdcc --debug?)";
        return result;
    }
    result.ok = true;
    result.file = std::move(builder.file);
    return result;
}

CdbReadResult readCdbFile(const std::string& path)
{
    // Binary mode leaves line endings untouched; `readCdb` itself strips the '\r'.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        CdbReadResult result;
        result.error = "cannot open " + path;
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        CdbReadResult result;
        result.error = "cannot read " + path;
        return result;
    }
    CdbReadResult result = readCdb(text.str());
    // Parse errors are prefixed with the path so that the message names the file.
    if (!result.ok)
        result.error = path + ": " + result.error;
    return result;
}

} // namespace kfp::debug
