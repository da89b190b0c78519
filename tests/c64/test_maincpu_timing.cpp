/* The main CPU's cycle timing: the cycle count of every opcode, where the
 * clock stands at each mem_access through the page tables (dummy reads
 * included), the read-modify-write flag, the opcode fetch (direct window and
 * page readers), the program counter at the top of memory, branches and
 * JMP indirect. */
#include "test_maincpu_harness.h"

#include <sstream>

using namespace cputest;

namespace {

/* The opcode map: mnemonic, addressing mode, cycles ("+": one more when the
 * indexed address leaves the base's page; branches 2/3/4; JAM "-"). */
const char *const opcode_map[256] = {
    /* 0x */ "BRK imp 7", "ORA izx 6", "JAM imp -", "SLO izx 8", "NOOP zp 3", "ORA zp 3", "ASL zp 5", "SLO zp 5",
    "PHP imp 3", "ORA imm 2", "ASL acc 2", "ANC imm 2", "NOOP abs 4", "ORA abs 4", "ASL abs 6", "SLO abs 6",
    /* 1x */ "BPL rel 2/3/4", "ORA izy 5+", "JAM imp -", "SLO izy 8", "NOOP zpx 4", "ORA zpx 4", "ASL zpx 6",
    "SLO zpx 6", "CLC imp 2", "ORA aby 4+", "NOOP imp 2", "SLO aby 7", "NOOP abx 4+", "ORA abx 4+", "ASL abx 7",
    "SLO abx 7",
    /* 2x */ "JSR abs 6", "AND izx 6", "JAM imp -", "RLA izx 8", "BIT zp 3", "AND zp 3", "ROL zp 5", "RLA zp 5",
    "PLP imp 4", "AND imm 2", "ROL acc 2", "ANC imm 2", "BIT abs 4", "AND abs 4", "ROL abs 6", "RLA abs 6",
    /* 3x */ "BMI rel 2/3/4", "AND izy 5+", "JAM imp -", "RLA izy 8", "NOOP zpx 4", "AND zpx 4", "ROL zpx 6",
    "RLA zpx 6", "SEC imp 2", "AND aby 4+", "NOOP imp 2", "RLA aby 7", "NOOP abx 4+", "AND abx 4+", "ROL abx 7",
    "RLA abx 7",
    /* 4x */ "RTI imp 6", "EOR izx 6", "JAM imp -", "SRE izx 8", "NOOP zp 3", "EOR zp 3", "LSR zp 5", "SRE zp 5",
    "PHA imp 3", "EOR imm 2", "LSR acc 2", "ASR imm 2", "JMP abs 3", "EOR abs 4", "LSR abs 6", "SRE abs 6",
    /* 5x */ "BVC rel 2/3/4", "EOR izy 5+", "JAM imp -", "SRE izy 8", "NOOP zpx 4", "EOR zpx 4", "LSR zpx 6",
    "SRE zpx 6", "CLI imp 2", "EOR aby 4+", "NOOP imp 2", "SRE aby 7", "NOOP abx 4+", "EOR abx 4+", "LSR abx 7",
    "SRE abx 7",
    /* 6x */ "RTS imp 6", "ADC izx 6", "JAM imp -", "RRA izx 8", "NOOP zp 3", "ADC zp 3", "ROR zp 5", "RRA zp 5",
    "PLA imp 4", "ADC imm 2", "ROR acc 2", "ARR imm 2", "JMP ind 5", "ADC abs 4", "ROR abs 6", "RRA abs 6",
    /* 7x */ "BVS rel 2/3/4", "ADC izy 5+", "JAM imp -", "RRA izy 8", "NOOP zpx 4", "ADC zpx 4", "ROR zpx 6",
    "RRA zpx 6", "SEI imp 2", "ADC aby 4+", "NOOP imp 2", "RRA aby 7", "NOOP abx 4+", "ADC abx 4+", "ROR abx 7",
    "RRA abx 7",
    /* 8x */ "NOOP imm 2", "STA izx 6", "NOOP imm 2", "SAX izx 6", "STY zp 3", "STA zp 3", "STX zp 3", "SAX zp 3",
    "DEY imp 2", "NOOP imm 2", "TXA imp 2", "ANE imm 2", "STY abs 4", "STA abs 4", "STX abs 4", "SAX abs 4",
    /* 9x */ "BCC rel 2/3/4", "STA izy 6", "JAM imp -", "SHA izy 6", "STY zpx 4", "STA zpx 4", "STX zpy 4",
    "SAX zpy 4", "TYA imp 2", "STA aby 5", "TXS imp 2", "SHS aby 5", "SHY abx 5", "STA abx 5", "SHX aby 5",
    "SHA aby 5",
    /* Ax */ "LDY imm 2", "LDA izx 6", "LDX imm 2", "LAX izx 6", "LDY zp 3", "LDA zp 3", "LDX zp 3", "LAX zp 3",
    "TAY imp 2", "LDA imm 2", "TAX imp 2", "LXA imm 2", "LDY abs 4", "LDA abs 4", "LDX abs 4", "LAX abs 4",
    /* Bx */ "BCS rel 2/3/4", "LDA izy 5+", "JAM imp -", "LAX izy 5+", "LDY zpx 4", "LDA zpx 4", "LDX zpy 4",
    "LAX zpy 4", "CLV imp 2", "LDA aby 4+", "TSX imp 2", "LAS aby 4+", "LDY abx 4+", "LDA abx 4+", "LDX aby 4+",
    "LAX aby 4+",
    /* Cx */ "CPY imm 2", "CMP izx 6", "NOOP imm 2", "DCP izx 8", "CPY zp 3", "CMP zp 3", "DEC zp 5", "DCP zp 5",
    "INY imp 2", "CMP imm 2", "DEX imp 2", "SBX imm 2", "CPY abs 4", "CMP abs 4", "DEC abs 6", "DCP abs 6",
    /* Dx */ "BNE rel 2/3/4", "CMP izy 5+", "JAM imp -", "DCP izy 8", "NOOP zpx 4", "CMP zpx 4", "DEC zpx 6",
    "DCP zpx 6", "CLD imp 2", "CMP aby 4+", "NOOP imp 2", "DCP aby 7", "NOOP abx 4+", "CMP abx 4+", "DEC abx 7",
    "DCP abx 7",
    /* Ex */ "CPX imm 2", "SBC izx 6", "NOOP imm 2", "ISB izx 8", "CPX zp 3", "SBC zp 3", "INC zp 5", "ISB zp 5",
    "INX imp 2", "SBC imm 2", "NOP imp 2", "USBC imm 2", "CPX abs 4", "SBC abs 4", "INC abs 6", "ISB abs 6",
    /* Fx */ "BEQ rel 2/3/4", "SBC izy 5+", "JAM imp -", "ISB izy 8", "NOOP zpx 4", "SBC zpx 4", "INC zpx 6",
    "ISB zpx 6", "SED imp 2", "SBC aby 4+", "NOOP imp 2", "ISB aby 7", "NOOP abx 4+", "SBC abx 4+", "INC abx 7",
    "ISB abx 7",
};

// The parsed form of one opcode_map string. A JAM entry keeps cycles at 0, and a branch keeps just
// its first figure, the count for a branch not taken.
struct opcode_entry {
    std::string mnemonic, mode;
    int cycles = 0;
    // Set by a trailing "+"; check_every_opcode then adds one cycle when the index carries the
    // address into the next page.
    bool plus = false;
};

opcode_entry parse_entry(int opcode)
{
    std::istringstream in(opcode_map[opcode]);
    opcode_entry e;
    std::string cycles;
    in >> e.mnemonic >> e.mode >> cycles;
    // back() on an empty string is undefined, hence the test for empty in front of it.
    e.plus = !cycles.empty() && cycles.back() == '+';
    // std::stoi stops at the first character that is not a digit, so "5+" gives 5 and "2/3/4"
    // gives 2. The lone "-" of JAM holds no digit and would make it throw, so it is turned into 0
    // beforehand.
    e.cycles = cycles == "-" ? 0 : std::stoi(cycles);
    return e;
}

// Compares characters, not pointers, because one side is a std::string; an empty list gives false.
bool is_one_of(const std::string &s, std::initializer_list<const char *> list)
{
    for (const char *item : list)
        if (s == item)
            return true;
    return false;
}

enum class kind { read, store, rmw, other };

// Sorts an opcode by the traffic it makes at its operand address. The result picks the branch in
// expected_accesses and the figure in WriteCyclesTable.
kind kind_of(const opcode_entry &e)
{
    // The mode is tested before the mnemonic: ASL acc must end up as other although ASL is in the
    // rmw list below. JSR and JMP are named because their mode is abs, yet the operand is a jump
    // target and not a data address.
    if (is_one_of(e.mode, {"imp", "acc", "imm", "rel", "ind"}) || is_one_of(e.mnemonic, {"JSR", "JMP"}))
        return kind::other;
    if (is_one_of(e.mnemonic, {"STA", "STX", "STY", "SAX", "SHA", "SHX", "SHY", "SHS"}))
        return kind::store;
    if (is_one_of(e.mnemonic, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "SLO", "RLA", "SRE", "RRA", "DCP", "ISB"}))
        return kind::rmw;
    // What is left reads its operand: LDA, BIT or LAX, but also a NOOP with a memory mode.
    return kind::read;
}

// Instruction length in bytes, used for the PC after the instruction. BRK counts as 1 here through
// its mode imp, which does no harm because check_every_opcode leaves BRK out of that comparison.
int length_of(const std::string &mode)
{
    if (is_one_of(mode, {"imp", "acc"}))
        return 1;
    if (is_one_of(mode, {"abs", "abx", "aby", "ind"}))
        return 3;
    // The remaining modes carry one operand byte: imm, rel, zp, zpx, zpy, izx and izy.
    return 2;
}

// One line of the list an instruction must produce. The fields are compared one by one with the
// mem_access of the same position, so the order of the list counts too; offset is held against the
// clock that accesses_of reports, and rmw is 1 only on the store of a read-modify-write opcode.
struct expected_access {
    char kind;
    uint16_t address;
    uint32_t offset;
    int32_t rmw;
};

/* The operands every case uses: zero page $80 (+index), absolute $4080,
 * indexed base $40F8, (zp,X) pointers at $81 and $90 to $4080, (zp),Y
 * pointer at $A0 to $40F8, JMP ($2080). */
constexpr uint16_t CODE = 0x1000;

// Writes the instruction at CODE and all pointers, whatever the mode. Three bytes go out even for
// a shorter instruction; the unused ones are 0.
void place_instruction(int opcode, const opcode_entry &e)
{
    uint8_t b1 = 0, b2 = 0;
    if (e.mode == "imm" || e.mode == "rel") {
        b1 = 0x10;
    } else if (is_one_of(e.mode, {"zp", "zpx", "zpy", "izx"})) {
        // For izx both index values must find a pointer: $80 + $01 = $81 and $80 + $10 = $90, and
        // the two hold the same address $4080.
        b1 = 0x80;
    } else if (e.mode == "izy") {
        b1 = 0xA0;
    } else if (e.mode == "abs") {
        b1 = 0x80, b2 = 0x40;
    } else if (is_one_of(e.mode, {"abx", "aby"})) {
        // $F8 as the low byte puts the base eight bytes below the page end, so index $01 stays in
        // page $40 ($40F9) and index $10 leaves it ($4108).
        b1 = 0xF8, b2 = 0x40;
    } else if (e.mode == "ind") {
        b1 = 0x80, b2 = 0x20;
    }
    poke(CODE, {static_cast<uint8_t>(opcode), b1, b2});
    poke(0x81, {0x80, 0x40});
    poke(0x90, {0x80, 0x40});
    poke(0xA0, {0xF8, 0x40});
}

// Builds the accesses in the order in which they must occur. Only traffic through the page tables
// belongs here; RAM that the CPU reaches directly leaves no entry, as with the stack pushes of
// BRK. In each branch with a store, its offset equals the cycle count of the opcode: 4 for STA
// abs, 8 for SLO izx.
std::vector<expected_access> expected_accesses(const opcode_entry &e, uint8_t index, bool fast)
{
    std::vector<expected_access> v;
    // Without the direct window an instruction fetches three bytes at offset 0 whatever its
    // length, so CLC at $1000 also reads $1001 and $1002. With the window the same bytes are taken
    // past the page tables and nothing is listed.
    if (!fast) {
        v.push_back({'r', CODE, 0, 0});
        v.push_back({'r', CODE + 1, 0, 0});
        v.push_back({'r', CODE + 2, 0, 0});
    }
    const kind k = kind_of(e);
    // $F8 + $01 = $F9 stays in the page; $F8 + $10 = $108 leaves it.
    const bool cross = (0xF8 + index) > 0xFF;
    const std::string &m = e.mode;

    if (e.mnemonic == "BRK") {
        // The vector is read high byte first, and both reads stand at offset 7, after the whole
        // instruction has been counted. They go through the page readers in the fast case as well.
        v.push_back({'r', 0xFFFF, 7, 0});
        v.push_back({'r', 0xFFFE, 7, 0});
    } else if (e.mnemonic == "JMP" && m == "ind") {
        v.push_back({'r', 0x2080, 3, 0});
        v.push_back({'r', 0x2081, 4, 0});
    } else if (k == kind::other || (e.mnemonic == "NOOP" && is_one_of(m, {"zp", "zpx"}))) {
        /* no mem_access through the tables */
    } else if (m == "zp") {
        // The zero page read of such an opcode is not expected in the list; just the store at 5
        // goes through the page writer.
        if (k == kind::rmw)
            v.push_back({'w', 0x80, 5, 1});
        /* reads take RAM, stores go to mem_store_zero_page */
    } else if (m == "zpx" || m == "zpy") {
        uint16_t ea = static_cast<uint16_t>(0x80 + index);
        if (k == kind::rmw) {
            // Among the zpx read-modify-write opcodes, DEC and DCP are the two whose read goes
            // through the page reader too, so they list two accesses where INC or ASL lists one.
            if (is_one_of(e.mnemonic, {"DEC", "DCP"}))
                v.push_back({'r', ea, 2, 0});
            v.push_back({'w', ea, 6, 1});
        } else if (e.mnemonic == "SAX" && m == "zpy") {
            // SAX is singled out because it stores through the page writer with zpy. STA, STX and
            // STY with an index fall through here and list nothing.
            v.push_back({'w', ea, 4, 0});
        }
    } else if (m == "abs") {
        if (k == kind::read) {
            v.push_back({'r', 0x4080, 3, 0});
        } else if (k == kind::store) {
            v.push_back({'w', 0x4080, 4, 0});
        } else {
            v.push_back({'r', 0x4080, 3, 0});
            v.push_back({'w', 0x4080, 6, 1});
        }
    } else if (m == "abx" || m == "aby" || m == "izy") {
        const bool izy = m == "izy";
        uint16_t ea = static_cast<uint16_t>(0x40F8 + index);
        // The dummy read uses the low byte of the sum with the page of the base. For index $10 the
        // address is $4108 and the dummy $4008; for index $01 both are $40F9.
        uint16_t dummy = static_cast<uint16_t>(0x4000 | (ea & 0xFF));
        // The first operand read stands at 2 for izy and at 3 for the absolute indexed modes;
        // reading the pointer from the zero page does not move the clock of the listed access.
        const uint32_t first = izy ? 2 : 3;
        if (k == kind::read) {
            // A load makes the dummy read only when the page changes, and the real read then comes
            // one cycle later: LDA $40F8,X with index $10 reads $4008 at 3 and $4108 at 4. With
            // index $01 it reads $40F9 once, at 3.
            if (cross) {
                v.push_back({'r', dummy, first, 0});
                v.push_back({'r', ea, first + 1, 0});
            } else {
                v.push_back({'r', ea, first, 0});
            }
        } else if (k == kind::store) {
            // A store makes the dummy read even without a page change, in which case it hits the
            // very address that is written next. That is why stores have fixed cycle counts
            // without a "+".
            v.push_back({'r', dummy, izy ? 5u : 3u, 0});
            v.push_back({'w', ea, izy ? 6u : 5u, 0});
        } else {
            // Three accesses: dummy, real read, store. For abx they stand at 3, 4 and 7, for izy
            // at 5, 6 and 8, with or without a page change.
            v.push_back({'r', dummy, izy ? 5u : 3u, 0});
            v.push_back({'r', ea, izy ? 6u : 4u, 0});
            v.push_back({'w', ea, izy ? 8u : 7u, 1});
        }
    } else if (m == "izx") {
        if (k == kind::read) {
            // The pointer bytes at $81 or $90 do not show up in the list, and the read stands at
            // 2, although the instruction takes 6 cycles.
            v.push_back({'r', 0x4080, 2, 0});
        } else if (k == kind::store) {
            v.push_back({'w', 0x4080, 6, 0});
        } else {
            v.push_back({'r', 0x4080, 2, 0});
            v.push_back({'w', 0x4080, 8, 1});
        }
    }
    return v;
}

/* Flags that keep the branch of the opcode from being taken. */
uint8_t status_not_taking(int opcode)
{
    // $20 is in each value; on top of it comes at most one flag: $80 for N, $40 for V, $02 for Z,
    // $01 for C. A branch that waits for a clear flag gets it set, one that waits for a set flag
    // gets it clear. A taken branch would break both the cycle count of 2 and the PC check.
    switch (opcode) {
    case 0x10: return 0xA0; /* BPL: N set */
    case 0x30: return 0x20; /* BMI: N clear */
    case 0x50: return 0x60; /* BVC: V set */
    case 0x70: return 0x20; /* BVS: V clear */
    case 0x90: return 0x21; /* BCC: C set */
    case 0xB0: return 0x20; /* BCS: C clear */
    case 0xD0: return 0x22; /* BNE: Z set */
    case 0xF0: return 0x20; /* BEQ: Z clear */
    default: return 0x20;
    }
}

// Text for failure messages. The stream is switched to hex for the address and back to decimal,
// since the base would otherwise stick to the clock and the rmw value behind it.
std::string describe(const std::vector<mem_access> &list)
{
    std::ostringstream out;
    for (const mem_access &a : list) {
        out << a.kind << ' ' << std::hex << a.address << std::dec << " @" << a.clock << " rmw " << a.rmw << "; ";
    }
    return out.str();
}

// Runs each opcode but JAM alone, with two index values, and compares clock, accesses, flag and PC
// with the map. The ASSERTs leave the whole function, so after a wrong count the remaining opcodes
// are not tried; an EXPECT lets the loop go on.
void check_every_opcode(bool fast)
{
    for (int opcode = 0; opcode < 256; opcode++) {
        opcode_entry e = parse_entry(opcode);
        if (e.mnemonic == "JAM")
            continue;
        for (uint8_t index : {uint8_t{0x01}, uint8_t{0x10}}) {
            SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << opcode << " (" << opcode_map[opcode]
                                            << ") index $" << int{index} << (fast ? " fast" : " slow"));
            reset_cpu(fast);
            place_instruction(opcode, e);
            set_pc(CODE);
            set_status(status_not_taking(opcode));
            // X and Y hold the same value so that expected_accesses needs one index for zpx and
            // zpy, abx and aby, izx and izy alike.
            maincpu_regs.x = maincpu_regs.y = index;
            maincpu_regs.a = 0x5A;
            run(1);
            // boundaries[0] is the start of the tested instruction and boundaries[1] the start of
            // the next one; their clock difference is its length.
            ASSERT_EQ(boundaries.size(), 2u);

            const bool cross = (0xF8 + index) > 0xFF;
            const bool indexed = is_one_of(e.mode, {"abx", "aby", "izy"});
            // LDA abx is "4+": 4 cycles with index $01, 5 with index $10. ASL abx has no "+" and
            // takes 7 with both.
            const uint32_t cycles = static_cast<uint32_t>(e.cycles) + (e.plus && indexed && cross ? 1 : 0);
            EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, cycles);

            std::vector<mem_access> got = accesses_of(0);
            std::vector<expected_access> want = expected_accesses(e, index, fast);
            // Must stop here on a mismatch, because the loop below uses the indices of want on
            // got.
            ASSERT_EQ(got.size(), want.size()) << describe(got);
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_EQ(got[i].kind, want[i].kind) << "mem_access " << i << ": " << describe(got);
                EXPECT_EQ(got[i].address, want[i].address) << "mem_access " << i << ": " << describe(got);
                EXPECT_EQ(got[i].clock, want[i].offset) << "mem_access " << i << ": " << describe(got);
                EXPECT_EQ(got[i].rmw, want[i].rmw) << "mem_access " << i << ": " << describe(got);
                EXPECT_FALSE(got[i].top);
                /* A store through a page writer sees PC on the next instruction. */
                if (got[i].kind == 'w') {
                    EXPECT_EQ(got[i].pc, CODE + static_cast<uint32_t>(length_of(e.mode)));
                }
            }
            // The flag has to be down after each instruction, not just after those that raise it,
            // or the next store would be taken for part of a read-modify-write.
            EXPECT_EQ(maincpu_rmw_pending, 0);
            EXPECT_EQ(boundaries[1].opcode_info & 0xFF, static_cast<uint32_t>(opcode));
            // These five set PC themselves. Branches stay in the check because status_not_taking
            // keeps them from jumping, so they end at CODE + 2.
            if (!is_one_of(e.mnemonic, {"BRK", "JSR", "JMP", "RTS", "RTI"})) {
                EXPECT_EQ(boundaries[1].regs.pc, CODE + static_cast<uint32_t>(length_of(e.mode)));
            }
        }
    }
}

// Here each list starts with the three fetch reads.
TEST(MainCpuTiming, EveryOpcodeThroughThePageReaders) { check_every_opcode(false); }

// The same cycle counts and operand accesses must result when the fetch bypasses the readers; only
// the three fetch reads disappear.
TEST(MainCpuTiming, EveryOpcodeWithTheDirectFetchWindow) { check_every_opcode(true); }

TEST(MainCpuTiming, WriteCyclesTable)
{
    // JAM is not skipped here: its mode imp makes it kind other, so the table must hold 0 for it.
    for (int opcode = 0; opcode < 256; opcode++) {
        opcode_entry e = parse_entry(opcode);
        int want = 0;
        // BRK, JSR and the pushes are named because kind_of calls them other, although they write
        // to the stack: PC high, PC low and status for BRK, the two PC bytes for JSR.
        // Read-modify-write opcodes count 2, as the 6502 writes the old value back before the new
        // one, while the access list shows a single store.
        if (e.mnemonic == "BRK")
            want = 3;
        else if (e.mnemonic == "JSR")
            want = 2;
        else if (is_one_of(e.mnemonic, {"PHP", "PHA"}))
            want = 1;
        else if (kind_of(e) == kind::store)
            want = 1;
        else if (kind_of(e) == kind::rmw)
            want = 2;
        EXPECT_EQ(maincpu_opcode_write_cycles[opcode], want) << opcode_map[opcode];
    }
}

TEST(MainCpuTiming, IndexedAddressBeyondTopUsesEntry256)
{
    /* LDA $FFF8,Y with Y = $10 */
    reset_cpu();
    // $FFF8 + $10 = $10008, so the page number is 256, one beyond the ordinary pages, and the byte
    // comes from $0008. The dummy read before it stays in page $FF, at $FF08.
    poke(CODE, {0xB9, 0xF8, 0xFF});
    mem_ram[0x0008] = 0x77;
    set_pc(CODE);
    maincpu_regs.y = 0x10;
    run(1);
    std::vector<mem_access> got = accesses_of(0);
    // Three fetch reads, the dummy read and the real one; the later indices rely on this count.
    ASSERT_EQ(got.size(), 5u) << describe(got);
    EXPECT_EQ(got[3].address, 0xFF08);
    EXPECT_EQ(got[3].clock, 3u);
    EXPECT_FALSE(got[3].top);
    EXPECT_EQ(got[4].address, 0x0008);
    EXPECT_EQ(got[4].clock, 4u);
    EXPECT_TRUE(got[4].top);
    EXPECT_EQ(boundaries[1].regs.a, 0x77);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 5u);

    /* STA $FFF8,Y stores through entry 256 as well */
    reset_cpu();
    poke(CODE, {0x99, 0xF8, 0xFF});
    set_pc(CODE);
    maincpu_regs.y = 0x10;
    maincpu_regs.a = 0x42;
    run(1);
    got = accesses_of(0);
    ASSERT_EQ(got.size(), 5u) << describe(got);
    EXPECT_EQ(got[4].kind, 'w');
    EXPECT_EQ(got[4].address, 0x0008);
    EXPECT_TRUE(got[4].top);
    EXPECT_EQ(mem_ram[0x0008], 0x42);

    /* (zp),Y past the top */
    reset_cpu();
    poke(CODE, {0xB1, 0xA0});
    // The pointer gives $FFF8 as base, so the sum with Y passes the top in the same way as above.
    poke(0xA0, {0xF8, 0xFF});
    mem_ram[0x0008] = 0x99;
    set_pc(CODE);
    maincpu_regs.y = 0x10;
    run(1);
    got = accesses_of(0);
    ASSERT_EQ(got.size(), 5u) << describe(got);
    EXPECT_EQ(got[3].address, 0xFF08);
    EXPECT_EQ(got[4].address, 0x0008);
    EXPECT_TRUE(got[4].top);
    EXPECT_EQ(boundaries[1].regs.a, 0x99);
}

TEST(MainCpuTiming, ZeroPageIndexAndPointersWrapInPageZero)
{
    /* LDA $F0,X with X = $20 reads $10; LDA ($FF,X) with X = 0 takes its
     * pointer from $FF and $00; LDA ($FF),Y the same. */
    reset_cpu();
    // $F0 + $20 = $110 is cut to $10. The two other loads share the pointer $1234, low byte at $FF
    // and high byte at $00; a carry into page 1 would take $EE as the high byte.
    poke(CODE, {0xB5, 0xF0, 0xA1, 0xFF, 0xB1, 0xFF});
    mem_ram[0x10] = 0x31;
    mem_ram[0xFF] = 0x34;
    mem_ram[0x00] = 0x12;
    mem_ram[0x0100] = 0xEE; /* not the pointer's high byte */
    mem_ram[0x1234] = 0x56;
    mem_ram[0x1235] = 0x57;
    set_pc(CODE);
    maincpu_regs.x = 0x20;
    // The registers are changed between instructions. With two boundaries recorded the first load
    // is done and X becomes 0 for ($FF,X); with three, Y becomes 1, so that ($FF),Y reads $1235
    // and its result differs from the one before.
    boundary_hook = [] {
        if (boundaries.size() == 2)
            maincpu_regs.x = 0;
        if (boundaries.size() == 3)
            maincpu_regs.y = 1;
    };
    run(3);
    EXPECT_EQ(boundaries[1].regs.a, 0x31);
    EXPECT_EQ(boundaries[2].regs.a, 0x56);
    EXPECT_EQ(boundaries[3].regs.a, 0x57);
}

TEST(MainCpuTiming, StoresToZeroPageReachRam)
{
    /* STA $80 and STX $90,Y go to mem_store_zero_page, not the page writer;
     * SAX $A0,Y goes through the page writer of page 0. */
    reset_cpu();
    poke(CODE, {0x85, 0x80, 0x96, 0x90, 0x97, 0xA0});
    set_pc(CODE);
    maincpu_regs.a = 0x3C;
    maincpu_regs.x = 0x0F;
    maincpu_regs.y = 0x02;
    run(3);
    EXPECT_EQ(mem_ram[0x80], 0x3C);
    EXPECT_EQ(mem_ram[0x92], 0x0F);
    // SAX stores A AND X: $3C AND $0F = $0C, at $A0 + 2.
    EXPECT_EQ(mem_ram[0xA2], 0x0C);
    std::vector<mem_access> sax = accesses_of(2);
    ASSERT_EQ(sax.size(), 4u) << describe(sax);
    EXPECT_EQ(sax[3].kind, 'w');
    EXPECT_EQ(sax[3].address, 0xA2);
    // Three entries are the fetch alone, which shows that the stores of STA and STX did not pass
    // the page writer.
    EXPECT_EQ(accesses_of(0).size(), 3u);
    EXPECT_EQ(accesses_of(1).size(), 3u);
}

TEST(MainCpuTiming, ProgramCounterWrapsAtTheTop)
{
    /* LDA $nnnn at $FFFF: the operand bytes come from $0000 and $0001
     * through entry 256, and the next instruction is at $0002. */
    reset_cpu();
    mem_ram[0xFFFF] = 0xAD;
    poke(0x0000, {0x34, 0x12, 0xEA});
    mem_ram[0x1234] = 0x9A;
    set_pc(0xFFFF);
    run(2);
    std::vector<mem_access> got = accesses_of(0);
    ASSERT_EQ(got.size(), 4u) << describe(got);
    EXPECT_EQ(got[0].address, 0xFFFF);
    EXPECT_FALSE(got[0].top);
    EXPECT_EQ(got[1].address, 0x0000);
    EXPECT_TRUE(got[1].top);
    EXPECT_EQ(got[2].address, 0x0001);
    EXPECT_TRUE(got[2].top);
    EXPECT_EQ(got[3].address, 0x1234);
    EXPECT_EQ(boundaries[1].regs.pc, 0x0002u);
    EXPECT_EQ(boundaries[1].regs.a, 0x9A);
    // The second instruction is the NOP at $0002, so PC ends one byte further.
    EXPECT_EQ(maincpu_pc, 0x0003u);

    /* A NOP at $FFFF: the next fetch reads $0000 through page 0's entry. */
    reset_cpu(true);
    mem_ram[0xFFFF] = 0xEA;
    mem_ram[0x0000] = 0xEA;
    set_pc(0xFFFF);
    run(2);
    EXPECT_EQ(boundaries[1].regs.pc, 0x0000u);
    EXPECT_EQ(boundaries[2].regs.pc, 0x0001u);
    got = accesses_of(0);
    // A NOP needs one byte, but outside the window three are fetched; the second and third come
    // from $0000 and $0001 through entry 256.
    ASSERT_EQ(got.size(), 3u) << describe(got); /* $FFFF is beyond the window */
    EXPECT_TRUE(got[1].top);
    EXPECT_TRUE(accesses_of(1).empty()); /* $0000 is inside it */
}

TEST(MainCpuTiming, DirectFetchExactlyBelowTheLimit)
{
    reset_cpu();
    // The bound is an address and not a page number, so it can lie in the middle of page $10.
    // Direct fetch needs a PC strictly below it.
    for (int page = 0x10; page <= 0x11; page++)
        limit_table[page] = 0x10FD;
    poke(0x10FB, {0xEA, 0xEA, 0xEA, 0xEA});
    set_pc(0x10FB);
    run(3);
    EXPECT_TRUE(accesses_of(0).empty()); /* $10FB */
    EXPECT_TRUE(accesses_of(1).empty()); /* $10FC */
    std::vector<mem_access> got = accesses_of(2); /* $10FD: through the readers */
    ASSERT_EQ(got.size(), 3u) << describe(got);
    EXPECT_EQ(got[0].address, 0x10FD);
    // The third byte of the fetch; all three readers' accesses of this instruction lie at or above
    // the bound.
    EXPECT_EQ(got[2].address, 0x10FF);
}

TEST(MainCpuTiming, JumpRecomputesTheFetchWindow)
{
    /* Page $E0 is served from an image of its own: a jump there fetches
     * from the image, as from a ROM. */
    static uint8_t image[0x2000];
    memset(image, 0xEA, sizeof image);
    image[0x0000] = 0xA9; /* LDA #$66 at $E000 */
    image[0x0001] = 0x66;
    reset_cpu(true);
    for (int page = 0xE0; page < 0x100; page++)
        base_table[page] = image + (page - 0xE0) * 256;
    poke(CODE, {0x4C, 0x00, 0xE0}); /* JMP $E000 */
    // The RAM under the image holds a NOP. If the fetch came from there, A would not become $66.
    mem_ram[0xE000] = 0xEA;
    set_pc(CODE);
    run(2);
    EXPECT_EQ(boundaries[1].regs.pc, 0xE000u);
    EXPECT_EQ(mem_window_pc, 0xE000u);
    // The window base is shifted down by the address, so that base plus PC is the host address of
    // the byte; at $E000 that must be the start of image.
    EXPECT_EQ(maincpu_bank_base + 0xE000, image);
    EXPECT_EQ(maincpu_bank_limit, 0xFFFD);
    EXPECT_EQ(boundaries[2].regs.a, 0x66);
    EXPECT_TRUE(accesses_of(1).empty());

    /* A page without a base: no window. */
    reset_cpu(true);
    base_table[0x30] = nullptr;
    // No PC is below -1, so each fetch from page $30 goes to the page readers.
    limit_table[0x30] = -1;
    poke(CODE, {0x4C, 0x00, 0x30});
    mem_ram[0x3000] = 0xEA;
    set_pc(CODE);
    run(2);
    EXPECT_EQ(maincpu_bank_base, nullptr);
    EXPECT_EQ(maincpu_bank_limit, -1);
    EXPECT_EQ(accesses_of(1).size(), 3u);
}

TEST(MainCpuTiming, Branches)
{
    struct branch_case {
        uint16_t at;
        uint8_t offset;
        uint16_t target;
        uint32_t cycles;
        bool same_page;
    } cases[] = {
        {0x1000, 0x10, 0x1012, 3, true},
        {0x1010, 0xF0, 0x1002, 3, true},
        {0x30F0, 0x10, 0x3102, 4, false},
        {0x3000, 0x80, 0x2F82, 4, false},
        {0xFFF0, 0x20, 0x0012, 4, false},
        {0x0002, 0xF0, 0xFFF4, 4, false},
    };
    // The offset is signed and counts from the byte after the branch: $1010 + 2 - $10 = $1002.
    // Near the ends of memory the sum wraps, $FFF0 + 2 + $20 giving $0012. The fourth cycle
    // depends on the page of that next byte, not on where the branch starts.
    for (const branch_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "branch at $" << std::hex << c.at);
        reset_cpu();
        poke(c.at, {0xD0, c.offset}); /* BNE, Z clear */
        set_pc(c.at);
        run(1);
        EXPECT_EQ(boundaries[1].regs.pc, c.target);
        EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, c.cycles);
        // Only a taken branch that stays in its page, the one with 3 cycles, carries the delay
        // flag; the page-crossing ones must not have it.
        EXPECT_EQ((boundaries[1].opcode_info & CPU6502_OPINFO_DELAYS_INTERRUPT) != 0, c.same_page);
        // A taken branch must move the fetch window to its target, even within the same page.
        EXPECT_EQ(mem_window_pc, c.target);
    }

    /* Each condition, taken and not taken */
    struct condition_case {
        uint8_t opcode, status;
        bool taken;
    } conditions[] = {
        {0x10, 0x20, true}, {0x10, 0xA0, false}, {0x30, 0xA0, true}, {0x30, 0x20, false},
        {0x50, 0x20, true}, {0x50, 0x60, false}, {0x70, 0x60, true}, {0x70, 0x20, false},
        {0x90, 0x20, true}, {0x90, 0x21, false}, {0xB0, 0x21, true}, {0xB0, 0x20, false},
        {0xD0, 0x20, true}, {0xD0, 0x22, false}, {0xF0, 0x22, true}, {0xF0, 0x20, false},
    };
    // Each opcode is run with its flag both ways. Taken, it ends at $1000 + 2 + 4 = $1006 after 3
    // cycles, otherwise at $1002 after 2, and the status must come out unchanged.
    for (const condition_case &c : conditions) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int{c.opcode} << " status $" << int{c.status});
        reset_cpu();
        poke(CODE, {c.opcode, 0x04});
        set_pc(CODE);
        set_status(c.status);
        run(1);
        EXPECT_EQ(boundaries[1].regs.pc, c.taken ? 0x1006u : 0x1002u);
        EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, c.taken ? 3u : 2u);
        EXPECT_EQ(status(boundaries[1].regs), c.status);
    }
}

TEST(MainCpuTiming, JumpIndirectDoesNotCarryIntoThePointersHighByte)
{
    reset_cpu();
    // The jump lies at $2000 and not at CODE, because $1000 is needed for the high byte of the
    // target.
    poke(0x2000, {0x6C, 0xFF, 0x10}); /* JMP ($10FF) */
    mem_ram[0x10FF] = 0x34;
    mem_ram[0x1000] = 0x12;
    // A trap for a carry: with the high byte taken from $1100 the jump would go to $5634.
    mem_ram[0x1100] = 0x56;
    set_pc(0x2000);
    run(1);
    EXPECT_EQ(boundaries[1].regs.pc, 0x1234u);
    std::vector<mem_access> got = accesses_of(0);
    ASSERT_EQ(got.size(), 5u) << describe(got);
    EXPECT_EQ(got[3].address, 0x10FF);
    EXPECT_EQ(got[4].address, 0x1000);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 5u);
}

TEST(MainCpuTiming, ReadModifyWriteMakesOneStoreWithTheFlagUp)
{
    /* INC $DC0E: one read at +3, one store at +6 with the flag 1, and the
     * flag is 0 again afterwards, also when it was -1 before. */
    reset_cpu(true);
    poke(CODE, {0xEE, 0x0E, 0xDC});
    mem_ram[0xDC0E] = 0x41;
    set_pc(CODE);
    // Starts from a value other than 0 and 1, so that the store must set the flag and the end of
    // the instruction must clear it.
    maincpu_rmw_pending = -1;
    run(1);
    std::vector<mem_access> got = accesses_of(0);
    // The direct window hides the fetch, which leaves just the read and the store.
    ASSERT_EQ(got.size(), 2u) << describe(got);
    EXPECT_EQ(got[0].kind, 'r');
    EXPECT_EQ(got[0].clock, 3u);
    EXPECT_EQ(got[1].kind, 'w');
    EXPECT_EQ(got[1].clock, 6u);
    EXPECT_EQ(got[1].rmw, 1);
    EXPECT_EQ(got[1].value, 0x42);
    EXPECT_EQ(maincpu_rmw_pending, 0);
}

TEST(MainCpuTiming, CodeInIoSpaceReadsThreeBytesPerInstruction)
{
    static int reads;
    reset_cpu(true);
    /* Page $DC has no base and its reader counts, like a chip's. */
    base_table[0xDC] = nullptr;
    limit_table[0xDC] = -1;
    // The lambda captures nothing, so it converts to a plain function pointer for the table; that
    // works because reads is static.
    read_table[0xDC] = [](uint16_t address) {
        reads++;
        return static_cast<int>(address == 0xDC00 ? 0xEA : 0x00);
    };
    mem_ram[CODE] = 0x4C;
    poke(CODE, {0x4C, 0x00, 0xDC});
    set_pc(CODE);
    reads = 0;
    run(2);
    // The JMP is fetched through the window and adds nothing. The NOP at $DC00 accounts for all
    // three reads although it is one byte long.
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(boundaries[2].regs.pc, 0xDC01u);
}

} // namespace
