#include "app/debug/symbols.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace kfp::debug {

namespace {

std::string_view baseNameOf(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file as the user gives it ("examples/debug/main.c" or "main.c") against the name the
// compiler recorded.
bool sameFile(std::string_view recorded, std::string_view given)
{
    if (recorded == given)
        return true;
    return baseNameOf(recorded) == baseNameOf(given);
}

bool isData(const CdbSymbol& symbol)
{
    if (symbol.type && symbol.type->kind == CType::Kind::Function)
        return false;
    switch (symbol.storage) {
    case Storage::Sfr:
    case Storage::Sbit:
    case Storage::None:
        return false;
    case Storage::Code:
        // Compiler helpers such as the initial values of xdata (__xinit_*) are not the program's.
        return symbol.name.rfind("__", 0) != 0;
    default:
        return true;
    }
}

} // namespace

Symbols::Symbols(CdbFile file) : m_file(std::move(file))
{
    if (m_file.framePointer)
        m_framePointer = static_cast<std::uint8_t>(*m_file.framePointer);
    for (std::size_t i = 0; i < m_file.functions.size(); ++i) {
        const auto& f = m_file.functions[i];
        if (f.start && f.end && *f.end >= *f.start)
            m_byStart.push_back(i);
    }
    std::sort(m_byStart.begin(), m_byStart.end(), [this](std::size_t a, std::size_t b) {
        return *m_file.functions[a].start < *m_file.functions[b].start;
    });
    for (std::size_t i = 0; i < m_file.lines.size(); ++i)
        m_byAddress.push_back(i);
    std::stable_sort(m_byAddress.begin(), m_byAddress.end(), [this](std::size_t a, std::size_t b) {
        const auto& x = m_file.lines[a];
        const auto& y = m_file.lines[b];
        return x.address != y.address ? x.address < y.address : x.line < y.line;
    });
}

std::optional<Symbols> Symbols::load(const std::string& path, std::string& error)
{
    CdbReadResult result = readCdbFile(path);
    if (!result.ok) {
        error = result.error;
        return std::nullopt;
    }
    Symbols symbols(std::move(result.file));
    // SDCC 4.2 keeps library symbols out of the .cdb: _bp is then only in the linker's map.
    if (!symbols.m_framePointer && path.size() > 4 && path.ends_with(".cdb")) {
        std::ifstream map(path.substr(0, path.size() - 4) + ".map", std::ios::binary);
        if (map) {
            std::ostringstream text;
            text << map.rdbuf();
            symbols.m_framePointer = framePointerFromMap(text.str());
        }
    }
    return symbols;
}

std::optional<std::uint8_t> framePointerFromMap(std::string_view mapText)
{
    // Symbol lines read "     0000000A  _bp                                _bp": the address in
    // hexadecimal, the symbol, the module it comes from.
    while (!mapText.empty()) {
        const std::size_t newline = mapText.find('\n');
        std::string_view line = mapText.substr(0, newline);
        mapText = newline == std::string_view::npos ? std::string_view{} : mapText.substr(newline + 1);
        std::istringstream fields{std::string(line)};
        std::string address;
        std::string name;
        if (!(fields >> address >> name) || name != "_bp" || address.empty() || address.size() > 8)
            continue;
        if (!std::all_of(address.begin(), address.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
            continue;
        const unsigned long value = std::stoul(address, nullptr, 16);
        if (value > 0x7F) // _bp is a directly addressed data byte
            return std::nullopt;
        return static_cast<std::uint8_t>(value);
    }
    return std::nullopt;
}

const CdbFunction* Symbols::functionRecordAt(std::uint32_t pc) const
{
    // The last function starting at or below pc, if pc is inside it.
    auto it = std::upper_bound(m_byStart.begin(), m_byStart.end(), pc,
                               [this](std::uint32_t address, std::size_t index) {
                                   return address < *m_file.functions[index].start;
                               });
    while (it != m_byStart.begin()) {
        --it;
        const auto& f = m_file.functions[*it];
        if (pc <= *f.end)
            return &f;
        // Ranges do not nest, but an earlier long function could still reach pc.
        if (*f.start + 0x10000 < pc)
            break;
    }
    return nullptr;
}

const CdbLine* Symbols::lineRecordAt(std::uint32_t address) const
{
    const CdbFunction* f = functionRecordAt(address);
    if (!f)
        return nullptr;
    // The last record at or below the address (the highest line among records at one address:
    // SDCC puts a function's opening line and its first statement at the same address).
    auto it = std::upper_bound(m_byAddress.begin(), m_byAddress.end(), address,
                               [this](std::uint32_t a, std::size_t index) {
                                   return a < m_file.lines[index].address;
                               });
    if (it == m_byAddress.begin())
        return nullptr;
    const CdbLine& line = m_file.lines[*std::prev(it)];
    if (line.address < *f->start)
        return nullptr;
    return &line;
}

std::optional<SourceLine> Symbols::lineAt(std::uint32_t address) const
{
    const CdbLine* line = lineRecordAt(address);
    if (!line)
        return std::nullopt;
    return SourceLine{line->file, line->line};
}

std::vector<std::uint32_t> Symbols::addressesOf(const SourceLine& line) const
{
    // Records grouped by address; a group holding the line starts one of its code ranges unless
    // the group before it (in the same function) holds the line too.
    std::vector<std::uint32_t> result;
    bool previousHeld = false;
    const CdbFunction* previousFunction = nullptr;
    for (std::size_t i = 0; i < m_byAddress.size();) {
        const std::uint32_t address = m_file.lines[m_byAddress[i]].address;
        bool holds = false;
        for (; i < m_byAddress.size() && m_file.lines[m_byAddress[i]].address == address; ++i) {
            const CdbLine& record = m_file.lines[m_byAddress[i]];
            holds = holds || (record.line == line.line && sameFile(record.file, line.file));
        }
        const CdbFunction* function = functionRecordAt(address);
        if (holds && !(previousHeld && function == previousFunction))
            result.push_back(address);
        previousHeld = holds;
        previousFunction = function;
    }
    return result;
}

std::optional<SourceMap::Function> Symbols::functionAt(std::uint32_t address) const
{
    const CdbFunction* f = functionRecordAt(address);
    if (!f)
        return std::nullopt;
    return Function{f->name, *f->start, *f->end, f->isInterrupt};
}

std::optional<SourceMap::Function> Symbols::function(const std::string& name) const
{
    const CdbFunction* found = nullptr;
    for (const auto& f : m_file.functions) {
        if (f.name != name || !f.start || !f.end)
            continue;
        // A global function wins over a static one of the same name in another file.
        if (!found || (found->isStatic && !f.isStatic))
            found = &f;
    }
    if (!found)
        return std::nullopt;
    return Function{found->name, *found->start, *found->end, found->isInterrupt};
}

const CdbSymbol* Symbols::findVariable(const std::string& name, std::uint32_t pc) const
{
    const CdbFunction* f = functionRecordAt(pc);
    if (f) {
        const CdbLine* line = lineRecordAt(pc);
        const CdbSymbol* best = nullptr;
        for (const auto& symbol : m_file.symbols) {
            if (symbol.scope != CdbSymbol::Scope::Local || symbol.name != name ||
                symbol.function != f->name || (!symbol.module.empty() && symbol.module != f->module))
                continue;
            // Prefer the block of the current line, then the deepest level not below it.
            if (line && symbol.block == line->block)
                return &symbol;
            if (line && symbol.level > line->level)
                continue;
            if (!best || symbol.level > best->level)
                best = &symbol;
        }
        if (best)
            return best;
        for (const auto& symbol : m_file.symbols) {
            if (symbol.scope == CdbSymbol::Scope::File && symbol.name == name &&
                symbol.module == f->module)
                return &symbol;
        }
    }
    for (const auto& symbol : m_file.symbols) {
        if (symbol.scope == CdbSymbol::Scope::Global && symbol.name == name &&
            !(symbol.type && symbol.type->kind == CType::Kind::Function))
            return &symbol;
    }
    // A file static of a file we are not in: still reachable by name when it is unique.
    const CdbSymbol* only = nullptr;
    for (const auto& symbol : m_file.symbols) {
        if (symbol.scope == CdbSymbol::Scope::File && symbol.name == name) {
            if (only)
                return nullptr;
            only = &symbol;
        }
    }
    return only;
}

bool isCompilerTemporary(const std::string& name)
{
    // SDCC's spill locations sloc0, sloc1, ...; a variable of the program's own named so is
    // hidden too.
    if (name.size() < 5 || name.compare(0, 4, "sloc") != 0)
        return false;
    return std::all_of(name.begin() + 4, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::vector<const CdbSymbol*> Symbols::localsAt(std::uint32_t pc) const
{
    std::vector<const CdbSymbol*> result;
    const CdbFunction* f = functionRecordAt(pc);
    if (!f)
        return result;
    std::set<std::string> seen;
    for (const auto& symbol : m_file.symbols) {
        if (symbol.scope == CdbSymbol::Scope::Local && symbol.function == f->name &&
            (symbol.module.empty() || symbol.module == f->module) &&
            !isCompilerTemporary(symbol.name) && findVariable(symbol.name, pc) == &symbol &&
            seen.insert(symbol.name).second)
            result.push_back(&symbol);
    }
    return result;
}

std::vector<const CdbSymbol*> Symbols::globals() const
{
    std::vector<const CdbSymbol*> result;
    std::set<std::string> seen;
    for (const auto& symbol : m_file.symbols) {
        if (symbol.scope == CdbSymbol::Scope::Local || !isData(symbol))
            continue;
        const std::string key =
            (symbol.scope == CdbSymbol::Scope::File ? symbol.module + ":" : std::string()) +
            symbol.name;
        if (seen.insert(key).second)
            result.push_back(&symbol);
    }
    return result;
}

std::vector<const CdbSymbol*> Symbols::sfrs() const
{
    std::vector<const CdbSymbol*> result;
    std::set<std::string> seen;
    for (const auto& symbol : m_file.symbols) {
        if ((symbol.storage == Storage::Sfr || symbol.storage == Storage::Sbit) && symbol.address &&
            seen.insert(symbol.name).second)
            result.push_back(&symbol);
    }
    return result;
}

const CStruct* Symbols::structLayout(const std::string& name, const std::string& module) const
{
    if (const auto it = m_file.structs.find(module + "$" + name); it != m_file.structs.end())
        return &it->second;
    for (const auto& [key, layout] : m_file.structs) {
        if (layout.name == name)
            return &layout;
    }
    return nullptr;
}

std::size_t Symbols::sizeOf(const CType& type, const std::string& module) const
{
    switch (type.kind) {
    case CType::Kind::Struct:
        if (type.size)
            return type.size;
        if (const CStruct* layout = structLayout(type.structName, module))
            return layout->size;
        return 0;
    case CType::Kind::Array:
        return type.target ? type.count * sizeOf(*type.target, module) : 0;
    default:
        return type.size;
    }
}

std::vector<std::string> Symbols::sourceFiles() const
{
    std::vector<std::string> files;
    for (const auto& line : m_file.lines) {
        if (std::find(files.begin(), files.end(), line.file) == files.end())
            files.push_back(line.file);
    }
    return files;
}

std::uint32_t bodyStart(const SourceMap& sources, const SourceMap::Function& function)
{
    return sources.bodyStart(function);
}

} // namespace kfp::debug
