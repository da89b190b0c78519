/* The main CPU's arithmetic and flags: ADC and SBC in both modes for every
 * operand pair and carry against a reference model, the undocumented
 * opcodes' formulas, and the documented flag rules where a choice exists. */
#include "test_maincpu_harness.h"

using namespace cputest;

namespace {

// Status bits as the tests combine them. U, bit 5, is part of each expected status, even after PLP
// pulls $00, so rows spell it out rather than leave it implied.
constexpr uint8_t N = 0x80, V = 0x40, U = 0x20, B = 0x10, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;
// Programs sit at $1000, apart from the zero page, the stack and the $40xx addresses that the
// instruction tables store to, so those stores cannot alter the code under test. The operand byte
// is at CODE + 1.
constexpr uint16_t CODE = 0x1000;

/* ------------------------------------------------------------------------ */
/* Reference model of ADC and SBC on the NMOS 6502.  Decimal mode follows the
 * published description: the low digit is adjusted first (a digit sum of 10
 * or more becomes the digit plus 6 with a carry of 16 into the high digit),
 * then the high digit; N and V come from the sum before the high digit's
 * adjustment taken as a signed value, Z from the binary sum.  SBC's flags are
 * always those of the binary subtraction. */

struct result {
    // Only the four flags the arithmetic computes. The caller merges them with the I, D, B and U
    // bits that went in.
    uint8_t a, status; /* status: N V Z C only */
};

// Reads a byte as two's complement: $7F stays 127 and $80 becomes -128. Overflow is then a plain
// range check on the signed sum.
int as_signed(int byte) { return byte >= 0x80 ? byte - 0x100 : byte; }

// Expects a and m in 0..255 and c as 0 or 1. They are ints so that the carry out of bit 7 survives
// in the sum until the flags have been taken from it.
result reference_adc(int a, int m, int c, bool decimal)
{
    result r{};
    int binary = a + m + c;
    if (!decimal) {
        // V means that the signed sum does not fit a byte. $50 + $50 is 160, above 127, so V is
        // set, the result is $A0 and N is set as well, while C stays clear.
        int s = as_signed(a) + as_signed(m) + c;
        r.a = static_cast<uint8_t>(binary);
        r.status = static_cast<uint8_t>((r.a & 0x80 ? N : 0) | (s < -128 || s > 127 ? V : 0) | (r.a == 0 ? Z : 0)
                                        | (binary > 0xFF ? C : 0));
        return r;
    }
    int low = (a & 0x0F) + (m & 0x0F) + c;
    // At most one carry goes up, even for digits above 9: 9 + 1 gives $10, and $F + $F + 1 = 31
    // gives $15. The 16 is left in low so that the sums below pick it up as the carry.
    if (low >= 0x0A)
        low = ((low + 0x06) & 0x0F) + 0x10;
    int sum = (a & 0xF0) + (m & 0xF0) + low;
    // The same sum as above with the high digits taken as signed, for N and V alone. It must use
    // the adjusted low digit, because that digit's carry can change bit 7.
    int signed_sum = as_signed(a & 0xF0) + as_signed(m & 0xF0) + low;
    uint8_t flags = 0;
    if (signed_sum & 0x80)
        flags |= N;
    if (signed_sum < -128 || signed_sum > 127)
        flags |= V;
    // Z ignores the decimal result: $99 + $01 gives A = $00, but the binary sum is $9A, so Z stays
    // clear.
    if ((binary & 0xFF) == 0)
        flags |= Z;
    // A high digit above 9 is moved past the six unused codes. This has to follow the N and V
    // tests, which look at the sum before the adjustment.
    if (sum >= 0xA0)
        sum += 0x60;
    // Any sum that reached $A0 is now at least $100, so C is set exactly when the high digit was
    // adjusted.
    if (sum >= 0x100)
        flags |= C;
    r.a = static_cast<uint8_t>(sum & 0xFF);
    r.status = flags;
    return r;
}

// Carry works as an inverted borrow: c = 1 subtracts m alone, c = 0 subtracts one more.
result reference_sbc(int a, int m, int c, bool decimal)
{
    result r{};
    int binary = a - m - (1 - c);
    int s = as_signed(a) - as_signed(m) - (1 - c);
    // Computed before the mode is looked at, so both return paths share these flags. C means no
    // borrow. $50 - $B0 with c = 1 is -96 in binary: A is $A0, N is set and C clear, and the
    // signed difference 80 + 80 = 160 sets V.
    r.status = static_cast<uint8_t>((binary & 0x80 ? N : 0) | (s < -128 || s > 127 ? V : 0)
                                    | ((binary & 0xFF) == 0 ? Z : 0) | (binary >= 0 ? C : 0));
    if (!decimal) {
        r.a = static_cast<uint8_t>(binary & 0xFF);
        return r;
    }
    // c - 1 is 0 or -1, the incoming borrow.
    int low = (a & 0x0F) - (m & 0x0F) + c - 1;
    // A borrow turns the digit into its decimal value and leaves -16 for the high digit. In $20 -
    // $09 with c = 1, low is -9; (-15 & $0F) - 16 is -15, and $20 - 15 gives $11.
    if (low < 0)
        low = ((low - 0x06) & 0x0F) - 0x10;
    int value = (a & 0xF0) - (m & 0xF0) + low;
    // A borrow out of the high digit skips the six unused codes there. $00 - $01 with c = 1 has
    // low = -7 and value = -7; taking off $60 gives -103, which is $99 as a byte.
    if (value < 0)
        value -= 0x60;
    r.a = static_cast<uint8_t>(value & 0xFF);
    return r;
}

/* All 256 x 256 x 2 cases run as one program: the trap at each boundary
 * checks the result of the previous case and sets up the next one. */
struct arithmetic_run {
    // These choose the reference function and the D flag. They do not choose the opcode, so the
    // caller must pass a matching one.
    bool subtract, decimal;
    // Runs one ahead of the case held in a, m and c. Zero means that no case has been executed
    // yet.
    int next;      /* case index to set up next */
    int failures;
    // The complete status given to the instruction, kept because its I, B, D and U bits are
    // expected back unchanged.
    uint8_t status_in;
    int a, m, c;
};
// Shared between run_all_operands and the trap, which gets a null data pointer and so finds its
// state here.
arithmetic_run arith;

// Called between instructions. It judges the registers left by the previous case, loads the next
// one, points PC back at the same instruction and asks to be called again; the exception ends the
// loop.
void arithmetic_trap(uint16_t, void *)
{
    // On the first call nothing has been executed, so there is no result to compare.
    if (arith.next > 0) {
        result want = arith.subtract ? reference_sbc(arith.a, arith.m, arith.c, arith.decimal)
                                     : reference_adc(arith.a, arith.m, arith.c, arith.decimal);
        // N, V, Z and C come from the model, the other bits from the input. A change to I, D, B or
        // U therefore counts as a failure too.
        uint8_t want_status = static_cast<uint8_t>((arith.status_in & ~(N | V | Z | C)) | want.status);
        uint8_t got_status = cpu6502_status(maincpu_regs);
        if (maincpu_regs.a != want.a || got_status != want_status) {
            // Each mismatch is counted but only the first ten are printed, since a broken flag
            // could otherwise produce many thousands of messages.
            if (++arith.failures <= 10)
                ADD_FAILURE() << (arith.subtract ? "SBC" : "ADC") << (arith.decimal ? " decimal" : " binary")
                              << " A=$" << std::hex << arith.a << " M=$" << arith.m << " C=" << arith.c
                              << ": got A=$" << int{maincpu_regs.a} << " P=$" << int{got_status} << ", want A=$"
                              << int{want.a} << " P=$" << int{want_status};
        }
    }
    // Tested after the comparison, so that the last case, index $1FFFF, is still checked before
    // the run stops.
    if (arith.next == 0x20000)
        throw stop_run{};
    // The index packs a case as A in bits 9 to 16, M in bits 1 to 8 and the carry in bit 0. Index
    // $13202 is A = $99, M = $01, C = 0.
    int index = arith.next++;
    arith.a = index >> 9;
    arith.m = (index >> 1) & 0xFF;
    // The carry has the same position here as in the status register, so it is ORed into status_in
    // without a shift.
    arith.c = index & 1;
    /* The flags the instruction computes start out wrong half of the time;
     * I, B and D must stay as they are. */
    arith.status_in = static_cast<uint8_t>(U | (arith.decimal ? D : 0) | arith.c | ((arith.a ^ arith.m) & 1 ? N | V : Z)
                                           | (arith.m & 2 ? I : 0) | (arith.a & 2 ? B : 0));
    maincpu_regs.a = static_cast<uint8_t>(arith.a);
    cpu6502_set_status(maincpu_regs, arith.status_in);
    // Without this the CPU would run on into the bytes after the two-byte instruction.
    maincpu_regs.pc = CODE;
    // Only the operand changes from case to case; the opcode was written once by run_all_operands.
    mem_ram[CODE + 1] = static_cast<uint8_t>(arith.m);
    // Requests the next boundary again, so that exactly one instruction runs between two calls.
    interrupt_raise_trap(&maincpu_interrupt_state, arithmetic_trap, nullptr);
}

// The opcode must be a two-byte immediate instruction, because the trap writes M to the byte after
// it.
void run_all_operands(uint8_t opcode, bool subtract, bool decimal)
{
    reset_cpu(true);
    poke(CODE, {opcode, 0x00});
    // Reset before the trap is raised: next = 0 makes the first call skip the comparison and start
    // at case 0.
    arith = arithmetic_run{subtract, decimal, 0, 0, 0, 0, 0, 0};
    interrupt_raise_trap(&maincpu_interrupt_state, arithmetic_trap, nullptr);
    resume_until_stopped();
    // Shows that the run went through to the end. A run that stopped early could otherwise pass
    // with zero failures.
    EXPECT_EQ(arith.next, 0x20000);
    EXPECT_EQ(arith.failures, 0);
}

TEST(MainCpuArithmetic, AdcDecimalAllOperands) { run_all_operands(0x69, false, true); }
TEST(MainCpuArithmetic, SbcDecimalAllOperands) { run_all_operands(0xE9, true, true); }
TEST(MainCpuArithmetic, AdcBinaryAllOperands) { run_all_operands(0x69, false, false); }
TEST(MainCpuArithmetic, SbcBinaryAllOperands) { run_all_operands(0xE9, true, false); }
// $EB must behave as $E9 does. The full sweep is decimal only; binary mode is covered by the two
// USBC rows in the Formulas table.
TEST(MainCpuArithmetic, UsbcIsSbcImmediate) { run_all_operands(0xEB, true, true); }

// The model's most telling case with fixed numbers. The low digit 9 + 1 gives $10 and the sum
// becomes $A0, which sets N; adding $60 makes $100, so A is $00 with C set. Z stays clear because
// the binary sum is $9A.
TEST(MainCpuArithmetic, DecimalAdcNinetyNinePlusOne)
{
    reset_cpu();
    poke(CODE, {0x69, 0x01});
    set_pc(CODE);
    maincpu_regs.a = 0x99;
    set_status(U | D);
    run(1);
    // Entry 0 is the state before the first instruction and entry 1 the state after it.
    EXPECT_EQ(boundaries[1].regs.a, 0x00);
    EXPECT_EQ(status(boundaries[1].regs), U | D | N | C);
}

/* ------------------------------------------------------------------------ */
/* Single instructions with their inputs and results */

struct instruction_case {
    // Shown with a failure, since all rows share the same EXPECT lines.
    const char *name;
    std::vector<uint8_t> code; /* at $1000 */
    uint8_t a, x, y, sp, status;
    std::vector<std::pair<uint16_t, uint8_t>> memory; /* before */
    uint8_t want_a, want_x, want_y, want_sp, want_status;
    // Compared as a whole and in order, so an empty list states that there was no such store. PHP,
    // PHA and SAX zp leave it empty and check their byte through want_memory. Read-modify-write
    // rows list one store, the final value.
    std::vector<std::pair<uint16_t, uint8_t>> stores; /* every store through a page writer */
    std::vector<std::pair<uint16_t, uint8_t>> want_memory; /* after */
};

// Runs each row as a single instruction from a fresh reset, so rows do not depend on each other or
// on their order. Registers and status are loaded after the reset, which would otherwise overwrite
// them.
void run_cases(const std::vector<instruction_case> &cases)
{
    for (const instruction_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_cpu(true);
        for (size_t i = 0; i < c.code.size(); i++)
            mem_ram[CODE + i] = c.code[i];
        for (const auto &m : c.memory)
            mem_ram[m.first] = m.second;
        set_pc(CODE);
        maincpu_regs.a = c.a;
        maincpu_regs.x = c.x;
        maincpu_regs.y = c.y;
        maincpu_regs.sp = c.sp;
        set_status(c.status);
        run(1);
        const cpu_registers &r = boundaries[1].regs;
        EXPECT_EQ(r.a, c.want_a);
        EXPECT_EQ(r.x, c.want_x);
        EXPECT_EQ(r.y, c.want_y);
        EXPECT_EQ(r.sp, c.want_sp);
        EXPECT_EQ(status(r), c.want_status);
        std::vector<std::pair<uint16_t, uint8_t>> stores;
        // Reads, including opcode and operand fetches, are dropped here; only writes are compared.
        for (const mem_access &a : accesses_of(0)) {
            if (a.kind == 'w')
                stores.emplace_back(a.address, a.value);
        }
        EXPECT_EQ(stores, c.stores);
        for (const auto &m : c.want_memory)
            EXPECT_EQ(mem_ram[m.first], m.second) << "at $" << std::hex << m.first;
    }
}

// Operands are picked so that a wrong formula shows. ANE and LXA OR A with $EE first: with A = 0,
// X = $0F and operand $F3 the result is $02. SBX subtracts from A AND X without the incoming carry
// and keeps V: $03 - $05 leaves X = $FE with C clear.
TEST(MainCpuUndocumented, Formulas)
{
    // ARR rotates A AND operand, then takes C from bit 6 and V from bit 6 XOR bit 5: $80 becomes
    // $40 and sets both. In decimal mode the digits are adjusted afterwards, so $60 becomes $30
    // and then $90. RRA adds with the carry its rotate shifted out: $03 becomes $01, and 1 + 1 + 1
    // gives $03.
    run_cases({
        {"ANC N and C", {0x0B, 0x8F}, 0xF0, 0, 0, 0xFF, U, {}, 0x80, 0, 0, 0xFF, U | N | C, {}, {}},
        {"ANC clears C", {0x2B, 0x0F}, 0x7F, 0, 0, 0xFF, U | C, {}, 0x0F, 0, 0, 0xFF, U, {}, {}},
        {"ANC zero", {0x0B, 0x00}, 0xFF, 0, 0, 0xFF, U, {}, 0x00, 0, 0, 0xFF, U | Z, {}, {}},
        {"ASR carry out", {0x4B, 0x03}, 0xFF, 0, 0, 0xFF, U, {}, 0x01, 0, 0, 0xFF, U | C, {}, {}},
        {"ASR no carry", {0x4B, 0xFE}, 0x81, 0, 0, 0xFF, U | C | N, {}, 0x40, 0, 0, 0xFF, U, {}, {}},
        {"ARR carry in, C from bit 6", {0x6B, 0xFF}, 0xFF, 0, 0, 0xFF, U | C, {}, 0xFF, 0, 0, 0xFF, U | N | C, {}, {}},
        {"ARR V from bits 6 and 5", {0x6B, 0x40}, 0xFF, 0, 0, 0xFF, U, {}, 0x20, 0, 0, 0xFF, U | V, {}, {}},
        {"ARR C and V", {0x6B, 0x80}, 0xFF, 0, 0, 0xFF, U, {}, 0x40, 0, 0, 0xFF, U | V | C, {}, {}},
        {"ARR carry into bit 7", {0x6B, 0x01}, 0x01, 0, 0, 0xFF, U | V | C | N, {}, 0x80, 0, 0, 0xFF, U | N, {}, {}},
        {"ARR zero, no carry", {0x6B, 0x01}, 0x01, 0, 0, 0xFF, U | V | N, {}, 0x00, 0, 0, 0xFF, U | Z, {}, {}},
        {"ARR decimal both digits", {0x6B, 0xFF}, 0xFF, 0, 0, 0xFF, U | D | C, {}, 0x55, 0, 0, 0xFF, U | D | N | C, {}, {}},
        {"ARR decimal low digit", {0x6B, 0x05}, 0x05, 0, 0, 0xFF, U | D, {}, 0x08, 0, 0, 0xFF, U | D, {}, {}},
        {"ARR decimal zero", {0x6B, 0x00}, 0x00, 0, 0, 0xFF, U | D | N | V, {}, 0x00, 0, 0, 0xFF, U | D | Z, {}, {}},
        {"ARR decimal N is the old carry", {0x6B, 0x00}, 0x00, 0, 0, 0xFF, U | D | C, {}, 0x80, 0, 0, 0xFF, U | D | N, {}, {}},
        {"ARR decimal V", {0x6B, 0x40}, 0xFF, 0, 0, 0xFF, U | D, {}, 0x20, 0, 0, 0xFF, U | D | V, {}, {}},
        {"ARR decimal high digit", {0x6B, 0x60}, 0xFF, 0, 0, 0xFF, U | D, {}, 0x90, 0, 0, 0xFF, U | D | V | C, {}, {}},
        {"ANE", {0x8B, 0xFF}, 0x11, 0xFF, 0, 0xFF, U, {}, 0xFF, 0xFF, 0, 0xFF, U | N, {}, {}},
        {"ANE with $EE", {0x8B, 0xF3}, 0x00, 0x0F, 0, 0xFF, U, {}, 0x02, 0x0F, 0, 0xFF, U, {}, {}},
        {"LXA with $EE", {0xAB, 0x3C}, 0x00, 0x55, 0, 0xFF, U, {}, 0x2C, 0x2C, 0, 0xFF, U, {}, {}},
        {"LXA", {0xAB, 0xFF}, 0x11, 0x00, 0, 0xFF, U, {}, 0xFF, 0xFF, 0, 0xFF, U | N, {}, {}},
        {"SBX", {0xCB, 0x10}, 0xF0, 0x3C, 0, 0xFF, U, {}, 0xF0, 0x20, 0, 0xFF, U | C, {}, {}},
        {"SBX borrow, V kept", {0xCB, 0x05}, 0x0F, 0x03, 0, 0xFF, U | V | C, {}, 0x0F, 0xFE, 0, 0xFF, U | V | N, {}, {}},
        {"SBX equal", {0xCB, 0x03}, 0x0F, 0x03, 0, 0xFF, U, {}, 0x0F, 0x00, 0, 0xFF, U | Z | C, {}, {}},
        {"SHA abs,Y", {0x9F, 0xF8, 0x40}, 0xFF, 0xF3, 0x01, 0xFF, U, {}, 0xFF, 0xF3, 0x01, 0xFF, U, {{0x40F9, 0x41}}, {}},
        {"SHA abs,Y crossing", {0x9F, 0xF8, 0x40}, 0xFF, 0xF3, 0x10, 0xFF, U, {}, 0xFF, 0xF3, 0x10, 0xFF, U, {{0x4108, 0x42}}, {}},
        {"SHA abs,Y past the top", {0x9F, 0xF8, 0xFF}, 0xFF, 0xFF, 0x10, 0xFF, U, {}, 0xFF, 0xFF, 0x10, 0xFF, U, {{0x0008, 0x01}}, {}},
        {"SHA (zp),Y crossing", {0x93, 0xA0}, 0xFF, 0xF3, 0x10, 0xFF, U, {{0xA0, 0xF8}, {0xA1, 0x40}}, 0xFF, 0xF3, 0x10, 0xFF, U, {{0x4108, 0x42}}, {}},
        {"SHX abs,Y", {0x9E, 0xF8, 0x40}, 0x00, 0xFF, 0x01, 0xFF, U, {}, 0x00, 0xFF, 0x01, 0xFF, U, {{0x40F9, 0x41}}, {}},
        {"SHX abs,Y crossing", {0x9E, 0xF8, 0x40}, 0x00, 0xFF, 0x10, 0xFF, U, {}, 0x00, 0xFF, 0x10, 0xFF, U, {{0x4108, 0x42}}, {}},
        {"SHY abs,X crossing", {0x9C, 0xF8, 0x40}, 0x00, 0x10, 0xFF, 0xFF, U, {}, 0x00, 0x10, 0xFF, 0xFF, U, {{0x4108, 0x42}}, {}},
        {"SHY abs,X", {0x9C, 0xF8, 0x40}, 0x00, 0x01, 0xFF, 0xFF, U, {}, 0x00, 0x01, 0xFF, 0xFF, U, {{0x40F9, 0x41}}, {}},
        {"SHS abs,Y crossing", {0x9B, 0xF8, 0x40}, 0xF7, 0x7F, 0x10, 0xFF, U, {}, 0xF7, 0x7F, 0x10, 0x77, U, {{0x4108, 0x42}}, {}},
        {"SHS abs,Y", {0x9B, 0xF8, 0x40}, 0xFF, 0xFF, 0x01, 0x00, U, {}, 0xFF, 0xFF, 0x01, 0xFF, U, {{0x40F9, 0x41}}, {}},
        {"LAS", {0xBB, 0x80, 0x40}, 0x00, 0x00, 0x00, 0x3C, U, {{0x4080, 0xF0}}, 0x30, 0x30, 0x00, 0x30, U, {}, {}},
        {"LAS negative", {0xBB, 0x7F, 0x40}, 0x00, 0x00, 0x01, 0xFF, U, {{0x4080, 0xF0}}, 0xF0, 0xF0, 0x01, 0xF0, U | N, {}, {}},
        {"SLO", {0x07, 0x80}, 0x02, 0, 0, 0xFF, U, {{0x80, 0x81}}, 0x02, 0, 0, 0xFF, U | C, {{0x80, 0x02}}, {}},
        {"SLO abs", {0x0F, 0x80, 0x40}, 0x10, 0, 0, 0xFF, U | C, {{0x4080, 0x40}}, 0x90, 0, 0, 0xFF, U | N, {{0x4080, 0x80}}, {}},
        {"RLA", {0x27, 0x80}, 0x0F, 0, 0, 0xFF, U | C, {{0x80, 0x81}}, 0x03, 0, 0, 0xFF, U | C, {{0x80, 0x03}}, {}},
        {"SRE", {0x47, 0x80}, 0xFF, 0, 0, 0xFF, U, {{0x80, 0x03}}, 0xFE, 0, 0, 0xFF, U | N | C, {{0x80, 0x01}}, {}},
        {"RRA", {0x67, 0x80}, 0x01, 0, 0, 0xFF, U | C, {{0x80, 0x02}}, 0x82, 0, 0, 0xFF, U | N, {{0x80, 0x81}}, {}},
        {"RRA carry from the rotate", {0x67, 0x80}, 0x01, 0, 0, 0xFF, U, {{0x80, 0x03}}, 0x03, 0, 0, 0xFF, U, {{0x80, 0x01}}, {}},
        {"RRA decimal", {0x67, 0x80}, 0x09, 0, 0, 0xFF, U | D, {{0x80, 0x10}}, 0x17, 0, 0, 0xFF, U | D, {{0x80, 0x08}}, {}},
        {"DCP", {0xC7, 0x80}, 0x40, 0, 0, 0xFF, U, {{0x80, 0x41}}, 0x40, 0, 0, 0xFF, U | Z | C, {{0x80, 0x40}}, {}},
        {"DCP below", {0xC7, 0x80}, 0x10, 0, 0, 0xFF, U | C, {{0x80, 0x00}}, 0x10, 0, 0, 0xFF, U, {{0x80, 0xFF}}, {}},
        {"DCP zp,X through page 0", {0xD7, 0x80}, 0x10, 0x05, 0, 0xFF, U, {{0x85, 0x12}}, 0x10, 0x05, 0, 0xFF, U | N, {{0x85, 0x11}}, {}},
        {"ISB", {0xE7, 0x80}, 0x20, 0, 0, 0xFF, U | C, {{0x80, 0x0F}}, 0x10, 0, 0, 0xFF, U | C, {{0x80, 0x10}}, {}},
        {"ISB decimal", {0xE7, 0x80}, 0x20, 0, 0, 0xFF, U | D | C, {{0x80, 0x08}}, 0x11, 0, 0, 0xFF, U | D | C, {{0x80, 0x09}}, {}},
        {"USBC", {0xEB, 0xF0}, 0x50, 0, 0, 0xFF, U | C, {}, 0x60, 0, 0, 0xFF, U, {}, {}},
        {"USBC overflow", {0xEB, 0xB0}, 0x50, 0, 0, 0xFF, U | C, {}, 0xA0, 0, 0, 0xFF, U | N | V, {}, {}},
        {"LAX zp", {0xA7, 0x80}, 0, 0, 0, 0xFF, U, {{0x80, 0x81}}, 0x81, 0x81, 0, 0xFF, U | N, {}, {}},
        {"LAX zp,Y", {0xB7, 0x80}, 0x55, 0x55, 5, 0xFF, U, {{0x85, 0x00}}, 0x00, 0x00, 5, 0xFF, U | Z, {}, {}},
        {"LAX (zp),Y", {0xB3, 0xA0}, 0, 0, 0x10, 0xFF, U, {{0xA0, 0xF8}, {0xA1, 0x40}, {0x4108, 0x7E}}, 0x7E, 0x7E, 0x10, 0xFF, U, {}, {}},
        {"SAX abs, no flags", {0x8F, 0x80, 0x40}, 0xF0, 0x3C, 0, 0xFF, U | N, {}, 0xF0, 0x3C, 0, 0xFF, U | N, {{0x4080, 0x30}}, {}},
        {"SAX zp", {0x87, 0x80}, 0xF3, 0x3F, 0, 0xFF, U | Z, {}, 0xF3, 0x3F, 0, 0xFF, U | Z, {}, {{0x80, 0x33}}},
        {"SAX (zp,X)", {0x83, 0x80}, 0xFF, 0x01, 0, 0xFF, U, {{0x81, 0x80}, {0x82, 0x40}}, 0xFF, 0x01, 0, 0xFF, U, {{0x4080, 0x01}}, {}},
    });
}

TEST(MainCpuUndocumented, NoopsChangeNothing)
{
    const uint8_t noops[] = {0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA, 0x80, 0x82, 0x89, 0xC2, 0xE2, 0x04, 0x44, 0x64,
                             0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4, 0x0C, 0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC};
    for (uint8_t opcode : noops) {
        // With the flags clear a wrongly set one shows, and with them set a wrongly cleared one
        // does.
        for (uint8_t flags : {uint8_t{U}, uint8_t{U | N | V | D | I | Z | C}}) {
            SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int{opcode});
            reset_cpu();
            // The two operand bytes serve every length: an immediate $80, zero page $80 or
            // absolute $4080. Both unindexed addresses hold $FF, so a value loaded by mistake
            // would differ from each register.
            poke(CODE, {opcode, 0x80, 0x40});
            mem_ram[0x80] = 0xFF;
            mem_ram[0x4080] = 0xFF;
            set_pc(CODE);
            // Four different values, so that a transfer between registers would be noticed.
            maincpu_regs.a = 0x12;
            maincpu_regs.x = 0x34;
            maincpu_regs.y = 0x56;
            maincpu_regs.sp = 0x78;
            set_status(flags);
            run(1);
            const cpu_registers &r = boundaries[1].regs;
            EXPECT_EQ(r.a, 0x12);
            EXPECT_EQ(r.x, 0x34);
            EXPECT_EQ(r.y, 0x56);
            EXPECT_EQ(r.sp, 0x78);
            EXPECT_EQ(status(r), flags);
            // These opcodes may read their operand address, but must not write anywhere.
            for (const mem_access &a : accesses_of(0))
                EXPECT_EQ(a.kind, 'r');
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Documented instructions where the flags are easy to get wrong */

TEST(MainCpuDocumented, FlagRules)
{
    // BIT with A = $3F and memory $C0 sets N and V from the memory byte and Z because the AND is
    // zero. PHP stores $B3 while the status itself stays $A3: B is added only in the pushed copy.
    // PLP of $DF gives $FF, since bit 5 reads as one whatever was pulled. PHA at SP = $00 writes
    // $0100 and wraps SP to $FF.
    run_cases({
        {"BIT N V from memory, Z from A AND memory", {0x2C, 0x80, 0x40}, 0x3F, 0, 0, 0xFF, U, {{0x4080, 0xC0}}, 0x3F, 0, 0, 0xFF, U | N | V | Z, {}, {}},
        {"BIT clears N V", {0x24, 0x80}, 0x01, 0, 0, 0xFF, U | N | V | Z, {{0x80, 0x01}}, 0x01, 0, 0, 0xFF, U, {}, {}},
        {"CMP equal", {0xC9, 0x40}, 0x40, 0, 0, 0xFF, U, {}, 0x40, 0, 0, 0xFF, U | Z | C, {}, {}},
        {"CMP below", {0xC9, 0x41}, 0x40, 0, 0, 0xFF, U | C, {}, 0x40, 0, 0, 0xFF, U | N, {}, {}},
        {"CPX above", {0xE0, 0x01}, 0, 0x90, 0, 0xFF, U, {}, 0, 0x90, 0, 0xFF, U | N | C, {}, {}},
        {"CPY", {0xC0, 0xFF}, 0, 0, 0x00, 0xFF, U | C, {}, 0, 0, 0x00, 0xFF, U, {}, {}},
        {"PHP pushes B and bit 5", {0x08}, 0, 0, 0, 0xFF, U | N | Z | C, {}, 0, 0, 0, 0xFE, U | N | Z | C, {}, {{0x01FF, 0xB3}}},
        {"PLP takes every bit, B included", {0x28}, 0, 0, 0, 0xFE, U, {{0x01FF, 0xDF}}, 0, 0, 0, 0xFF, 0xFF, {}, {}},
        {"PLP all clear", {0x28}, 0, 0, 0, 0xFE, U | N, {{0x01FF, 0x00}}, 0, 0, 0, 0xFF, U, {}, {}},
        {"PLA", {0x68}, 0, 0, 0, 0xFE, U, {{0x01FF, 0x80}}, 0x80, 0, 0, 0xFF, U | N, {}, {}},
        {"PHA wraps SP", {0x48}, 0x42, 0, 0, 0x00, U, {}, 0x42, 0, 0, 0xFF, U, {}, {{0x0100, 0x42}}},
        {"TXS sets no flags", {0x9A}, 0, 0x00, 0, 0xFF, U | N, {}, 0, 0x00, 0, 0x00, U | N, {}, {}},
        {"TSX sets N Z", {0xBA}, 0, 0x00, 0, 0x80, U, {}, 0, 0x80, 0, 0x80, U | N, {}, {}},
        {"ASL A", {0x0A}, 0x81, 0, 0, 0xFF, U, {}, 0x02, 0, 0, 0xFF, U | C, {}, {}},
        {"ROR A", {0x6A}, 0x01, 0, 0, 0xFF, U | C, {}, 0x80, 0, 0, 0xFF, U | N | C, {}, {}},
        {"ROL zp", {0x26, 0x80}, 0, 0, 0, 0xFF, U | C, {{0x80, 0x80}}, 0, 0, 0, 0xFF, U | C, {{0x80, 0x01}}, {}},
        {"LSR abs,X", {0x5E, 0xF8, 0x40}, 0, 0x10, 0, 0xFF, U | N, {{0x4108, 0x01}}, 0, 0x10, 0, 0xFF, U | Z | C, {{0x4108, 0x00}}, {}},
        {"DEC zp,X", {0xD6, 0x80}, 0, 0x01, 0, 0xFF, U, {{0x81, 0x00}}, 0, 0x01, 0, 0xFF, U | N, {{0x81, 0xFF}}, {}},
        {"DCP (zp),Y", {0xD3, 0xA0}, 0x10, 0, 0x01, 0xFF, U, {{0xA0, 0x80}, {0xA1, 0x40}, {0x4081, 0x11}}, 0x10, 0, 0x01, 0xFF, U | Z | C, {{0x4081, 0x10}}, {}},
        {"STA (zp),Y", {0x91, 0xA0}, 0x99, 0, 0x01, 0xFF, U, {{0xA0, 0x80}, {0xA1, 0x40}}, 0x99, 0, 0x01, 0xFF, U, {{0x4081, 0x99}}, {}},
        {"CLV", {0xB8}, 0, 0, 0, 0xFF, U | V | N, {}, 0, 0, 0, 0xFF, U | N, {}, {}},
        {"CLD", {0xD8}, 0, 0, 0, 0xFF, U | D, {}, 0, 0, 0, 0xFF, U, {}, {}},
        {"SEI", {0x78}, 0, 0, 0, 0xFF, U, {}, 0, 0, 0, 0xFF, U | I, {}, {}},
        {"INX wraps", {0xE8}, 0, 0xFF, 0, 0xFF, U, {}, 0, 0x00, 0, 0xFF, U | Z, {}, {}},
        {"DEY wraps", {0x88}, 0, 0, 0x00, 0xFF, U, {}, 0, 0, 0xFF, 0xFF, U | N, {}, {}},
    });
}

TEST(MainCpuDocumented, SubroutinesAndReturns)
{
    /* JSR $2000 at $10FE pushes $1100 (its last byte); RTS returns to $1101.
     * RTI pulls the status and PC without adding one. */
    reset_cpu();
    // The instruction spans a page boundary: its last byte, the high half of the target, is at
    // $1100, the address that gets pushed.
    poke(0x10FE, {0x20, 0x00, 0x20});
    mem_ram[0x2000] = 0x60; /* RTS */
    set_pc(0x10FE);
    run(2);
    EXPECT_EQ(boundaries[1].regs.pc, 0x2000u);
    // The high byte is pushed first and so lies at the higher address; SP ends two lower, at $FD.
    EXPECT_EQ(mem_ram[0x01FF], 0x11);
    EXPECT_EQ(mem_ram[0x01FE], 0x00);
    EXPECT_EQ(boundaries[1].regs.sp, 0xFD);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 6u);
    EXPECT_EQ(boundaries[2].regs.pc, 0x1101u);
    EXPECT_EQ(boundaries[2].regs.sp, 0xFF);
    EXPECT_EQ(boundaries[2].clock - boundaries[1].clock, 6u);

    reset_cpu();
    mem_ram[CODE] = 0x40;
    // In pull order: status, PC low, PC high. SP = $FC makes the first pull come from $01FD.
    poke(0x01FD, {0xC3, 0x34, 0x12});
    maincpu_regs.sp = 0xFC;
    set_pc(CODE);
    set_status(U | I);
    run(1);
    EXPECT_EQ(boundaries[1].regs.pc, 0x1234u);
    EXPECT_EQ(status(boundaries[1].regs), 0xE3);
    EXPECT_EQ(boundaries[1].regs.sp, 0xFF);
    EXPECT_EQ(boundaries[1].clock - boundaries[0].clock, 6u);
    /* RTI leaves the interrupt-latency bits alone. */
    EXPECT_EQ(boundaries[1].opcode_info, 0x40u);

    /* JSR at $FFFE pushes $0000. */
    reset_cpu();
    poke(0xFFFE, {0x20, 0x00});
    // PC wraps from $FFFF to $0000, so the high half of the target is fetched here; with the low
    // half $00 the jump goes to $3000.
    mem_ram[0x0000] = 0x30;
    set_pc(0xFFFE);
    run(1);
    EXPECT_EQ(boundaries[1].regs.pc, 0x3000u);
    EXPECT_EQ(mem_ram[0x01FF], 0x00);
    EXPECT_EQ(mem_ram[0x01FE], 0x00);
}

} // namespace
