/*
 * Evaluates C expressions typed against a stopped 8051 target, using the symbols and types read
 * from the SDCC debug file and reading or writing target memory through MemoryAccess. The Lexer
 * turns the text into tokens one at a time; the Parser is recursive descent that evaluates as it
 * parses, so each grammar rule returns a finished Value holding a type, the value's bytes and,
 * when it lives in memory, one ByteLocation per byte. Errors are thrown internally as EvalError
 * and become EvalResult text only at Evaluator::evaluate. The Evaluator also maps a symbol's
 * storage to byte locations, splits structs, arrays and pointers into children, and writes
 * assignments back in runs of consecutive addresses. frameBases scans each function's code for the
 * writes, pushes and pops of _bp to recover every stack frame's base; innermostFrame calls it only
 * when the current function has stack locals.
 */
#include "app/debug/expression.h"

#include "app/debug/sfr_addresses.h"
#include "debugcore/disassembler.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace kfp::debug {

namespace {


// Generic pointer tag bytes (SDCC): the memory the pointer's low two bytes address.
constexpr std::uint8_t kTagXdata = 0x00;
// pointerTarget resolves this tag to indirect internal RAM (Idata) using only the low address
// byte, so a generic pointer with it reaches all 256 bytes of internal RAM.
constexpr std::uint8_t kTagData = 0x40;
// With this tag the low address byte is combined with a page read from P2 into an external-RAM
// address.
constexpr std::uint8_t kTagPdata = 0x60;
// cast writes this tag when a code-space pointer becomes generic; xdata gets kTagXdata and every
// other space kTagData.
constexpr std::uint8_t kTagCode = 0x80;

// An evaluation error travels up as this; it never leaves the evaluator.
struct EvalError {
    // The message that Evaluator::evaluate copies into EvalResult::error.
    std::string text;
};

// Each call builds a new shared type object; types are compared by kind and fields, never by
// pointer.
CTypePtr makeInteger(std::size_t size, bool isSigned)
{
    auto type = std::make_shared<CType>();
    type->kind = CType::Kind::Integer;
    type->size = size;
    type->isSigned = isSigned;
    return type;
}

CTypePtr makeFloat()
{
    auto type = std::make_shared<CType>();
    type->kind = CType::Kind::Float;
    type->size = 4;
    return type;
}

// Sizes follow the pointer kind: a generic pointer takes 3 bytes (two address bytes and a tag),
// code and xdata pointers 2, and data, idata and pdata pointers 1.
CTypePtr makePointer(PointerKind kind, CTypePtr target)
{
    auto type = std::make_shared<CType>();
    type->kind = CType::Kind::Pointer;
    type->pointer = kind;
    type->size = kind == PointerKind::Generic ? 3
                 : kind == PointerKind::Code || kind == PointerKind::Xdata ? 2
                                                                           : 1;
    type->target = std::move(target);
    return type;
}

// Writes the low `size` bytes of `value`, least significant first, and pads with zeros past eight
// bytes; 0x12345 with size 2 gives 45 23, dropping the high part.
std::vector<std::uint8_t> littleEndian(std::uint64_t value, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
    return bytes;
}

// Reads at most the smallest of size, the bytes present and eight, from the last byte down, so a
// short byte vector reads as zero-extended; bytes {0x34, 0x12} read as 0x1234.
std::uint64_t unsignedOf(const std::vector<std::uint8_t>& bytes, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = std::min<std::size_t>({size, bytes.size(), 8}); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// Treats the low `bits` bits as a two's-complement number; widths of 0 or 64 and more return the
// raw value.
std::int64_t signExtend(std::uint64_t value, unsigned bits)
{
    if (bits == 0 || bits >= 64)
        return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // Drops any bits above the field, so leftover high bytes cannot change the result.
    value &= (sign << 1) - 1;
    // Flipping the sign bit and subtracting it extends the sign: for 8 bits, 0xFF gives (0x7F -
    // 0x80) = -1 while 0x7F stays 127.
    return static_cast<std::int64_t>((value ^ sign) - sign);
}

// A value with bytes and no location, so it cannot be assigned to or have its address taken.
Value rvalue(CTypePtr type, std::vector<std::uint8_t> bytes)
{
    Value value;
    value.type = std::move(type);
    value.bytes = std::move(bytes);
    return value;
}

// The number is truncated to the type's size in two's complement: -1 as a 2-byte integer becomes
// FF FF.
Value integerValue(std::int64_t number, CTypePtr type)
{
    return rvalue(type, littleEndian(static_cast<std::uint64_t>(number), type->size));
}

// Scalars are the kinds the arithmetic operators and truth tests accept; scalarType throws for all
// others.
bool isScalar(const CType& type)
{
    switch (type.kind) {
    case CType::Kind::Bool:
    case CType::Kind::Integer:
    case CType::Kind::Float:
    case CType::Kind::Bit:
    case CType::Kind::Sbit:
    case CType::Kind::Pointer:
        return true;
    default:
        return false;
    }
}

// The type C's usual arithmetic conversions give two integer operands (int at least).
CTypePtr arithmeticType(const CType& a, const CType& b)
{
    // Only integers and pointers rank by their size; bool, bit, sbit and float count as one byte,
    // so they widen to int.
    const auto rank = [](const CType& t) {
        return t.kind == CType::Kind::Integer || t.kind == CType::Kind::Pointer ? t.size : 1;
    };
    // The result is at least two bytes, SDCC's int: unsigned char + int gives int, while unsigned
    // int + long gives long.
    std::size_t size = std::max<std::size_t>({2, rank(a), rank(b)});
    // An operand makes the result unsigned only when it is unsigned and at least as wide as the
    // result, or when it is a pointer; unsigned char promotes to signed int because one byte is
    // narrower than two.
    const bool aUnsigned = (a.kind == CType::Kind::Integer && !a.isSigned && a.size >= size) ||
                           a.kind == CType::Kind::Pointer;
    const bool bUnsigned = (b.kind == CType::Kind::Integer && !b.isSigned && b.size >= size) ||
                           b.kind == CType::Kind::Pointer;
    // No three-byte integer type exists, so a generic pointer's three-byte rank is widened to
    // long; such a sum is an unsigned long.
    if (size == 3)
        size = 4;
    return makeInteger(size, !(aUnsigned || bUnsigned));
}

// ---- Tokens ----

struct Token {
    // Char tokens carry their value in `number`; Punct tokens carry their spelling in `text`.
    enum class Kind { End, Number, Char, Identifier, Punct };
    Kind kind = Kind::End;
    std::string text;
    std::uint64_t number = 0;
    // Set for hexadecimal, binary and octal literals (any base but 10); literal uses it to let
    // values up to 0xFFFF be unsigned int.
    bool hexOrOctal = false;
    bool unsignedSuffix = false;
    bool longSuffix = false;
    bool isFloat = false;
    double floating = 0;
};

// Holds one token of lookahead, read on construction and after each take; it keeps a reference to
// the text, which must outlive it.
class Lexer {
public:
    explicit Lexer(const std::string& text) : m_text(text) { advance(); }

    const Token& peek() const { return m_token; }
    // Returns the current token and reads the following one.
    Token next()
    {
        Token token = m_token;
        advance();
        return token;
    }
    // Consumes the current token only when it is the given punctuator, telling the caller whether
    // it did.
    bool takePunct(std::string_view punct)
    {
        if (m_token.kind == Token::Kind::Punct && m_token.text == punct) {
            advance();
            return true;
        }
        return false;
    }
    bool isPunct(std::string_view punct) const
    {
        return m_token.kind == Token::Kind::Punct && m_token.text == punct;
    }
    // Throws with the position text from near() when the punctuator is absent.
    void expectPunct(std::string_view punct)
    {
        if (!takePunct(punct))
            throw EvalError{"expected '" + std::string(punct) + "'" + near()};
    }
    // The current token's spelling, or "at the end" once the text is used up, appended to error
    // messages.
    std::string near() const
    {
        return m_token.kind == Token::Kind::End ? " at the end" : " near '" + m_token.text + "'";
    }
    // Saves and restores the position (for telling casts from parenthesised expressions).
    std::size_t position() const { return m_start; }
    // Lexes again from a saved token start; the position is m_start, the first character of the
    // token that was current when it was saved.
    void rewind(std::size_t position)
    {
        m_pos = position;
        advance();
    }

private:
    // Skips whitespace, records where the token starts and leaves an End token when the text is
    // exhausted.
    void advance()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        m_start = m_pos;
        m_token = Token{};
        if (m_pos >= m_text.size())
            return;
        const char c = m_text[m_pos];
        // A number starts with a digit, or with '.' directly followed by a digit, so ".5" is a
        // number and a lone '.' is member access.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && m_pos + 1 < m_text.size() &&
             std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1])))) {
            number();
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t end = m_pos + 1;
            while (end < m_text.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '_'))
                ++end;
            m_token.kind = Token::Kind::Identifier;
            m_token.text = m_text.substr(m_pos, end - m_pos);
            m_pos = end;
        } else if (c == '\'') {
            character();
        } else {
            // Two-character operators come first so the longest match wins: "<<" is never read as
            // two '<', and "->" never as '-' then '>'.
            static constexpr std::string_view kPuncts[] = {
                "->", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "(", ")", "[", "]", ".",
                "*",  "&",  "+",  "-",  "~",  "!",  "/",  "%",  "<",  ">",  "^", "|", "="};
            for (const auto punct : kPuncts) {
                if (m_text.compare(m_pos, punct.size(), punct) == 0) {
                    m_token.kind = Token::Kind::Punct;
                    m_token.text = std::string(punct);
                    m_pos += punct.size();
                    return;
                }
            }
            // Any other character, such as '?' or ',', ends evaluation, so conditional and comma
            // expressions are not accepted.
            throw EvalError{"unexpected character '" + std::string(1, c) + "'"};
        }
    }

    // Takes every letter, digit and '.' that follows, so suffixes and hex digits are inside the
    // text checked below.
    void number()
    {
        std::size_t end = m_pos;
        while (end < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.'))
            ++end;
        std::string text = m_text.substr(m_pos, end - m_pos);
        m_token.kind = Token::Kind::Number;
        m_token.text = text;
        m_pos = end;
        // "0x" alone is not hexadecimal; at least one digit must follow the prefix.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        // Decimal text with a '.' or an exponent letter is a float; strtod must use all of it
        // apart from one optional f or F suffix.
        if (!hex && (text.find('.') != std::string::npos || text.find_first_of("eE") != std::string::npos)) {
            char* stop = nullptr;
            m_token.floating = std::strtod(text.c_str(), &stop);
            if (stop == text.c_str() || (*stop != '\0' && std::string_view(stop) != "f" &&
                                         std::string_view(stop) != "F"))
                throw EvalError{"bad number '" + text + "'"};
            m_token.isFloat = true;
            return;
        }
        std::size_t digitsEnd = text.size();
        // Strips u, U, l and L from the end in any order: "10UL" sets both flags and leaves "10"
        // to convert.
        while (digitsEnd > 0 && std::strchr("uUlL", text[digitsEnd - 1]) != nullptr) {
            if (text[digitsEnd - 1] == 'u' || text[digitsEnd - 1] == 'U')
                m_token.unsignedSuffix = true;
            else
                m_token.longSuffix = true;
            --digitsEnd;
        }
        // A 0x prefix means base 16, 0b base 2, a leading 0 base 8; "0" by itself stays decimal
        // because it is only one character long.
        int base = 10;
        std::size_t from = 0;
        if (hex) {
            base = 16;
            from = 2;
        } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
            base = 2;
            from = 2;
        } else if (text.size() > 1 && text[0] == '0') {
            base = 8;
            from = 1;
        }
        m_token.hexOrOctal = base != 10;
        // A prefix with no digits after it, or text that was all suffix letters, is rejected.
        if (from >= digitsEnd)
            throw EvalError{"bad number '" + text + "'"};
        std::uint64_t value = 0;
        for (std::size_t i = from; i < digitsEnd; ++i) {
            const char d = text[i];
            // Letters take their hex value; anything else gets 99, which no base accepts, so "089"
            // fails as octal.
            int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                        : std::isxdigit(static_cast<unsigned char>(d))
                            ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                            : 99;
            if (digit >= base)
                throw EvalError{"bad number '" + text + "'"};
            // Keeps the value within 32 bits before each step: value*base+digit may not pass
            // 0xFFFFFFFF, so "4294967296" is too large.
            if (value > (0xFFFFFFFFull - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
                throw EvalError{"number too large '" + text + "'"};
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
        m_token.number = value;
    }

    void character()
    {
        std::size_t at = m_pos + 1;
        if (at >= m_text.size())
            throw EvalError{"unterminated character constant"};
        std::uint64_t value = 0;
        if (m_text[at] == '\\') {
            ++at;
            if (at >= m_text.size())
                throw EvalError{"unterminated character constant"};
            const char e = m_text[at++];
            switch (e) {
            case 'n': value = '\n'; break;
            case 'r': value = '\r'; break;
            case 't': value = '\t'; break;
            case '0': value = 0; break;
            case '\\': value = '\\'; break;
            case '\'': value = '\''; break;
            case 'x': {
                std::size_t end = at;
                while (end < m_text.size() && end < at + 2 &&
                       std::isxdigit(static_cast<unsigned char>(m_text[end])))
                    ++end;
                if (end == at)
                    throw EvalError{"bad character constant"};
                // At most two hex digits, so the value is at most 0xFF.
                value = std::stoul(m_text.substr(at, end - at), nullptr, 16);
                at = end;
                break;
            }
            default:
                throw EvalError{"bad character constant"};
            }
        } else {
            // A plain character is read as an unsigned byte, so characters above 0x7F give
            // 128–255.
            value = static_cast<unsigned char>(m_text[at++]);
        }
        if (at >= m_text.size() || m_text[at] != '\'')
            throw EvalError{"unterminated character constant"};
        m_token.kind = Token::Kind::Char;
        // The token text keeps the quotes so error messages show the constant as typed.
        m_token.text = m_text.substr(m_pos, at + 1 - m_pos);
        m_token.number = value;
        m_pos = at + 1;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
    // Start of the current token; position() and rewind() use it to re-read from there.
    std::size_t m_start = 0;
    Token m_token;
};

// Decides whether "(" starts a cast or sizeof(type): only these words begin a type name, so any
// other identifier after "(" starts an ordinary expression.
bool isTypeWord(const std::string& word)
{
    static const char* const kWords[] = {"unsigned", "signed", "char",    "short",   "int",
                                         "long",     "float",  "void",    "_Bool",   "bool",
                                         "struct",   "union",  "__xdata", "__code",  "__data",
                                         "__idata",  "__pdata", "__bit",  "const",   "volatile"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](const char* w) { return word == w; });
}

// ---- Parser and evaluator ----

class Parser {
public:
    // Evaluates while parsing; the evaluator, symbols, frame and text are held by reference and
    // must outlive the parser.
    Parser(Evaluator& evaluator, const Symbols& symbols, const Frame& frame, const std::string& text)
        : m_eval(evaluator), m_symbols(symbols), m_frame(frame), m_lexer(text)
    {
    }

    // The whole text must form one expression; leftover tokens such as the second operand of "a b"
    // are an error.
    Value parse()
    {
        Value value = assignment();
        if (m_lexer.peek().kind != Token::Kind::End)
            throw EvalError{"unexpected '" + m_lexer.peek().text + "'"};
        return value;
    }

private:
    // Right-associative through recursion, so "a = b = 3" stores into b first and then into a.
    Value assignment()
    {
        Value left = logicalOr();
        if (m_lexer.takePunct("=")) {
            Value right = assignment();
            // Only values with byte locations can be stored into; literals and computed results
            // have none.
            if (!left.isLvalue())
                throw EvalError{"cannot assign to a value that is not in memory"};
            const Status status = m_eval.assign(left, right);
            if (!status)
                throw EvalError{status.error};
            // Reads the target back so the result shows what was stored: assigning 300 to an
            // unsigned char yields 44.
            load(left);
            return left;
        }
        return left;
    }

    // Both operands are always parsed and evaluated, so any error in the right operand fails the
    // expression even when the left decides the outcome; the result is int 0 or 1.
    Value logicalOr()
    {
        Value left = logicalAnd();
        while (m_lexer.takePunct("||")) {
            Value right = logicalAnd();
            left = integerValue(truth(left) || truth(right), makeInteger(2, true));
        }
        return left;
    }

    Value logicalAnd()
    {
        Value left = binary(0);
        while (m_lexer.takePunct("&&")) {
            Value right = binary(0);
            left = integerValue(truth(left) && truth(right), makeInteger(2, true));
        }
        return left;
    }

    // Binary operators by precedence level, lowest first.
    Value binary(int level)
    {
        static const std::vector<std::vector<std::string_view>> kLevels = {
            {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        // Past the last level, operands are unary expressions.
        if (level >= static_cast<int>(kLevels.size()))
            return unary();
        Value left = binary(level + 1);
        for (;;) {
            std::string op;
            // The lexer already yields whole operators such as "<=", so only exact matches count
            // and the order within a level does not matter.
            for (const auto candidate : kLevels[static_cast<std::size_t>(level)]) {
                if (m_lexer.isPunct(candidate)) {
                    op = std::string(candidate);
                    break;
                }
            }
            if (op.empty())
                return left;
            // Consumes the operator that was only peeked at above.
            m_lexer.next();
            Value right = binary(level + 1);
            left = apply(op, left, right);
        }
    }

    Value unary()
    {
        // Every nesting level passes through unary, so this limits recursion depth; Leave lowers
        // the count again on return and on throw.
        if (++m_depth > 200)
            throw EvalError{"expression too deeply nested"};
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{m_depth};

        // Float operands stay float; integers are promoted first, so -(unsigned char)200 gives int
        // -200 and -(unsigned int)1 gives 65535.
        if (m_lexer.takePunct("-")) {
            Value operand = unary();
            if (operand.type && operand.type->kind == CType::Kind::Float)
                return floatValue(-number(operand));
            const auto type = arithmeticType(*scalarType(operand), *scalarType(operand));
            return integerValue(-integer(operand), type);
        }
        if (m_lexer.takePunct("+"))
            return unary();
        if (m_lexer.takePunct("~")) {
            Value operand = unary();
            const auto type = arithmeticType(*scalarType(operand), *scalarType(operand));
            return integerValue(~integer(operand), type);
        }
        // The result is int 0 or 1, as in C.
        if (m_lexer.takePunct("!")) {
            Value operand = unary();
            return integerValue(!truth(operand), makeInteger(2, true));
        }
        if (m_lexer.takePunct("*"))
            return dereference(unary());
        if (m_lexer.takePunct("&"))
            return addressOf(unary());
        // sizeof(type) is taken when "(" is followed by a type word; otherwise the lexer rewinds
        // to the "(" and the operand is parsed and evaluated as a unary expression, so "sizeof x"
        // and "sizeof(x)" both work and the operand's memory is read.
        if (m_lexer.peek().kind == Token::Kind::Identifier && m_lexer.peek().text == "sizeof") {
            m_lexer.next();
            const std::size_t mark = m_lexer.position();
            if (m_lexer.takePunct("(") && m_lexer.peek().kind == Token::Kind::Identifier &&
                isTypeWord(m_lexer.peek().text)) {
                const CTypePtr type = typeName();
                m_lexer.expectPunct(")");
                return integerValue(static_cast<std::int64_t>(m_eval.sizeOf(*type, {})),
                                    makeInteger(2, false));
            }
            m_lexer.rewind(mark);
            Value operand = unary();
            return integerValue(static_cast<std::int64_t>(m_eval.sizeOf(operand)),
                                makeInteger(2, false));
        }
        // A "(" followed by a type word is a cast; otherwise it rewinds so primary parses a
        // parenthesised expression.
        if (m_lexer.isPunct("(")) {
            const std::size_t mark = m_lexer.position();
            m_lexer.next();
            if (m_lexer.peek().kind == Token::Kind::Identifier && isTypeWord(m_lexer.peek().text)) {
                const CTypePtr type = typeName();
                m_lexer.expectPunct(")");
                // The cast binds to the following unary expression only: "(char)x + 1" casts x,
                // not the sum.
                return cast(unary(), type);
            }
            m_lexer.rewind(mark);
        }
        return postfix();
    }

    // Applies '.', '->' and '[' ']' left to right; a[i] is evaluated as *(a + i), so apply's
    // operand swap also makes i[a] work.
    Value postfix()
    {
        Value value = primary();
        for (;;) {
            if (m_lexer.takePunct(".")) {
                value = member(value, identifier());
            } else if (m_lexer.takePunct("->")) {
                value = member(dereference(value), identifier());
            } else if (m_lexer.takePunct("[")) {
                // The index is a full expression, assignment included.
                Value index = assignment();
                m_lexer.expectPunct("]");
                value = dereference(apply("+", value, index));
            } else {
                return value;
            }
        }
    }

    Value primary()
    {
        const Token token = m_lexer.next();
        switch (token.kind) {
        case Token::Kind::Number:
            if (token.isFloat)
                return floatValue(token.floating);
            return literal(token);
        case Token::Kind::Char:
            // A character constant is an unsigned char here, not an int as in C.
            return integerValue(static_cast<std::int64_t>(token.number), makeInteger(1, false));
        case Token::Kind::Identifier:
            return variable(token.text);
        case Token::Kind::Punct:
            if (token.text == "(") {
                Value value = assignment();
                m_lexer.expectPunct(")");
                return value;
            }
            throw EvalError{"unexpected '" + token.text + "'"};
        case Token::Kind::End:
            break;
        }
        throw EvalError{"expression expected"};
    }

    std::string identifier()
    {
        const Token token = m_lexer.next();
        if (token.kind != Token::Kind::Identifier)
            throw EvalError{"member name expected"};
        return token.text;
    }

    // Types a literal like C with 2-byte int and 4-byte long: decimal up to 0x7FFF is int, hex,
    // octal, binary or U-suffixed up to 0xFFFF is unsigned int, up to 0x7FFFFFFF without U is
    // long, the rest unsigned long; so 40000 is long, 0x9C40 is unsigned int, 40000U is unsigned
    // int, and 5L and 5UL are long and unsigned long.
    Value literal(const Token& token)
    {
        const std::uint64_t n = token.number;
        CTypePtr type;
        if (!token.longSuffix && n <= 0x7FFF && !token.unsignedSuffix)
            type = makeInteger(2, true);
        else if (!token.longSuffix && n <= 0xFFFF && (token.unsignedSuffix || token.hexOrOctal))
            type = makeInteger(2, false);
        else if (n <= 0x7FFFFFFF && !token.unsignedSuffix)
            type = makeInteger(4, true);
        else
            type = makeInteger(4, false);
        return integerValue(static_cast<std::int64_t>(n), type);
    }

    // `$r0`..`$r7`, `$a`, `$b`, `$sp`, `$psw`, `$dpl`, `$dph`, `$dptr`: the registers; `$pc`,
    // the frame's program counter, as a number.
    Value registerValue(const std::string& name)
    {
        Value value;
        value.type = makeInteger(1, false);
        value.inRegisters = true;
        if (name == "$pc") {
            value.type = makeInteger(2, false);
            value.bytes = {static_cast<std::uint8_t>(m_frame.pc), static_cast<std::uint8_t>(m_frame.pc >> 8)};
            return value;
        }
        if (name.size() == 3 && name[1] == 'r' && name[2] >= '0' && name[2] <= '7') {
            // PSW bits 3 and 4 give the register bank, each bank being 8 bytes of data memory.
            const unsigned bank = (readSfr(sfr::kPsw) >> 3) & 3u;
            value.location = {{Space::Data, bank * 8u + static_cast<unsigned>(name[2] - '0')}};
        } else if (name == "$a" || name == "$acc") {
            value.location = {{Space::Sfr, sfr::kAcc}};
        } else if (name == "$b") {
            value.location = {{Space::Sfr, sfr::kB}};
        } else if (name == "$sp") {
            value.location = {{Space::Sfr, sfr::kSp}};
        } else if (name == "$psw") {
            value.location = {{Space::Sfr, sfr::kPsw}};
        } else if (name == "$dpl") {
            value.location = {{Space::Sfr, sfr::kDpl}};
        } else if (name == "$dph") {
            value.location = {{Space::Sfr, sfr::kDph}};
        } else if (name == "$dptr") {
            value.type = makeInteger(2, false);
            // DPL first, then DPH: the low byte comes first, like every value here.
            value.location = {{Space::Sfr, sfr::kDpl}, {Space::Sfr, sfr::kDph}};
        } else {
            // Unknown names such as $r8 fail with the name lacking its '$'.
            throw EvalError{"no register " + name.substr(1)};
        }
        load(value);
        return value;
    }

    // Names starting with '$' are registers; others are looked up as variables visible at the
    // frame's pc, then as functions, and otherwise fail.
    Value variable(const std::string& name)
    {
        if (name.front() == '$')
            return registerValue(name);
        const CdbSymbol* symbol = m_symbols.findVariable(name, m_frame.pc);
        if (!symbol) {
            if (m_symbols.function(name))
                return functionValue(name);
            throw EvalError{"no symbol \"" + name + "\" in the current context"};
        }
        EvalResult result = m_eval.symbolValue(*symbol, m_frame);
        if (!result.ok)
            throw EvalError{result.error};
        return result.value;
    }

    // A function value has a location at its code start and no bytes; its return type comes from
    // the first F record with a type, and is unsigned char when that record gives none.
    Value functionValue(const std::string& name)
    {
        const auto function = m_symbols.function(name);
        auto type = std::make_shared<CType>();
        type->kind = CType::Kind::Function;
        type->target = makeInteger(1, false);
        for (const auto& record : m_symbols.file().functions) {
            if (record.name == name && record.type) {
                type->target = record.type->target ? record.type->target : type->target;
                break;
            }
        }
        Value value;
        value.type = type;
        value.location = {{Space::Code, function->start}};
        return value;
    }

    // Reads specifiers in any order; const and volatile are accepted and ignored, and an explicit
    // float, void, bool or struct word overrides the integer words. A memory-space word applies
    // only to the first '*': "__xdata char **" is a generic pointer to an xdata pointer to char,
    // and a space word with no '*' has no effect.
    CTypePtr typeName()
    {
        bool isUnsigned = false;
        bool sawSign = false;
        std::optional<PointerKind> space;
        CTypePtr base;
        int longs = 0;
        bool sawShort = false;
        bool sawInt = false;
        bool sawChar = false;
        while (m_lexer.peek().kind == Token::Kind::Identifier && isTypeWord(m_lexer.peek().text)) {
            const std::string word = m_lexer.next().text;
            if (word == "unsigned" || word == "signed") {
                isUnsigned = word == "unsigned";
                sawSign = true;
            } else if (word == "char") {
                sawChar = true;
            } else if (word == "short") {
                sawShort = true;
            } else if (word == "int") {
                sawInt = true;
            } else if (word == "long") {
                ++longs;
            } else if (word == "float") {
                base = makeFloat();
            } else if (word == "void") {
                base = std::make_shared<CType>();
            } else if (word == "_Bool" || word == "bool" || word == "__bit") {
                auto type = std::make_shared<CType>();
                type->kind = CType::Kind::Bool;
                type->size = 1;
                base = type;
            } else if (word == "struct" || word == "union") {
                // A struct or union name is looked up in the module of the function at the current
                // pc; unions are handled the same way as structs.
                const std::string name = identifier();
                const CStruct* layout = m_symbols.structLayout(name, currentModule());
                if (!layout)
                    throw EvalError{"no struct " + name};
                auto type = std::make_shared<CType>();
                type->kind = CType::Kind::Struct;
                type->structName = name;
                type->size = layout->size;
                base = type;
            } else if (word == "__xdata") {
                space = PointerKind::Xdata;
            } else if (word == "__code") {
                space = PointerKind::Code;
            } else if (word == "__data") {
                space = PointerKind::Data;
            } else if (word == "__idata") {
                space = PointerKind::Idata;
            } else if (word == "__pdata") {
                space = PointerKind::Pdata;
            }
        }
        // With no explicit base type, integers are sized by their words: char 1 byte, "long long"
        // 8, long 4, and short, int or a bare "unsigned"/"signed" 2; signed unless "unsigned" was
        // given.
        if (!base) {
            if (sawChar)
                base = makeInteger(1, !isUnsigned);
            else if (longs >= 2)
                base = makeInteger(8, !isUnsigned);
            else if (longs == 1)
                base = makeInteger(4, !isUnsigned);
            else if (sawShort || sawInt || sawSign)
                base = makeInteger(2, !isUnsigned);
            else
                throw EvalError{"type name expected"};
        }
        CTypePtr type = base;
        bool first = true;
        while (m_lexer.takePunct("*")) {
            type = makePointer(first && space ? *space : PointerKind::Generic, type);
            first = false;
        }
        return type;
    }

    std::string currentModule() const
    {
        // Empty when the pc lies in no recorded function.
        const CdbFunction* f = m_symbols.functionRecordAt(m_frame.pc);
        return f ? f->module : std::string();
    }

    // ---- Operations ----

    void load(Value& value)
    {
        // Fills value.bytes from its locations and turns a read failure into an evaluation error.
        const Status status = m_eval.load(value);
        if (!status)
            throw EvalError{status.error};
    }

    std::uint8_t readSfr(std::uint32_t address)
    {
        // Reads one SFR byte now; used for PSW (register bank) and P2 (pdata page).
        std::uint8_t byte = 0;
        const Status status = m_eval.memory().read(Space::Sfr, address, {&byte, 1});
        if (!status)
            throw EvalError{status.error};
        return byte;
    }

    static Value floatValue(double number)
    {
        // Narrowed to a 4-byte single, the target's only float type, so 0.1 is kept as the nearest
        // float.
        const float f = static_cast<float>(number);
        return rvalue(makeFloat(), littleEndian(std::bit_cast<std::uint32_t>(f), 4));
    }

    CTypePtr scalarType(const Value& value)
    {
        // Structs, arrays, void and function values are not numbers; an optimised-out value fails
        // here, before its missing bytes are read.
        if (!value.type || !isScalar(*value.type))
            throw EvalError{"not a number: " + typeName(value)};
        if (value.optimizedOut)
            throw EvalError{"value optimised out"};
        return value.type;
    }

    static std::string typeName(const Value& value)
    {
        return value.type ? kfp::debug::typeName(*value.type) : "void";
    }

    // A float converts by truncation toward zero, so 2.9 gives 2 and -2.9 gives -2.
    std::int64_t integer(const Value& value)
    {
        scalarType(value);
        if (value.type->kind == CType::Kind::Float)
            return static_cast<std::int64_t>(number(value));
        const auto n = integerOf(value);
        if (!n)
            throw EvalError{"not an integer"};
        return *n;
    }

    double number(const Value& value)
    {
        scalarType(value);
        const auto n = numberOf(value);
        if (!n)
            throw EvalError{"not a number"};
        return *n;
    }

    // Floats test against 0.0; everything else, pointers included, against integer 0.
    bool truth(const Value& value)
    {
        if (value.type && value.type->kind == CType::Kind::Float)
            return number(value) != 0;
        return integer(value) != 0;
    }

    // An array used as a value: a pointer to its first element.
    Value decay(const Value& value)
    {
        if (!value.type || value.type->kind != CType::Kind::Array)
            return value;
        // An array without a location, such as one built from bytes alone, has no address to decay
        // to.
        if (value.location.empty())
            throw EvalError{"array is not in memory"};
        return pointerTo(value.location.front(), value.type->target);
    }

    // The pointer's kind follows the space: code, xdata and idata give pointers of those kinds,
    // and data addresses below 0x100 a one-byte data pointer. The address is stored little-endian
    // in the pointer's size, so xdata 0x1234 becomes 34 12.
    Value pointerTo(const ByteLocation& at, const CTypePtr& target)
    {
        PointerKind kind;
        switch (at.space) {
        case Space::Code:
            kind = PointerKind::Code;
            break;
        case Space::Xdata:
            kind = PointerKind::Xdata;
            break;
        case Space::Data:
            kind = at.address < 0x100 ? PointerKind::Data : PointerKind::Generic;
            break;
        case Space::Idata:
            kind = PointerKind::Idata;
            break;
        default:
            throw EvalError{"cannot take the address of a register or bit"};
        }
        auto type = makePointer(kind, target);
        return rvalue(type, littleEndian(at.address, type->size));
    }

    // Needs a value whose bytes sit at consecutive addresses in one space: a long at data
    // 0x30–0x33 gives a data pointer to 0x30, while a value spread over registers is refused.
    Value addressOf(const Value& value)
    {
        if (value.location.empty())
            throw EvalError{"cannot take the address of a value that is not in memory"};
        if (value.inRegisters)
            throw EvalError{"cannot take the address of a register variable"};
        const ByteLocation& first = value.location.front();
        for (std::size_t i = 1; i < value.location.size(); ++i) {
            if (value.location[i].space != first.space ||
                value.location[i].address != first.address + i)
                throw EvalError{"cannot take the address of a register variable"};
        }
        if (first.space == Space::Sfr || first.space == Space::Bit)
            throw EvalError{"cannot take the address of an SFR or a bit"};
        return pointerTo(first, value.type);
    }

    // Arrays decay first. A pdata pointer, or a generic one tagged pdata, takes its page from P2.
    // The target's bytes are addressed from the pointer, wrapping at 16 bits and capped at
    // kMaxValueBytes, then read; an int behind an xdata pointer to 0xFFFF covers 0xFFFF and
    // 0x0000.
    Value dereference(const Value& operand)
    {
        const Value pointer = decay(operand);
        if (!pointer.type || pointer.type->kind != CType::Kind::Pointer)
            throw EvalError{"cannot dereference a " + typeName(pointer)};
        if (pointer.optimizedOut)
            throw EvalError{"value optimised out"};
        const CTypePtr& target = pointer.type->target;
        if (!target || target->kind == CType::Kind::Void)
            throw EvalError{"cannot dereference a void pointer"};
        std::uint8_t page = 0;
        if (pointer.type->pointer == PointerKind::Pdata ||
            (pointer.type->pointer == PointerKind::Generic && pointer.bytes.size() >= 3 &&
             pointer.bytes[2] == kTagPdata))
            page = readSfr(sfr::kP2);
        const auto at = pointerTarget(pointer, page);
        if (!at)
            throw EvalError{"pointer with an unknown memory tag"};
        Value value;
        value.type = target;
        value.module = pointer.module;
        // A function target keeps only its address; no bytes are read.
        if (target->kind == CType::Kind::Function) {
            value.location = {*at};
            return value;
        }
        const std::size_t size = std::min(m_eval.sizeOf(*target, pointer.module), kMaxValueBytes);
        // A struct with no known layout or a target of size zero cannot be read.
        if (size == 0)
            throw EvalError{"cannot dereference a pointer to an object of unknown size"};
        for (std::size_t i = 0; i < size; ++i)
            value.location.push_back({at->space, (at->address + static_cast<std::uint32_t>(i)) & 0xFFFF});
        load(value);
        return value;
    }

    // Slices the member out of the parent at its byte offset, taking the parent's locations and
    // loaded bytes; module and inRegisters carry over so nested members and register checks work.
    Value member(const Value& value, const std::string& name)
    {
        if (!value.type || value.type->kind != CType::Kind::Struct)
            throw EvalError{"member \"" + name + "\" of a " + typeName(value) + " that is not a struct"};
        const CStruct* layout = m_symbols.structLayout(value.type->structName, value.module);
        if (!layout)
            throw EvalError{"no layout for struct " + value.type->structName};
        for (const auto& m : layout->members) {
            if (m.name != name)
                continue;
            Value result;
            result.type = m.type;
            result.module = value.module;
            result.inRegisters = value.inRegisters;
            const std::size_t size = m_eval.sizeOf(*m.type, value.module);
            for (std::size_t i = 0; i < size; ++i) {
                const std::size_t at = m.offset + i;
                if (at < value.location.size())
                    result.location.push_back(value.location[at]);
                if (at < value.bytes.size())
                    result.bytes.push_back(value.bytes[at]);
            }
            // When the parent's locations do not cover the whole member, it gets none, so it
            // cannot be assigned or addressed.
            if (result.location.size() != size)
                result.location.clear();
            // Bytes the parent did not hold are read from the member's locations.
            if (result.bytes.size() != size)
                load(result);
            return result;
        }
        throw EvalError{"struct " + value.type->structName + " has no member \"" + name + "\""};
    }

    // A cast to void gives an empty value and a cast to a struct fails. Integers are truncated to
    // the new size, so (unsigned char)300 is 44 and (char)200 holds C8, which reads as -56.
    Value cast(const Value& operand, const CTypePtr& type)
    {
        const Value value = decay(operand);
        if (type->kind == CType::Kind::Void)
            return rvalue(type, {});
        if (type->kind == CType::Kind::Struct)
            throw EvalError{"cannot cast to a struct"};
        if (type->kind == CType::Kind::Float)
            return floatValue(number(value));
        if (type->kind == CType::Kind::Bool)
            return integerValue(truth(value), type);
        // Pointer to pointer keeps the target address and rewrites only its form.
        if (type->kind == CType::Kind::Pointer && value.type &&
            value.type->kind == CType::Kind::Pointer) {
            // Between pointer kinds the address is kept; a generic pointer gets its tag.
            std::uint8_t page = 0;
            const auto at = pointerTarget(value, page);
            if (at && type->pointer == PointerKind::Generic) {
                // The tag follows the resolved space: code and xdata get their own tags, every
                // other space the data tag.
                const std::uint8_t tag = at->space == Space::Code    ? kTagCode
                                         : at->space == Space::Xdata ? kTagXdata
                                                                     : kTagData;
                auto bytes = littleEndian(at->address, 2);
                bytes.push_back(tag);
                return rvalue(type, bytes);
            }
            // A non-generic target keeps as many low address bytes as it has: an xdata pointer to
            // 0x1234 cast to a data pointer keeps 0x34.
            if (at)
                return rvalue(type, littleEndian(at->address, type->size));
        }
        // Other casts, integer to pointer included, go through the integer value: (char *)0x1234
        // stores 34 12 00, and the zero third byte is the xdata tag.
        return integerValue(integer(value), type);
    }

    // Pointer plus or minus an integer scales by the target's size, at least 1, so an int pointer
    // to 0x100 plus 3 points to 0x106; integer plus pointer is swapped into that form. Two
    // pointers are compared or subtracted as plain numbers read from all their bytes, a generic
    // pointer's tag included.
    Value apply(const std::string& op, const Value& leftIn, const Value& rightIn)
    {
        const Value left = decay(leftIn);
        const Value right = decay(rightIn);
        const bool leftPointer = left.type && left.type->kind == CType::Kind::Pointer;
        const bool rightPointer = right.type && right.type->kind == CType::Kind::Pointer;
        if ((op == "+" || op == "-") && leftPointer && !rightPointer) {
            const std::size_t step =
                left.type->target ? std::max<std::size_t>(m_eval.sizeOf(*left.type->target, left.module), 1) : 1;
            const std::int64_t offset = integer(right) * static_cast<std::int64_t>(step);
            std::uint8_t page = 0;
            const auto at = pointerTarget(left, page);
            if (!at)
                throw EvalError{"pointer with an unknown memory tag"};
            const auto address =
                static_cast<std::uint32_t>(static_cast<std::int64_t>(at->address) +
                                           (op == "+" ? offset : -offset)) &
                0xFFFF;
            // Only the address bytes are rebuilt and the kind is kept: a data pointer to 0xF0 plus
            // 0x20 gives 0x110, stored as the single byte 0x10.
            auto bytes = littleEndian(address, std::min<std::size_t>(left.type->size, 2));
            // A generic pointer keeps its tag byte, so the sum stays in the same space.
            if (left.type->pointer == PointerKind::Generic)
                bytes.push_back(left.bytes.size() >= 3 ? left.bytes[2] : 0);
            Value result = rvalue(left.type, bytes);
            result.module = left.module;
            return result;
        }
        if (op == "+" && rightPointer && !leftPointer)
            return apply(op, right, left);
        // If either side is a float both become doubles; the result is stored as a 4-byte float,
        // and %, shifts and bitwise operators are refused.
        const bool isFloat = (left.type && left.type->kind == CType::Kind::Float) ||
                             (right.type && right.type->kind == CType::Kind::Float);
        const bool comparison =
            op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
        if (isFloat) {
            const double a = number(left);
            const double b = number(right);
            if (comparison) {
                const bool r = op == "==" ? a == b : op == "!=" ? a != b : op == "<" ? a < b
                               : op == ">" ? a > b : op == "<=" ? a <= b : a >= b;
                return integerValue(r, makeInteger(2, true));
            }
            if (op == "+")
                return floatValue(a + b);
            if (op == "-")
                return floatValue(a - b);
            if (op == "*")
                return floatValue(a * b);
            if (op == "/") {
                if (b == 0)
                    throw EvalError{"division by zero"};
                return floatValue(a / b);
            }
            throw EvalError{"operator " + op + " needs integers"};
        }
        // Both operands are first wrapped into the common type, as C converts them: comparing
        // unsigned int 0xFFFF with -1 turns -1 into 0xFFFF, so "==" gives 1.
        const CTypePtr type = arithmeticType(*scalarType(left), *scalarType(right));
        const unsigned bits = static_cast<unsigned>(type->size * 8);
        // Reduces a 64-bit result to the type's width, sign-extending for signed types and masking
        // for unsigned ones.
        const auto wrap = [&](std::int64_t v) {
            return type->isSigned ? signExtend(static_cast<std::uint64_t>(v), bits)
                                  : static_cast<std::int64_t>(static_cast<std::uint64_t>(v) &
                                                              ((std::uint64_t{1} << bits) - 1));
        };
        const std::int64_t a = wrap(integer(left));
        const std::int64_t b = wrap(integer(right));
        if (comparison) {
            const bool r = op == "==" ? a == b : op == "!=" ? a != b : op == "<" ? a < b
                           : op == ">" ? a > b : op == "<=" ? a <= b : a >= b;
            return integerValue(r, makeInteger(2, true));
        }
        std::int64_t r = 0;
        if (op == "+")
            r = a + b;
        else if (op == "-")
            r = a - b;
        else if (op == "*")
            r = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
        else if (op == "/" || op == "%") {
            if (b == 0)
                throw EvalError{"division by zero"};
            // Division by -1 is done as negation, which sidesteps the one quotient that overflows
            // a signed division.
            if (b == -1)
                r = op == "/" ? -a : 0;
            else
                r = op == "/" ? a / b : a % b;
        } else if (op == "<<" || op == ">>") {
            // A negative shift count or one of at least the type's width gives 0 for '<<' and the
            // sign fill for '>>'; in-range shifts are done in 64 bits and then wrapped, so 1 << 15
            // on int gives -32768.
            if (b < 0 || b >= static_cast<std::int64_t>(bits))
                r = op == "<<" ? 0 : (a < 0 ? -1 : 0);
            else
                r = op == "<<" ? static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b)
                               : a >> b;
        } else if (op == "&")
            r = a & b;
        else if (op == "|")
            r = a | b;
        else if (op == "^")
            r = a ^ b;
        // Every integer result is reduced to the common type, so 0x7FFF + 1 on int gives -32768.
        return integerValue(wrap(r), type);
    }

    Evaluator& m_eval;
    const Symbols& m_symbols;
    const Frame& m_frame;
    Lexer m_lexer;
    int m_depth = 0;
};

// Pdata maps to external RAM with its page added by the caller, the internal stack to indirect
// RAM, and every storage not listed (data, register, external stack, none) to directly addressed
// data memory.
Space spaceOf(Storage storage)
{
    switch (storage) {
    case Storage::Code:
        return Space::Code;
    case Storage::Xdata:
    case Storage::Pdata:
        return Space::Xdata;
    case Storage::Idata:
    case Storage::InternalStack:
        return Space::Idata;
    case Storage::Sfr:
        return Space::Sfr;
    case Storage::Bit:
    case Storage::Sbit:
        return Space::Bit;
    default:
        return Space::Data;
    }
}

} // namespace

// ---- Free functions ----

std::optional<std::int64_t> integerOf(const Value& value)
{
    // Optimised-out values have no number. Bool and sbit read as 0 or 1, integers sign-extend by
    // their size, and pointers give their raw bytes including a generic pointer's tag.
    if (!value.type || value.optimizedOut)
        return std::nullopt;
    const CType& type = *value.type;
    switch (type.kind) {
    case CType::Kind::Bool:
    case CType::Kind::Sbit:
        return unsignedOf(value.bytes, type.size) != 0 ? 1 : 0;
    case CType::Kind::Integer: {
        const std::uint64_t raw = unsignedOf(value.bytes, type.size);
        return type.isSigned ? signExtend(raw, static_cast<unsigned>(type.size * 8))
                             : static_cast<std::int64_t>(raw);
    }
    case CType::Kind::Bit: {
        // Shifts the field to bit 0 and masks its width: byte 0xB4 with offset 2 and width 3 gives
        // 0x2D & 7 = 5, which as a signed field is -3.
        const std::uint64_t raw = unsignedOf(value.bytes, type.size) >> type.bitOffset;
        const std::uint64_t field =
            type.bitWidth >= 64 ? raw : raw & ((std::uint64_t{1} << type.bitWidth) - 1);
        return type.isSigned && type.bitWidth > 1 ? signExtend(field, type.bitWidth)
                                                  : static_cast<std::int64_t>(field);
    }
    case CType::Kind::Pointer:
        return static_cast<std::int64_t>(unsignedOf(value.bytes, type.size));
    default:
        return std::nullopt;
    }
}

std::optional<double> numberOf(const Value& value)
{
    // A float reads its four little-endian bytes as an IEEE single; any type integerOf accepts
    // converts from its integer value.
    if (value.type && value.type->kind == CType::Kind::Float && value.bytes.size() >= 4 &&
        !value.optimizedOut)
        return static_cast<double>(
            std::bit_cast<float>(static_cast<std::uint32_t>(unsignedOf(value.bytes, 4))));
    if (const auto n = integerOf(value))
        return static_cast<double>(*n);
    return std::nullopt;
}

std::optional<ByteLocation> pointerTarget(const Value& value, std::uint8_t page)
{
    // All of the pointer's bytes must be loaded. The address is the low two bytes (just one for
    // one-byte pointers), and a generic pointer's third byte picks the space; an unknown tag gives
    // no location.
    if (!value.type || value.type->kind != CType::Kind::Pointer ||
        value.bytes.size() < value.type->size)
        return std::nullopt;
    const auto address = static_cast<std::uint32_t>(unsignedOf(value.bytes, 2));
    switch (value.type->pointer) {
    case PointerKind::Generic:
        switch (value.bytes[2]) {
        case kTagXdata:
            return ByteLocation{Space::Xdata, address};
        case kTagData:
            return ByteLocation{Space::Idata, address & 0xFF};
        case kTagPdata:
            // pdata addresses join the page from P2 with the low byte: pointer 0x34 with P2 = 0x12
            // reaches xdata 0x1234.
            return ByteLocation{Space::Xdata, (static_cast<std::uint32_t>(page) << 8) | (address & 0xFF)};
        case kTagCode:
            return ByteLocation{Space::Code, address};
        default:
            return std::nullopt;
        }
    case PointerKind::Code:
        return ByteLocation{Space::Code, address};
    case PointerKind::Xdata:
        return ByteLocation{Space::Xdata, address};
    case PointerKind::Data:
        return ByteLocation{Space::Data, address & 0xFF};
    case PointerKind::Idata:
        return ByteLocation{Space::Idata, address & 0xFF};
    case PointerKind::Pdata:
        return ByteLocation{Space::Xdata, (static_cast<std::uint32_t>(page) << 8) | (address & 0xFF)};
    }
    return std::nullopt;
}

// ---- Evaluator ----

std::size_t Evaluator::sizeOf(const Value& value) const
{
    // The size comes from the symbol tables, with the value's module used to find struct layouts.
    return value.type ? m_symbols.sizeOf(*value.type, value.module) : 0;
}

Status Evaluator::load(Value& value)
{
    // A value without locations keeps the bytes it has and counts as loaded.
    if (value.location.empty())
        return Status::success();
    std::vector<std::uint8_t> bytes(value.location.size());
    // One read per run of consecutive addresses in one space.
    for (std::size_t i = 0; i < value.location.size();) {
        // Groups consecutive addresses in one space into one read: $dptr's SFRs 0x82 and 0x83 are
        // read together, while bytes in registers of different spaces split into separate reads.
        std::size_t end = i + 1;
        while (end < value.location.size() &&
               value.location[end].space == value.location[i].space &&
               value.location[end].address == value.location[i].address + (end - i))
            ++end;
        const Status status = m_memory.read(value.location[i].space, value.location[i].address,
                                            std::span(bytes).subspan(i, end - i));
        if (!status)
            return status;
        i = end;
    }
    // value.bytes changes only after every read succeeded; a failure leaves the old bytes in
    // place.
    value.bytes = std::move(bytes);
    return Status::success();
}

EvalResult Evaluator::symbolValue(const CdbSymbol& symbol, const Frame& frame)
{
    EvalResult result;
    Value& value = result.value;
    value.type = symbol.type;
    value.module = symbol.module;
    if (!symbol.type) {
        result.error = symbol.name + " has no type";
        return result;
    }
    // The size is capped at kMaxValueBytes, so a large array gets locations only for its first
    // bytes.
    const std::size_t size = std::min(m_symbols.sizeOf(*symbol.type, symbol.module), kMaxValueBytes);
    try {
        switch (symbol.storage) {
        case Storage::Register: {
            // The registers hold the innermost function's values, so a register variable of an
            // outer frame is refused.
            if (!frame.innermost && !symbol.registers.empty()) {
                result.error = symbol.name + " is in a register and known in the innermost frame only";
                return result;
            }
            // A register symbol with no registers listed is reported as optimised out, with no
            // bytes, in any frame.
            if (symbol.registers.empty()) {
                value.optimizedOut = true;
                result.ok = true;
                return result;
            }
            std::uint8_t psw = 0;
            const Status status = m_memory.read(Space::Sfr, sfr::kPsw, {&psw, 1});
            if (!status) {
                result.error = status.error;
                return result;
            }
            // Registers r0–r7 resolve in the bank PSW selects now, as in registerValue.
            const unsigned bank = (psw >> 3) & 3u;
            value.inRegisters = true;
            for (const auto& reg : symbol.registers) {
                if (reg.size() == 2 && reg[0] == 'r' && reg[1] >= '0' && reg[1] <= '7')
                    value.location.push_back({Space::Data, bank * 8u + static_cast<unsigned>(reg[1] - '0')});
                else if (reg == "a" || reg == "acc")
                    value.location.push_back({Space::Sfr, sfr::kAcc});
                else if (reg == "b")
                    value.location.push_back({Space::Sfr, sfr::kB});
                else if (reg == "dpl")
                    value.location.push_back({Space::Sfr, sfr::kDpl});
                else if (reg == "dph")
                    value.location.push_back({Space::Sfr, sfr::kDph});
                else {
                    result.error = symbol.name + " is in register " + reg + ", which cannot be read";
                    return result;
                }
            }
            break;
        }
        case Storage::InternalStack: {
            if (!frame.frameBase) {
                result.error = symbol.name + " is on the stack and this frame's base is not known" +
                               (frame.frameBaseProblem.empty() ? "" : " (" + frame.frameBaseProblem + ")");
                return result;
            }
            // The stack offset is relative to the frame base and wraps in indirect RAM: base 0x40
            // with offset -3 gives 0x3D.
            const int base = *frame.frameBase + symbol.stackOffset;
            for (std::size_t i = 0; i < size; ++i)
                value.location.push_back({Space::Idata, static_cast<std::uint32_t>(base + static_cast<int>(i)) & 0xFF});
            break;
        }
        case Storage::ExternalStack:
            result.error = symbol.name + " is on the external stack, which is not supported";
            return result;
        case Storage::None:
            result.error = symbol.name + " has no storage";
            return result;
        case Storage::Sfr:
            if (!symbol.address) {
                result.error = "no address recorded for " + symbol.name;
                return result;
            }
            // __sfr16 and __sfr32 name their bytes' SFRs low byte first in the address.
            for (std::size_t i = 0; i < size; ++i)
                value.location.push_back({Space::Sfr, size == 1 ? *symbol.address & 0xFF
                                                                : (*symbol.address >> (8 * i)) & 0xFF});
            break;
        default: {
            if (!symbol.address) {
                result.error = "no address recorded for " + symbol.name;
                return result;
            }
            const Space space = spaceOf(symbol.storage);
            std::uint32_t base = *symbol.address;
            // A pdata symbol's recorded low byte is combined with the page in P2 read now.
            if (symbol.storage == Storage::Pdata) {
                std::uint8_t page = 0;
                const Status status = m_memory.read(Space::Sfr, sfr::kP2, {&page, 1});
                if (!status) {
                    result.error = status.error;
                    return result;
                }
                base = (static_cast<std::uint32_t>(page) << 8) | (base & 0xFF);
            }
            // A bit variable occupies one location in bit space regardless of its type's size.
            const std::size_t count = space == Space::Bit ? 1 : size;
            for (std::size_t i = 0; i < count; ++i)
                value.location.push_back({space, base + static_cast<std::uint32_t>(i)});
            break;
        }
        }
    } catch (const std::exception& e) {
        // Any standard exception raised while building the locations becomes the error text.
        result.error = e.what();
        return result;
    }
    const Status status = load(value);
    if (!status) {
        result.error = "cannot read " + symbol.name + ": " + status.error;
        return result;
    }
    result.ok = true;
    return result;
}

EvalResult Evaluator::evaluate(const std::string& text, const Frame& frame)
{
    EvalResult result;
    // Longer texts are refused before any parsing.
    if (text.size() > 4096) {
        result.error = "expression too long";
        return result;
    }
    try {
        // A new parser for each call; EvalError and any standard exception become the error text
        // and ok stays false.
        Parser parser(*this, m_symbols, frame, text);
        result.value = parser.parse();
        result.ok = true;
    } catch (const EvalError& error) {
        result.error = error.text;
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

// Struct members and array elements are each a child; a pointer has one child, its target, unless
// it points to void or to a function.
std::size_t Evaluator::childCount(const Value& value) const
{
    if (!value.type || value.optimizedOut)
        return 0;
    switch (value.type->kind) {
    case CType::Kind::Struct: {
        const CStruct* layout = m_symbols.structLayout(value.type->structName, value.module);
        return layout ? layout->members.size() : 0;
    }
    case CType::Kind::Array:
        return value.type->count;
    case CType::Kind::Pointer:
        return value.type->target && value.type->target->kind != CType::Kind::Void &&
                       value.type->target->kind != CType::Kind::Function
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

// Returns at most `limit` children starting at index `first`, so a large array can be shown page
// by page; each child's EvalResult carries its own error when it cannot be read.
std::vector<Evaluator::Child> Evaluator::children(const Value& value, std::size_t first,
                                                  std::size_t limit)
{
    std::vector<Child> result;
    if (!value.type || value.optimizedOut)
        return result;
    // A part of the value: its bytes from the parent when the parent holds them, else read.
    const auto part = [&](const CTypePtr& type, std::size_t offset) {
        EvalResult r;
        r.value.type = type;
        r.value.module = value.module;
        r.value.inRegisters = value.inRegisters;
        const std::size_t size = std::min(m_symbols.sizeOf(*type, value.module), kMaxValueBytes);
        // Checks that location i is the first address plus i, using the element's index within the
        // vector.
        const bool contiguous =
            !value.location.empty() &&
            std::all_of(value.location.begin(), value.location.end(), [&](const ByteLocation& l) {
                return l.space == value.location.front().space &&
                       l.address == value.location.front().address + static_cast<std::uint32_t>(&l - value.location.data());
            });
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t at = offset + i;
            if (at < value.location.size())
                r.value.location.push_back(value.location[at]);
            else if (contiguous)
                r.value.location.push_back({value.location.front().space,
                                            value.location.front().address + static_cast<std::uint32_t>(at)});
            if (at < value.bytes.size())
                r.value.bytes.push_back(value.bytes[at]);
        }
        if (r.value.location.size() != size)
            r.value.location.clear();
        // Clearing first means a child with no locations comes back empty from load and is
        // reported as not in memory, not given partial bytes.
        if (r.value.bytes.size() != size) {
            r.value.bytes.clear();
            const Status status = load(r.value);
            if (!status || r.value.bytes.size() != size) {
                r.error = status ? "not in memory" : status.error;
                return r;
            }
        }
        r.ok = true;
        return r;
    };
    switch (value.type->kind) {
    case CType::Kind::Struct: {
        const CStruct* layout = m_symbols.structLayout(value.type->structName, value.module);
        if (!layout)
            return result;
        for (std::size_t i = first; i < layout->members.size() && result.size() < limit; ++i)
            result.push_back({layout->members[i].name, part(layout->members[i].type, layout->members[i].offset)});
        break;
    }
    case CType::Kind::Array: {
        // Element i starts at i times the element size within the array.
        const std::size_t step = m_symbols.sizeOf(*value.type->target, value.module);
        for (std::size_t i = first; i < value.type->count && result.size() < limit; ++i)
            result.push_back({"[" + std::to_string(i) + "]", part(value.type->target, i * step)});
        break;
    }
    case CType::Kind::Pointer: {
        // A pointer's one child is produced only on the first page.
        if (childCount(value) == 0 || first > 0)
            break;
        std::uint8_t page = 0;
        if (value.type->pointer == PointerKind::Pdata ||
            (value.type->pointer == PointerKind::Generic && value.bytes.size() >= 3 &&
             value.bytes[2] == kTagPdata))
            (void)m_memory.read(Space::Sfr, sfr::kP2, {&page, 1});
        EvalResult r;
        const auto at = pointerTarget(value, page);
        if (!at) {
            r.error = "pointer with an unknown memory tag";
        } else {
            r.value.type = value.type->target;
            r.value.module = value.module;
            const std::size_t size = std::min(m_symbols.sizeOf(*value.type->target, value.module), kMaxValueBytes);
            for (std::size_t i = 0; i < size; ++i)
                r.value.location.push_back({at->space, (at->address + static_cast<std::uint32_t>(i)) & 0xFFFF});
            const Status status = load(r.value);
            r.ok = status.ok;
            r.error = status.error;
        }
        result.push_back({"*", std::move(r)});
        break;
    }
    default:
        break;
    }
    return result;
}

// Turns the source into exactly as many bytes as the target has locations, then writes them in
// runs of consecutive addresses; a write that fails partway leaves earlier runs written.
Status Evaluator::assign(const Value& target, const Value& source)
{
    if (!target.type || target.location.empty())
        return Status::failure("cannot assign to a value that is not in memory");
    const CType& type = *target.type;
    std::vector<std::uint8_t> bytes;
    // Floats convert to integers after clamping into the 64-bit range, and infinity or NaN is
    // refused; arrays cannot be used as integers.
    const auto integerSource = [&]() -> std::optional<std::int64_t> {
        if (source.type && source.type->kind == CType::Kind::Float) {
            const auto n = numberOf(source);
            if (!n || !std::isfinite(*n))
                return std::nullopt;
            return static_cast<std::int64_t>(std::clamp(*n, -9.2e18, 9.2e18));
        }
        if (source.type && source.type->kind == CType::Kind::Array)
            return std::nullopt;
        return integerOf(source);
    };
    switch (type.kind) {
    case CType::Kind::Struct:
    case CType::Kind::Array:
        // Structs and arrays copy whole: the source must be of the same size and have all its
        // bytes loaded.
        if (!source.type || sizeOf(source) != sizeOf(target) || source.bytes.size() != target.location.size())
            return Status::failure("cannot assign a " +
                                   (source.type ? typeName(*source.type) : std::string("void")) +
                                   " to a " + typeName(type));
        bytes = source.bytes;
        break;
    case CType::Kind::Float: {
        const auto n = numberOf(source);
        if (!n)
            return Status::failure("not a number");
        bytes = littleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(*n)), 4);
        break;
    }
    case CType::Kind::Bool:
    case CType::Kind::Sbit: {
        const auto n = integerSource();
        if (!n)
            return Status::failure("not a number");
        bytes = {static_cast<std::uint8_t>(*n != 0)};
        // In bit space a bool takes one location; elsewhere the 0 or 1 goes in the low byte and
        // the rest is zero-filled.
        if (target.location.front().space != Space::Bit)
            bytes.resize(target.location.size(), 0);
        break;
    }
    case CType::Kind::Bit: {
        const auto n = integerSource();
        if (!n)
            return Status::failure("not a number");
        if (target.location.front().space == Space::Bit) {
            bytes = {static_cast<std::uint8_t>(*n & 1)};
            break;
        }
        // A bit field: read, change its bits, write the whole unit back.
        Value current = target;
        const Status status = load(current);
        if (!status)
            return status;
        // The current unit is read fresh from the target, so neighbouring fields keep their
        // current values.
        std::uint64_t unit = unsignedOf(current.bytes, current.bytes.size());
        const std::uint64_t mask = (type.bitWidth >= 64 ? ~std::uint64_t{0}
                                                        : (std::uint64_t{1} << type.bitWidth) - 1)
                                   << type.bitOffset;
        // Width 3 at offset 2 storing 5 into 0xFF: mask 0x1C, 0xFF & ~0x1C = 0xE3, OR 5 << 2 =
        // 0x14 gives 0xF7.
        unit = (unit & ~mask) | ((static_cast<std::uint64_t>(*n) << type.bitOffset) & mask);
        bytes = littleEndian(unit, current.bytes.size());
        break;
    }
    case CType::Kind::Integer:
    case CType::Kind::Pointer: {
        const auto n = integerSource();
        if (!n)
            return Status::failure("not a number");
        // Truncated to the target's bytes: 0x12345 into an int stores 45 23.
        bytes = littleEndian(static_cast<std::uint64_t>(*n), target.location.size());
        break;
    }
    default:
        return Status::failure("cannot assign to a " + typeName(type));
    }
    // Catches a converted size that differs from the target's locations, such as a bool that has
    // several locations in bit space.
    if (bytes.size() != target.location.size())
        return Status::failure("size mismatch in assignment");
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t end = i + 1;
        while (end < bytes.size() && target.location[end].space == target.location[i].space &&
               target.location[end].address == target.location[i].address + (end - i))
            ++end;
        const Status status = m_memory.write(target.location[i].space, target.location[i].address,
                                             std::span<const std::uint8_t>(bytes).subspan(i, end - i));
        if (!status)
            return status;
        i = end;
    }
    return Status::success();
}

namespace {

constexpr int kSpRegister = 0x81; // SP as an instruction operand

// Where a function sets up its frame: the address from which _bp is its own and its stack
// locals and parameters are in place (after the prologue), the address from which they are
// being taken down (the epilogue's `mov sp,_bp` or `pop _bp`), and the address of that pop.
struct FrameCode {
    // True only when a write to _bp is found and a later pop of _bp as well.
    bool keepsFrame = false;
    std::uint32_t setAt = 0;   // the instruction after the one that writes _bp
    std::uint32_t readyAt = 0; // after the prologue
    // Equal to popAt unless a "mov sp,_bp" directly precedes the pop, in which case it is that
    // instruction's address.
    std::uint32_t leaveAt = 0;
    std::uint32_t popAt = 0;
};

// Reads the function's code from start through end and walks it instruction by instruction using
// the disassembler's lengths. The first write to _bp sets setAt, the prologue instructions right
// after it move readyAt, and each "pop _bp" after the write moves popAt, so the last one in the
// code is kept.
Status frameCode(const CdbFunction& function, std::uint8_t bp, MemoryAccess& memory, FrameCode& out)
{
    const std::uint32_t start = *function.start;
    const std::uint32_t end = *function.end;
    // end is the address of the last instruction, so the code read is end - start + 1 bytes; a
    // reversed range or one past 16 bits is refused.
    if (end < start || end > 0xFFFF)
        return Status::failure("the code of " + function.name + " is not recorded");
    std::vector<std::uint8_t> code(end - start + 1);
    if (Status s = memory.read(Space::Code, start, code); !s)
        return s;
    // Past the end it yields -1, which matches no byte, so a truncated operand never counts as a
    // match.
    const auto at = [&](std::size_t offset) -> int { return offset < code.size() ? code[offset] : -1; };
    out = {};
    bool set = false;
    bool prologue = false;
    std::size_t previous = code.size();
    for (std::size_t offset = 0; offset < code.size();) {
        const std::uint8_t op = code[offset];
        const std::size_t length = debugcore::instructionLength(op);
        const bool writesBp = (op == 0x85 && at(offset + 1) == kSpRegister && at(offset + 2) == bp) // mov _bp,sp
                              || (op == 0xF5 && at(offset + 1) == bp);                      // mov _bp,a
        // Only the first write to _bp counts as setting up the frame.
        if (!set && writesBp) {
            set = prologue = true;
            out.setAt = out.readyAt = start + static_cast<std::uint32_t>(offset + length);
        } else if (prologue) {
            // The prologue goes on with the first parameter's bytes pushed and room made for
            // the locals: push dpl/dph/b/acc, inc sp, add a,#n / mov sp,a.
            const bool part = (op == 0xC0 && (at(offset + 1) == 0x82 || at(offset + 1) == 0x83 ||
                                              at(offset + 1) == 0xF0 || at(offset + 1) == 0xE0)) ||
                              (op == 0x05 && at(offset + 1) == kSpRegister) || op == 0x24 ||
                              (op == 0xF5 && at(offset + 1) == kSpRegister);
            // The first instruction that is not part of the prologue ends it; readyAt stays after
            // the last one that was.
            if (part)
                out.readyAt = start + static_cast<std::uint32_t>(offset + length);
            else
                prologue = false;
        }
        if (set && op == 0xD0 && at(offset + 1) == bp) { // pop _bp
            out.popAt = start + static_cast<std::uint32_t>(offset);
            out.leaveAt = out.popAt;
            // previous holds the offset of the instruction before this one; it starts at
            // code.size() so the first instruction has no predecessor.
            if (previous < offset && code[previous] == 0x85 && at(previous + 1) == bp && at(previous + 2) == kSpRegister)
                out.leaveAt = start + static_cast<std::uint32_t>(previous); // mov sp,_bp
        }
        previous = offset;
        offset += length;
    }
    out.keepsFrame = set && out.popAt != 0;
    // A function that writes _bp but never pops it is reported, since its callers' _bp cannot be
    // recovered.
    if (set && !out.keepsFrame)
        return Status::failure(function.name + " sets _bp but never restores it");
    return Status::success();
}

} // namespace

// pcs run from the innermost frame outward. Each frame gets a base or a problem text; once the
// chain breaks, every outer frame gets the breaking reason, because its _bp can no longer be
// followed.
std::vector<FrameBase> frameBases(const Symbols& symbols, MemoryAccess& memory,
                                  const std::vector<std::uint32_t>& pcs)
{
    std::vector<FrameBase> bases(pcs.size());
    const auto bp = symbols.framePointer();
    if (!bp) {
        for (auto& base : bases)
            base.problem = "the program's .cdb and .map do not give the address of _bp";
        return bases;
    }
    std::uint8_t current = 0;
    // _bp's current value is read from data memory at the address the symbol tables give.
    if (Status s = memory.read(Space::Data, *bp, {&current, 1}); !s) {
        for (auto& base : bases)
            base.problem = "_bp cannot be read: " + s.error;
        return bases;
    }
    // `current` is the _bp value as it stands while frame i runs at pcs[i]. Each frame finds
    // the value its caller had: the same when it keeps no frame or has not set it up yet (or
    // has popped it), else the copy it pushed at its own base.
    std::string broken;
    for (std::size_t i = 0; i < pcs.size(); ++i) {
        if (!broken.empty()) {
            bases[i].problem = broken;
            continue;
        }
        const CdbFunction* function = symbols.functionRecordAt(pcs[i]);
        if (!function || !function->start || !function->end) {
            bases[i].problem = "no function is recorded at this address";
            broken = "a frame above it is in code the debug file does not describe";
            continue;
        }
        FrameCode code;
        if (Status s = frameCode(*function, *bp, memory, code); !s) {
            bases[i].problem = s.error;
            broken = "the frame base of " + function->name + " above it is not known";
            continue;
        }
        const std::uint32_t pc = pcs[i];
        // A function without a frame leaves _bp as its caller found it, so the walk continues with
        // the same value.
        if (!code.keepsFrame) {
            bases[i].problem = function->name + " keeps no frame on the stack";
            continue; // _bp is the caller's throughout
        }
        // Between the write to _bp and its pop, _bp is this function's own; before or after that
        // span it is still the caller's.
        const bool own = pc >= code.setAt && pc <= code.popAt;
        // The base is trusted only after the prologue and before the epilogue starts, when the
        // locals are in place.
        if (pc >= code.readyAt && pc < code.leaveAt)
            bases[i].base = current;
        else
            bases[i].problem = function->name + " is setting up or taking down its frame here";
        if (own) {
            std::uint8_t saved = 0;
            // The caller's _bp was pushed at this frame's base: with _bp 0x45 and idata[0x45] =
            // 0x38, the caller's frame base is 0x38.
            if (Status s = memory.read(Space::Idata, current, {&saved, 1}); !s) {
                broken = "the saved _bp cannot be read: " + s.error;
                continue;
            }
            current = saved;
        }
    }
    return bases;
}

// Builds the frame for the stopped pc; reading the frame base costs target reads, so it is done
// only when some local at the pc lives on the internal stack.
Frame innermostFrame(const Symbols& symbols, MemoryAccess& memory, std::uint32_t pc)
{
    Frame frame;
    frame.pc = pc;
    // Only a function with stack locals needs its base: the others cost no target reads.
    const auto locals = symbols.localsAt(pc);
    if (std::none_of(locals.begin(), locals.end(),
                     [](const CdbSymbol* local) { return local->storage == Storage::InternalStack; }))
        return frame;
    // A single pc makes frameBases compute just this frame from the live _bp.
    const FrameBase base = frameBases(symbols, memory, {pc}).front();
    frame.frameBase = base.base;
    frame.frameBaseProblem = base.problem;
    return frame;
}

} // namespace kfp::debug
