// The .cdb reader: type chains, symbol storage, structure layouts and the linker's address
// records, and what it does with records it does not know or cannot read.
#include "app/debug/cdb_file.h"

#include <gtest/gtest.h>

namespace kfp::debug {
namespace {

// Linear search that returns the first symbol whose name matches exactly, or null when none does.
// The pointer points into file.symbols, so it is good only while that vector is left unchanged.
const CdbSymbol* find(const CdbFile& file, const std::string& name)
{
    for (const auto& s : file.symbols)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Each case is one S record. The test checks two things: the C spelling that typeName gives for
// its type chain, and the size the record carries in braces.
TEST(CdbFile, TypeChainsGiveTheCTypes)
{
    struct Case {
        const char* record;
        const char* type;
        std::size_t size;
    };
    // The records differ only in the braced type chain and the field after the closing
    // parenthesis. For example, {12}DA2d,DA3d,SI:S gives "int [2][3]" with size 12, which is 2 × 3
    // elements of 2 bytes. DC,DF,SV:S gives a code pointer to a function.
    const Case cases[] = {
        {"S:G$v$0_0$0({1}SC:U),E,0,0", "unsigned char", 1},
        {"S:G$v$0_0$0({1}SC:S),E,0,0", "char", 1},
        {"S:G$v$0_0$0({2}SI:S),E,0,0", "int", 2},
        {"S:G$v$0_0$0({4}SL:U),E,0,0", "unsigned long", 4},
        {"S:G$v$0_0$0({8}SI:S),E,0,0", "long long", 8}, // SDCC tells int sizes by the size
        {"S:G$v$0_0$0({4}SF:S),E,0,0", "float", 4},
        {"S:G$v$0_0$0({1}:S),E,0,0", "_Bool", 1},
        {"S:G$v$0_0$0({1}SB0$1:U),H,0,0", "__bit", 1},
        {"S:G$v$0_0$0({1}SX:U),J,0,0", "__sbit", 1},
        {"S:G$v$0_0$0({8}DA4d,SI:S),F,0,0", "int [4]", 8},
        {"S:G$v$0_0$0({12}DA2d,DA3d,SI:S),E,0,0", "int [2][3]", 12},
        {"S:G$v$0_0$0({24}DA2d,DA3d,SL:S),E,0,0", "long [2][3]", 24},
        {"S:G$v$0_0$0({3}DG,STsample:S),E,0,0", "struct sample *", 3},
        {"S:G$v$0_0$0({2}DX,SI:S),E,0,0", "int __xdata *", 2},
        {"S:G$v$0_0$0({2}DC,SC:U),E,0,0", "unsigned char __code *", 2},
        {"S:G$v$0_0$0({1}DD,SC:U),E,0,0", "unsigned char __data *", 1},
        {"S:G$v$0_0$0({1}DI,SC:U),E,0,0", "unsigned char __idata *", 1},
        {"S:G$v$0_0$0({1}DP,SC:U),E,0,0", "unsigned char __pdata *", 1},
        {"S:G$v$0_0$0({2}DC,DF,SV:S),E,0,0", "void (__code *)()", 2},
        {"S:G$v$0_0$0({7}STsample:S),E,0,0", "struct sample", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        // An M line comes first, so the S record is the second line and the only symbol the file
        // can hold.
        const auto result = readCdb(std::string("M:m\n") + c.record + "\n");
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.file.symbols.size(), 1u);
        const auto& type = *result.file.symbols[0].type;
        EXPECT_EQ(typeName(type), c.type);
        EXPECT_EQ(type.size, c.size);
    }
}

TEST(CdbFile, SymbolsCarryScopeStorageRegistersAndAddresses)
{
    // Functions get their start from L records without X and their end from L records with the X
    // prefix. For example, 10F and 137 become start 0x10F and end 0x137. The C record and the A
    // record share address FE.
    const char* text =
        "M:filter\n"
        "F:G$scale$0_0$0({2}DF,SI:S),Z,0,0,0,0,0\n"
        "F:G$isr$0_0$0({2}DF,SV:S),Z,0,0,1,3,2\n"
        "F:Ffilter$helper$0_0$0({2}DF,SV:S),Z,0,0,0,0,0\n"
        "S:Lfilter.scale$result$1_0$5({2}SI:S),R,0,0,[r6,r7]\n"
        "S:Lfilter.scale$raw$1_0$4({2}SI:S),R,0,0,[]\n"
        "S:Lfilter.scale$shift$1_0$4({1}SC:U),E,0,0\n"
        "S:Lreent$y$1_0$3({6}DA3d,SI:S),B,1,-4\n"
        "S:Ffilter$next_slot$0_0$0({1}SC:U),E,0,0\n"
        "L:Lfilter.scale$shift$1_0$4:22\n"
        "L:Ffilter$next_slot$0_0$0:21\n"
        "L:G$scale$0$0:10F\n"
        "L:XG$scale$0$0:137\n"
        "L:Ffilter$helper$0$0:200\n"
        "L:XFfilter$helper$0$0:210\n"
        "L:C$filter.c$12$1_0$5:FE\n"
        "L:A$filter$120:FE\n";
    const auto result = readCdb(text);
    ASSERT_TRUE(result.ok) << result.error;
    const CdbFile& file = result.file;

    // The scope text Lfilter.scale splits into module filter and function scale. The 1_0$5 part
    // gives level 1 and block 5.
    const CdbSymbol* r = find(file, "result");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scope, CdbSymbol::Scope::Local);
    EXPECT_EQ(r->module, "filter");
    EXPECT_EQ(r->function, "scale");
    EXPECT_EQ(r->level, 1);
    EXPECT_EQ(r->block, 5);
    EXPECT_EQ(r->storage, Storage::Register);
    EXPECT_EQ(r->registers, (std::vector<std::string>{"r6", "r7"}));
    // An empty register list [] is read as no registers rather than as an error.
    EXPECT_TRUE(find(file, "raw")->registers.empty());
    // L record addresses are hex: 22 gives 0x22.
    EXPECT_EQ(find(file, "shift")->address, 0x22u);
    EXPECT_EQ(find(file, "next_slot")->scope, CdbSymbol::Scope::File);
    EXPECT_EQ(find(file, "next_slot")->address, 0x21u);
    // The module comes from the preceding M line. The fields B,1,-4 give stack storage, onStack
    // true and offset -4.
    const CdbSymbol* y = find(file, "y"); // older SDCC: local scope without the module
    EXPECT_EQ(y->function, "reent");
    EXPECT_EQ(y->module, "filter");
    EXPECT_EQ(y->storage, Storage::InternalStack);
    EXPECT_TRUE(y->onStack);
    EXPECT_EQ(y->stackOffset, -4);

    // Functions keep their F record order: scale, isr, then helper.
    ASSERT_EQ(file.functions.size(), 3u);
    EXPECT_EQ(file.functions[0].start, 0x10Fu);
    EXPECT_EQ(file.functions[0].end, 0x137u);
    // The last three F fields of isr, 1,3,2, give the interrupt flag, interrupt number 3 and
    // register bank 2.
    EXPECT_TRUE(file.functions[1].isInterrupt);
    EXPECT_EQ(file.functions[1].interruptNumber, 3);
    EXPECT_EQ(file.functions[1].registerBank, 2);
    EXPECT_FALSE(file.functions[1].start); // no linker record
    // The F scope with a module marks the function static, and its start comes from the
    // L:Ffilter$helper record.
    EXPECT_TRUE(file.functions[2].isStatic);
    EXPECT_EQ(file.functions[2].start, 0x200u);

    // Only the C record gives a line entry. The A record at the same address FE adds none.
    ASSERT_EQ(file.lines.size(), 1u);
    EXPECT_EQ(file.lines[0].file, "filter.c");
    EXPECT_EQ(file.lines[0].line, 12);
    EXPECT_EQ(file.lines[0].address, 0xFEu);
}

TEST(CdbFile, StructureLayoutsNestAndOverlap)
{
    // In outer, the members sit at offsets 0, 1 and 13, and the last is a 3-byte pointer, so the
    // size is 13 + 3 = 16. In inner, both bit fields sit at offset 0 in one byte, with b at bit 3
    // and width 5. In u, both members sit at offset 0, so its size is that of the larger member.
    const char* text =
        "M:t\n"
        "T:Ft$inner[({0}S:S$a$0_0$0({1}SB0$3:U),Z,0,0)({0}S:S$b$0_0$0({1}SB3$5:U),Z,0,0)]\n"
        "T:Ft$outer[({0}S:S$in$0_0$0({1}STinner:S),Z,0,0)({1}S:S$arr$0_0$0({12}DA2d,DA3d,SI:S),Z,"
        "0,0)({13}S:S$next$0_0$0({3}DG,STouter:S),Z,0,0)]\n"
        "T:Ft$u[({0}S:S$i$0_0$0({2}SI:S),Z,0,0)({0}S:S$c$0_0$0({2}DA2d,SC:U),Z,0,0)]\n";
    const auto result = readCdb(text);
    ASSERT_TRUE(result.ok) << result.error;
    // Structures are keyed by their scope text without the leading F, here t$outer.
    const auto& outer = result.file.structs.at("t$outer");
    ASSERT_EQ(outer.members.size(), 3u);
    EXPECT_EQ(outer.size, 16u);
    EXPECT_EQ(outer.members[1].name, "arr");
    EXPECT_EQ(outer.members[1].offset, 1u);
    EXPECT_EQ(outer.members[2].offset, 13u);
    // The pointer member's base names outer itself, so a structure can refer to its own type by
    // name.
    EXPECT_EQ(typeName(*outer.members[2].type), "struct outer *");
    const auto& inner = result.file.structs.at("t$inner");
    EXPECT_EQ(inner.size, 1u);
    EXPECT_EQ(inner.members[1].type->bitOffset, 3u);
    EXPECT_EQ(inner.members[1].type->bitWidth, 5u);
    EXPECT_EQ(result.file.structs.at("t$u").size, 2u); // a union: members overlap
}

// The lines end in a mix of CRLF and LF, and one line is blank. Besides the M and S records, three
// of the remaining four lines count as skipped. The CR before a newline does not break the S
// record.
TEST(CdbFile, UnknownRecordsAreSkipped)
{
    const auto result = readCdb("M:m\r\nQ:something new\nZZ\n\nS:G$v$0_0$0({1}SC:U),E,0,0\r\n"
                                "L:Q$odd$0:12\n");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.file.symbols.size(), 1u);
    EXPECT_EQ(result.file.skippedRecords, 3u);
}

TEST(CdbFile, MalformedRecordsFailWithTheirLine)
{
    const char* bad[] = {
        "S:G$v$0_0$0({1}SC:U,E,0,0",           // unbalanced
        "S:G$v$0_0$0({1}SC:X),E,0,0",          // bad sign
        "S:G$v$0_0$0({x}SC:U),E,0,0",          // bad size
        "S:G$v$0_0$0({2}DA2,SC:U),E,0,0",      // array without 'd'
        "S:G$v$0_0$0({2}DQ,SC:U),E,0,0",       // unknown declarator
        "S:G$v$0_0$0({2}DG:U),E,0,0",          // declarator without a base
        "S:G$v$0_0$0({1}SC:U),E,0",            // missing field
        "S:G$v$0_0$0({1}SC:U),E,x,0",          // bad flag
        "S:Q$v$0_0$0({1}SC:U),E,0,0",          // unknown scope
        "S:G$$0_0$0({1}SC:U),E,0,0",           // no name
        "S:G$v$0_0$0({1}SC:U),R,0,0,[r1",      // unterminated registers
        "S:G$v$0_0$0({1}SB0$0:U),H,0,0",       // zero-width bit field
        "L:G$v$0_0$0:XYZ",                     // bad address
        "L:G$v$0_0$0:123456789",               // address too long
        "L:C$f.c$x$0_0$0:10",                  // bad line number
        "L:G$v$0_0$0",                         // no address
        "T:Fm$s[({0}S:S$a$0_0$0({1}SC:U),Z,0,0)",  // unterminated member list
        "T:m$s[]",                             // no file scope
        "M:",                                  // module without a name
        "F:G$f$0_0$0({2}DF,SV:S),Z,0,0,0,999,0",  // interrupt number out of range
    };
    for (const char* record : bad) {
        SCOPED_TRACE(record);
        const auto result = readCdb(std::string("M:m\n") + record + "\n");
        EXPECT_FALSE(result.ok);
        // rfind with position 0 only matches at the start, so this checks the error begins with
        // the prefix.
        EXPECT_EQ(result.error.rfind("line 2: ", 0), 0u) << result.error;
    }
}

// Empty text and text with no cdb records both fail instead of giving an empty file. A file that
// cannot be read gives an error that names its path.
TEST(CdbFile, EmptyOrForeignTextIsAnError)
{
    EXPECT_FALSE(readCdb("").ok);
    EXPECT_FALSE(readCdb("hello world\nthis is not a cdb\n").ok);
    const auto missing = readCdbFile("/nonexistent/example.cdb");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("/nonexistent/example.cdb"), std::string::npos);
}

} // namespace
} // namespace kfp::debug
