/* The NMOS 6502 instruction set (the 6510 of the computer and the 6502s of
 * the disk drives): the register record, and the 256 opcodes with their
 * cycle timing as one template over the CPU's bus.
 *
 * Each CPU supplies a bus: a struct of static functions that the template
 * calls and the compiler inlines, so that the instructions run on the CPU's
 * own tables, clock and flags without any indirection of their own.  The bus
 * of a CPU provides:
 *
 *   uint32_t &clock()                 the CPU's cycle counter
 *   int read(uint32_t address)        a read through the page tables; the
 *                                     page index is address >> 8 (256 for an
 *                                     address beyond $FFFF), the handler gets
 *                                     address & $FFFF
 *   void store(uint32_t address, uint8_t value)   the same for stores
 *   void store_zero_page(uint8_t address, uint8_t value)
 *                                     the zero-page store of STA, STX, STY
 *                                     and SAX in modes zp, STA and STY in
 *                                     zpx, STX in zpy (made before PC moves on)
 *   uint8_t *zero_page()              host address of RAM page 0 (operands
 *                                     and pointers are read from it directly)
 *   uint8_t *stack_page()             host address of the stack page
 *   uint8_t *bank_base(), int32_t bank_limit()   the opcode-fetch window
 *   void set_pc(uint32_t pc)          called whenever the program counter
 *                                     changes, so the CPU's global follows it
 *   void window(uint32_t pc)          recomputes the fetch window after a
 *                                     jump
 *   uint32_t &opcode_info()           the last-opcode information word
 *   void set_rmw(int32_t value)       the read-modify-write flag
 *   void brk(cpu_registers &r)        opcode $00, PC on the opcode: adds the
 *                                     cycles, serves traps, or calls
 *                                     cpu6502<Bus>::brk_sequence
 *   void jam(cpu_registers &r)        the 12 JAM opcodes, PC on the opcode
 *   void overflow_sync(cpu_registers &r)   before BVC, BVS and PHP look at V
 *   void overflow_cleared()           after an instruction left V clear
 *                                     (CLV, BIT, ADC, SBC, USBC, RRA, ISB,
 *                                     ARR); PLP and RTI do not call it
 *
 * The registers live in a cpu_registers record that the CPU loop keeps as a
 * local; the bus hooks that call out of line take it by value or copy it to
 * the CPU's exported record, never pass its address on. */
#ifndef MERO_C64_CPU6502_H
#define MERO_C64_CPU6502_H

#include <cstdint>
#include <cstring>

/* The registers.  p holds every status bit except N and Z (bits 1 and 7 are
 * always 0); bit 7 of n is the N flag; z is 0 when the Z flag is set. */
struct cpu_registers {
    /* Held in 32 bits but masked to 16 by advance and jump, so pc + 1 and pc + 2 can be formed
       without wrapping; a fetch at $FFFF then asks the bus for $10000. */
    uint32_t pc;
    /* n and z hold result bytes, not flags, so most instructions just copy their result into both.
       They are separate because BIT, decimal ADC and decimal ARR derive N and Z from different
       values. */
    uint8_t a, x, y, sp, p, n, z;
};

/* The values are the bit positions of the pushed status byte. They promote to int in expressions,
   so ~FLAG has high bits set and is cast back to eight bits before use. */
enum : uint8_t {
    CPU6502_FLAG_C = 0x01,
    CPU6502_FLAG_Z = 0x02,
    CPU6502_FLAG_I = 0x04,
    CPU6502_FLAG_D = 0x08,
    CPU6502_FLAG_B = 0x10,
    CPU6502_FLAG_UNUSED = 0x20,
    CPU6502_FLAG_V = 0x40,
    CPU6502_FLAG_N = 0x80
};

/* Bits of the last-opcode information word above the opcode itself. */
enum : uint32_t {
    /* step assigns the bare opcode to the word, which clears the three bits below for each new
       instruction; they are then ORed in while it executes. */
    CPU6502_OPINFO_OPCODE = 0xFF,
    CPU6502_OPINFO_DELAYS_INTERRUPT = 0x100, /* branch taken within its page */
    CPU6502_OPINFO_DISABLES_IRQ = 0x200,     /* I set while clear: one IRQ may still come */
    CPU6502_OPINFO_ENABLES_IRQ = 0x400       /* I cleared while set: no IRQ before the next instruction */
};

/* The status byte as the processor pushes it (bit 5 always set). */
inline uint8_t cpu6502_status(const cpu_registers &r)
{
    /* n is masked because its low bits are leftovers of a result. With n = $80, z = $80 and p =
       $01 the byte is $A1: N, the unused bit and C. B comes from p as it stands, so callers decide
       it before or after this call. */
    return static_cast<uint8_t>((r.n & CPU6502_FLAG_N) | r.p | CPU6502_FLAG_UNUSED | (r.z ? 0 : CPU6502_FLAG_Z));
}

/* Loads the flags from a pulled or saved status byte. */
inline void cpu6502_set_status(cpu_registers &r, uint8_t status)
{
    /* B and bit 5 of the incoming byte stay in p. interrupt and brk_sequence set B explicitly
       before pushing, and PHP ORs it in, so a leftover B does not reach the stack unnoticed. */
    r.p = static_cast<uint8_t>(status & ~(CPU6502_FLAG_N | CPU6502_FLAG_Z));
    /* The whole byte can be kept, since readers of n look at bit 7 alone. */
    r.n = status;
    /* z has inverted sense: Z set in the byte becomes 0, Z clear becomes any non-zero value, here
       1. */
    r.z = (status & CPU6502_FLAG_Z) ? 0 : 1;
}

/* Forced inlining lets the operation passed as a template argument and the bus calls fold into
   each case of the opcode switch, so there is no call per addressing mode or operation. */
#define CPU6502_INLINE inline __attribute__((always_inline))

/* Holds no data: all members are static, the registers arrive as R and everything else is reached
   through Bus. A CPU loop calls step for each instruction and interrupt between instructions;
   Bus::brk may call brk_sequence. The addressing-mode templates own the timing and the PC, and the
   op_ functions own registers and flags, so a new opcode is usually one pairing of the two. */
template <class Bus>
struct cpu6502 {
    using R = cpu_registers;

    /* ------------------------------------------------------------------ */
    /* Plumbing */

    static CPU6502_INLINE uint8_t b1(uint32_t ops) { return static_cast<uint8_t>(ops >> 8); }
    static CPU6502_INLINE uint8_t b2(uint32_t ops) { return static_cast<uint8_t>(ops >> 16); }
    /* The operand is little-endian: the bytes 4C 34 12 arrive as ops = $12344C and give $1234. */
    static CPU6502_INLINE uint32_t word(uint32_t ops) { return (ops >> 8) & 0xFFFF; }

    /* The handler behind a page may have side effects, so a call whose result is dropped, as in
       the indexed modes, is still a real bus access and must stay. */
    static CPU6502_INLINE uint8_t rd(uint32_t address) { return static_cast<uint8_t>(Bus::read(address)); }
    static CPU6502_INLINE void wr(uint32_t address, uint8_t value) { Bus::store(address, value); }
    /* The mask makes indexed zero-page addresses wrap inside the page: $F0 + $20 reads $10. This
       bypasses the read handlers, so it has no side effects and its place relative to tick does
       not affect the value. */
    static CPU6502_INLINE uint8_t zp(uint32_t address) { return Bus::zero_page()[address & 0xFF]; }
    /* Both bytes wrap separately, so a pointer at $FF takes its low byte from $FF and its high
       byte from $00. */
    static CPU6502_INLINE uint32_t zp_word(uint32_t address)
    {
        return zp(address) | (static_cast<uint32_t>(zp(address + 1)) << 8);
    }
    /* Handlers see the clock as it stands when rd or wr is called, so the split of an
       instruction's cycles around its accesses is part of the timing. Moving a tick across an
       access changes the cycle the access happens in, even if the total stays the same. */
    static CPU6502_INLINE void tick(uint32_t cycles) { Bus::clock() += cycles; }

    /* The program counter wraps at $FFFF. */
    static CPU6502_INLINE void advance(R &r, uint32_t length)
    {
        /* The fetch window is left alone here; straight-line code that runs past its limit is
           caught by the comparison in fetch. */
        r.pc = (r.pc + length) & 0xFFFF;
        Bus::set_pc(r.pc);
    }
    static CPU6502_INLINE void jump(R &r, uint32_t target)
    {
        /* The mask matters for callers that pass an unwrapped sum: RTS with $FFFF on the stack
           passes $10000 and lands at $0000. */
        r.pc = target & 0xFFFF;
        Bus::set_pc(r.pc);
        /* Must follow every non-sequential change of PC, since the old window may map the new
           address to the wrong host memory. */
        Bus::window(r.pc);
    }

    static CPU6502_INLINE void push(R &r, uint8_t value)
    {
        /* sp names the next free slot, so the store comes before the decrement. As an 8-bit value
           it wraps from $00 to $FF and cannot leave the stack page. */
        Bus::stack_page()[r.sp] = value;
        r.sp--;
    }
    static CPU6502_INLINE uint8_t pull(R &r)
    {
        /* The mirror of push: step back to the last used slot, then read it. $FF wraps to $00. */
        r.sp++;
        return Bus::stack_page()[r.sp];
    }

    /* One value serves both flags: bit 7 is N, and zero means Z is set. */
    static CPU6502_INLINE void nz(R &r, uint8_t value) { r.n = r.z = value; }
    static CPU6502_INLINE void set_c(R &r, bool on)
    {
        r.p = static_cast<uint8_t>(on ? (r.p | CPU6502_FLAG_C) : (r.p & ~CPU6502_FLAG_C));
    }
    static CPU6502_INLINE void set_v(R &r, bool on)
    {
        /* Clearing reports to the bus even if V was already clear; setting does not report. */
        if (on) {
            r.p |= CPU6502_FLAG_V;
        } else {
            r.p &= static_cast<uint8_t>(~CPU6502_FLAG_V);
            Bus::overflow_cleared();
        }
    }
    /* C is bit 0, so the result is exactly 0 or 1 and can be added or shifted into place directly. */
    static CPU6502_INLINE uint32_t carry(const R &r) { return r.p & CPU6502_FLAG_C; }

    /* The three bytes at PC: directly from host memory inside the window,
     * else one by one through the page readers (with their side effects). */
    static CPU6502_INLINE uint32_t fetch(uint32_t pc)
    {
        /* The comparison is signed so that a zero or negative limit sends every fetch to the slow
           path; as unsigned numbers a negative limit would admit every address. */
        if (static_cast<int32_t>(pc) < Bus::bank_limit()) {
            /* The base is indexed with the full PC, so it must be the host address that stands for
               address 0, not the start of the window. */
            const uint8_t *p = Bus::bank_base() + pc;
            uint32_t w;
            /* memcpy makes an unaligned load legal. It takes four bytes although three are used,
               so host memory must be readable up to pc + 3 for the last pc below the limit. */
            memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            /* Brings the opcode to the low eight bits, where b1, b2, word and the switch in
               execute expect it. */
            w = __builtin_bswap32(w);
#endif
            /* The fourth byte belongs to whatever follows and is dropped, so both paths return the
               same 24-bit layout. */
            return w & 0xFFFFFF;
        }
        /* All three bytes are read whatever the instruction's length, and before any of its cycles
           are counted, so the handlers see the clock of the instruction's start. */
        uint32_t ops = rd(pc);
        ops |= static_cast<uint32_t>(rd(pc + 1)) << 8;
        ops |= static_cast<uint32_t>(rd(pc + 2)) << 16;
        return ops;
    }

    /* PC from a vector, high byte first, through the reader of page $FF. */
    static CPU6502_INLINE void load_vector(R &r, uint32_t vector)
    {
        /* Two statements fix the order of the reads; inside one expression the compiler could
           choose either order, and the handlers could notice. */
        uint32_t high = rd(vector + 1);
        uint32_t low = rd(vector);
        jump(r, (high << 8) | low);
    }

    /* NMI or IRQ at an instruction boundary: 7 cycles, the pushes and the
     * vector reads at the boundary's clock. */
    static CPU6502_INLINE void interrupt(R &r, uint32_t vector)
    {
        /* B clear in the pushed status is how a handler tells an interrupt from BRK, so this has
           to precede the push. */
        r.p &= static_cast<uint8_t>(~CPU6502_FLAG_B);
        /* The PC is pushed unchanged, high byte first, because it already points at the
           instruction to resume. rti pulls in reverse order and adds nothing. */
        push(r, static_cast<uint8_t>(r.pc >> 8));
        push(r, static_cast<uint8_t>(r.pc));
        push(r, cpu6502_status(r));
        r.p |= CPU6502_FLAG_I;
        load_vector(r, vector);
        /* Drops the finished instruction's opcode together with its interrupt-delay bits, which
           must not carry over past the interrupt entry. */
        Bus::opcode_info() = 0;
        tick(7);
    }

    /* The processor's own BRK once its cycles are counted and no trap took
     * it: B stays set in P. */
    static CPU6502_INLINE void brk_sequence(R &r)
    {
        /* The return address skips the byte after the opcode: a BRK at $1000 pushes $10, then $02. */
        uint32_t ret = (r.pc + 2) & 0xFFFF;
        /* Set before the status is pushed, so the saved byte shows a BRK; interrupt does the
           opposite. */
        r.p |= CPU6502_FLAG_B;
        push(r, static_cast<uint8_t>(ret >> 8));
        push(r, static_cast<uint8_t>(ret));
        push(r, cpu6502_status(r));
        r.p |= CPU6502_FLAG_I;
        load_vector(r, 0xFFFE);
    }

    /* ------------------------------------------------------------------ */
    /* Operations on a value read */

    static CPU6502_INLINE void op_ora(R &r, uint8_t v) { nz(r, r.a |= v); }
    /* The read operations share one signature so that any of them can be the Op of a read mode.
       The ones that load or combine take both N and Z from the final register value. */
    static CPU6502_INLINE void op_and(R &r, uint8_t v) { nz(r, r.a &= v); }
    static CPU6502_INLINE void op_eor(R &r, uint8_t v) { nz(r, r.a ^= v); }
    static CPU6502_INLINE void op_lda(R &r, uint8_t v) { nz(r, r.a = v); }
    static CPU6502_INLINE void op_ldx(R &r, uint8_t v) { nz(r, r.x = v); }
    static CPU6502_INLINE void op_ldy(R &r, uint8_t v) { nz(r, r.y = v); }
    static CPU6502_INLINE void op_lax(R &r, uint8_t v) { nz(r, r.a = r.x = v); }
    /* The operand is ANDed with the stack pointer and the result goes to A, X and SP alike, so
       this moves the stack. */
    static CPU6502_INLINE void op_las(R &r, uint8_t v) { nz(r, r.a = r.x = r.sp = v & r.sp); }
    /* The undocumented NOPs use this with a normal read mode: the bus accesses and cycles happen,
       registers and flags stay. */
    static CPU6502_INLINE void op_noop(R &, uint8_t) {}

    static CPU6502_INLINE void compare(R &r, uint8_t reg, uint8_t v)
    {
        /* C means no borrow. With reg = $10 and v = $20, C is clear and the result $F0 sets N.
           Neither the incoming carry nor decimal mode plays a part. */
        set_c(r, reg >= v);
        nz(r, static_cast<uint8_t>(reg - v));
    }
    static CPU6502_INLINE void op_cmp(R &r, uint8_t v) { compare(r, r.a, v); }
    static CPU6502_INLINE void op_cpx(R &r, uint8_t v) { compare(r, r.x, v); }
    static CPU6502_INLINE void op_cpy(R &r, uint8_t v) { compare(r, r.y, v); }

    static CPU6502_INLINE void op_bit(R &r, uint8_t v)
    {
        /* N and V are copied from bits 7 and 6 of the operand itself, while Z alone depends on A;
           nz cannot be used for that reason. */
        r.n = v;
        r.z = r.a & v;
        set_v(r, v & 0x40);
    }

    static CPU6502_INLINE void op_adc(R &r, uint8_t v)
    {
        /* The carry is taken before set_c overwrites it. */
        uint32_t a = r.a, c = carry(r);
        if (!(r.p & CPU6502_FLAG_D)) {
            uint32_t t = a + v + c;
            /* V is set when both operands have the same sign and the sum has the other. $50 + $50
               = $A0 gives V set and C clear. */
            set_v(r, ~(a ^ v) & (a ^ t) & 0x80);
            set_c(r, t > 0xFF);
            nz(r, r.a = static_cast<uint8_t>(t));
            return;
        }
        /* Decimal mode adds digit by digit. For $58 + $46 with C set, lo is 8 + 6 + 1 = 15,
           corrected to 21 = $15: digit 5 and a carry into the upper digit. */
        uint32_t lo = (a & 0x0F) + (v & 0x0F) + c;
        if (lo > 9)
            lo += 6;
        /* Upper digits, corrected lower digit and its carry: $50 + $40 + $05 + $10 = $A5 in the
           example. The carry is at most one $10, even for operands that are not valid decimal
           digits. */
        uint32_t t = (a & 0xF0) + (v & 0xF0) + (lo & 0x0F) + (lo > 0x0F ? 0x10 : 0);
        /* Z follows the plain binary sum, not the decimal result: $99 + $01 leaves A at $00, but
           the binary sum is $9A and Z stays clear. */
        r.z = static_cast<uint8_t>(a + v + c);
        /* N and V come from the intermediate sum, so both must be taken before the upper digit is
           corrected below. */
        r.n = static_cast<uint8_t>(t);
        set_v(r, ~(a ^ v) & (a ^ t) & 0x80);
        /* An upper digit above 9 gets its own correction: $A5 + $60 = $105, which leaves $05 in A
           and sets C, as 58 + 46 + 1 = 105 requires. */
        if ((t & 0x1F0) > 0x90)
            t += 0x60;
        set_c(r, (t & 0xFF0) > 0xF0);
        r.a = static_cast<uint8_t>(t);
    }

    static CPU6502_INLINE void op_sbc(R &r, uint8_t v)
    {
        /* The 6502 subtracts one more when C is clear, so the borrow is the inverted carry. It is
           saved here because set_c changes C before the decimal part needs it. */
        uint32_t a = r.a, borrow = carry(r) ^ 1;
        /* A borrow wraps the difference to $FFxx, so a value up to $FF means that none occurred:
           $10 - $20 gives $FFF0, result $F0 and C clear. */
        uint32_t t = (a - v - borrow) & 0xFFFF;
        nz(r, static_cast<uint8_t>(t));
        set_c(r, t <= 0xFF);
        /* V is set when the operands differ in sign and the result's sign differs from A's, as in
           $80 - $01 = $7F. All four flags are settled here from the binary difference; decimal
           mode below changes A alone. */
        set_v(r, (a ^ v) & (a ^ t) & 0x80);
        if (!(r.p & CPU6502_FLAG_D)) {
            r.a = static_cast<uint8_t>(t);
            return;
        }
        /* Lower digits first. $42 - $13 without borrow gives 2 - 3, which wraps and sets bit 4;
           subtracting 6 leaves digit 9, and the extra $10 taken from the upper digits gives $20,
           so A becomes $29. */
        uint32_t lo = (a & 0x0F) - (v & 0x0F) - borrow, hi;
        if (lo & 0x10) {
            lo = (lo - 6) & 0x0F;
            hi = (a & 0xF0) - (v & 0xF0) - 0x10;
        } else {
            lo &= 0x0F;
            hi = (a & 0xF0) - (v & 0xF0);
        }
        uint32_t res = lo | hi;
        /* Bit 8 is set when the upper digits went below zero. $10 - $20 gives $F0 in the low byte,
           and the correction turns it into $90, with C already clear. */
        if (res & 0x100)
            res -= 0x60;
        r.a = static_cast<uint8_t>(res);
    }

    /* ------------------------------------------------------------------ */
    /* Read-modify-write operations: the new memory value (and the second
     * operation of the undocumented ones on the registers) */

    static CPU6502_INLINE uint8_t op_asl(R &r, uint8_t v)
    {
        /* C takes the bit about to be shifted out, so it is read before v changes. */
        set_c(r, v & 0x80);
        nz(r, v = static_cast<uint8_t>(v << 1));
        return v;
    }
    static CPU6502_INLINE uint8_t op_lsr(R &r, uint8_t v)
    {
        set_c(r, v & 0x01);
        nz(r, v = static_cast<uint8_t>(v >> 1));
        return v;
    }
    static CPU6502_INLINE uint8_t op_rol(R &r, uint8_t v)
    {
        /* The old carry has to be saved first, because set_c replaces it with the outgoing bit.
           $80 with C set becomes $01 with C set again. */
        uint32_t c = carry(r);
        set_c(r, v & 0x80);
        nz(r, v = static_cast<uint8_t>((v << 1) | c));
        return v;
    }
    static CPU6502_INLINE uint8_t op_ror(R &r, uint8_t v)
    {
        /* Same saving as in op_rol; here the old carry enters at bit 7. */
        uint32_t c = carry(r);
        set_c(r, v & 0x01);
        nz(r, v = static_cast<uint8_t>((v >> 1) | (c << 7)));
        return v;
    }
    static CPU6502_INLINE uint8_t op_inc(R &r, uint8_t v)
    {
        /* Wraps from $FF to $00 and sets Z there; C and V are untouched, unlike an ADC of 1. */
        nz(r, ++v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_dec(R &r, uint8_t v)
    {
        nz(r, --v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_slo(R &r, uint8_t v)
    {
        /* The pair runs in sequence: C comes from the shift, while N and Z are overwritten by the
           second operation and describe A. The returned value is the shifted one, which goes back
           to memory, not A. */
        v = op_asl(r, v);
        op_ora(r, v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_rla(R &r, uint8_t v)
    {
        v = op_rol(r, v);
        op_and(r, v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_sre(R &r, uint8_t v)
    {
        v = op_lsr(r, v);
        op_eor(r, v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_rra(R &r, uint8_t v)
    {
        v = op_ror(r, v);
        /* The bit rotated out is the carry into the addition. With v = $03, C clear and A = $10,
           the rotate gives $01 with C set, and A becomes $12. Decimal mode applies through op_adc. */
        op_adc(r, v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_dcp(R &r, uint8_t v)
    {
        /* A plain decrement is enough, since the comparison sets N, Z and C itself. */
        v--;
        op_cmp(r, v);
        return v;
    }
    static CPU6502_INLINE uint8_t op_isb(R &r, uint8_t v)
    {
        v++;
        /* The incremented value is subtracted with the carry the instruction started with, so C
           clear takes one more from A; the increment itself does not touch C. */
        op_sbc(r, v);
        return v;
    }

    /* Values stored */
    static CPU6502_INLINE uint8_t val_a(const R &r) { return r.a; }
    static CPU6502_INLINE uint8_t val_x(const R &r) { return r.x; }
    static CPU6502_INLINE uint8_t val_y(const R &r) { return r.y; }
    /* Like the other stored values this takes the registers as const: stores leave the flags
       alone. */
    static CPU6502_INLINE uint8_t val_ax(const R &r) { return r.a & r.x; }

    /* ------------------------------------------------------------------ */
    /* Addressing modes.  Each access sees the clock at the instruction's
     * start plus the offset the timing rules give it. */

    using read_op = void (*)(R &, uint8_t);
    using rmw_op = uint8_t (*)(R &, uint8_t);
    using value_fn = uint8_t (*)(const R &);

    /* Adds the index to the low byte alone: $12F0 + $20 crosses, $12F0 + $0F ends at $12FF and
       does not. */
    static CPU6502_INLINE bool crosses(uint32_t base, uint32_t index) { return (base & 0xFF) + index > 0xFF; }
    /* The address before the index's carry reaches the high byte. */
    static CPU6502_INLINE uint32_t uncarried(uint32_t base, uint32_t ea) { return (base & 0xFF00) | (ea & 0xFF); }

    /* Op is a template argument, so each mode is compiled separately for each operation. The
       operand already came with the fetch, so no further bus access is made. */
    template <read_op Op>
    static CPU6502_INLINE void rd_imm(R &r, uint32_t ops)
    {
        tick(2);
        Op(r, b1(ops));
        advance(r, 2);
    }
    /* The operand comes straight from RAM, so no handler is involved. Op runs ahead of tick here,
       so a bus hook it calls sees the clock of the instruction's start. */
    template <read_op Op>
    static CPU6502_INLINE void rd_zp(R &r, uint32_t ops)
    {
        Op(r, zp(b1(ops)));
        tick(3);
        advance(r, 2);
    }
    /* The sum may exceed $FF; zp wraps it. */
    template <read_op Op>
    static CPU6502_INLINE void rd_zpi(R &r, uint32_t ops, uint8_t index)
    {
        Op(r, zp(b1(ops) + index));
        tick(4);
        advance(r, 2);
    }
    template <read_op Op>
    static CPU6502_INLINE void rd_abs(R &r, uint32_t ops)
    {
        /* The operand is read three cycles after the start and the fourth is counted afterwards. */
        tick(3);
        uint8_t v = rd(word(ops));
        tick(1);
        Op(r, v);
        advance(r, 3);
    }
    template <read_op Op>
    static CPU6502_INLINE void rd_abi(R &r, uint32_t ops, uint8_t index)
    {
        uint32_t base = word(ops), ea = base + index;
        tick(3);
        /* With base $12F0 and index $20 the processor first reads $1210, then spends a cycle to
           reach $1310: five cycles instead of four. ea is left unmasked, so it can pass $FFFF and
           reach the bus as such. */
        if (crosses(base, index)) {
            rd(uncarried(base, ea));
            tick(1);
        }
        uint8_t v = rd(ea);
        tick(1);
        Op(r, v);
        advance(r, 3);
    }
    template <read_op Op>
    static CPU6502_INLINE void rd_izx(R &r, uint32_t ops)
    {
        /* The index is added to the pointer's address, not to the pointer, and wraps within page
           0. The operand is read at cycle 2 of 6. */
        uint32_t ea = zp_word(b1(ops) + r.x);
        tick(2);
        uint8_t v = rd(ea);
        tick(4);
        Op(r, v);
        advance(r, 2);
    }
    template <read_op Op>
    static CPU6502_INLINE void rd_izy(R &r, uint32_t ops)
    {
        uint32_t base = zp_word(b1(ops)), ea = base + r.y;
        tick(2);
        /* Here the index is added to the pointer read from page 0. The extra read and cycle on a
           page crossing work as in rd_abi, giving five or six cycles. */
        if (crosses(base, r.y)) {
            rd(uncarried(base, ea));
            tick(1);
        }
        uint8_t v = rd(ea);
        tick(3);
        Op(r, v);
        advance(r, 2);
    }

    /* Stores made directly to the zero page, before PC moves on */
    template <value_fn Val>
    static CPU6502_INLINE void st_zp(R &r, uint32_t ops)
    {
        /* The cycles are counted first, so the bus hook sees the clock at the end of the
           instruction while PC is still on the opcode. */
        tick(3);
        Bus::store_zero_page(b1(ops), Val(r));
        advance(r, 2);
    }
    template <value_fn Val>
    static CPU6502_INLINE void st_zpi(R &r, uint32_t ops, uint8_t index)
    {
        tick(4);
        /* The cast wraps the indexed address inside page 0, which store_zero_page requires as an
           8-bit address. */
        Bus::store_zero_page(static_cast<uint8_t>(b1(ops) + index), Val(r));
        advance(r, 2);
    }
    /* Stores through the page writers, PC already past the instruction */
    template <value_fn Val>
    static CPU6502_INLINE void st_zpi_table(R &r, uint32_t ops, uint8_t index)
    {
        /* PC moves on before the write, the reverse of st_zpi. The mask keeps the address in page
           0 even though it goes through the page tables. */
        advance(r, 2);
        tick(4);
        wr((b1(ops) + index) & 0xFF, Val(r));
    }
    template <value_fn Val>
    static CPU6502_INLINE void st_abs(R &r, uint32_t ops)
    {
        /* PC and clock are both final when the writer runs, so a handler that looks at either sees
           the state after the instruction. */
        advance(r, 3);
        tick(4);
        wr(word(ops), Val(r));
    }
    template <value_fn Val>
    static CPU6502_INLINE void st_abi(R &r, uint32_t ops, uint8_t index)
    {
        uint32_t base = word(ops), ea = base + index;
        tick(3);
        /* Unlike a read, an indexed store makes this extra read in every case. Without a page
           crossing the address equals ea, so the target is read once before it is written. The
           total is a fixed five cycles. */
        rd(uncarried(base, ea));
        tick(2);
        advance(r, 3);
        wr(ea, Val(r));
    }
    template <value_fn Val>
    static CPU6502_INLINE void st_izx(R &r, uint32_t ops)
    {
        /* The pointer is taken from page 0 before the store, so a store that overwrites the
           pointer does not affect its own address. */
        uint32_t ea = zp_word(b1(ops) + r.x);
        tick(6);
        advance(r, 2);
        wr(ea, Val(r));
    }
    template <value_fn Val>
    static CPU6502_INLINE void st_izy(R &r, uint32_t ops)
    {
        uint32_t base = zp_word(b1(ops)), ea = base + r.y;
        tick(5);
        /* The same unconditional read as in st_abi, at cycle 5; the store follows at cycle 6. */
        rd(uncarried(base, ea));
        tick(1);
        advance(r, 2);
        wr(ea, Val(r));
    }

    /* SHA, SHX, SHY, SHS: the value is ANDed with the high byte of the
     * carried address plus one, and stored at the carried address. */
    static CPU6502_INLINE uint8_t sh_value(uint8_t reg, uint32_t ea)
    {
        /* For ea = $1310 the mask is $14, so a register of $0F stores $04. A high byte of $FF
           gives a mask of $100, which leaves 0. The inner & $FF handles an ea beyond $FFFF, whose
           high byte counts as that of the wrapped address. */
        return static_cast<uint8_t>(reg & (((ea >> 8) & 0xFF) + 1));
    }
    /* Timing and extra read match st_abi; the index and the register to store are separate
       arguments because SHY and SHX swap them. */
    static CPU6502_INLINE void sh_abi(R &r, uint32_t ops, uint8_t index, uint8_t reg)
    {
        uint32_t base = word(ops), ea = base + index;
        tick(3);
        rd(uncarried(base, ea));
        tick(2);
        advance(r, 3);
        wr(ea, sh_value(reg, ea));
    }
    static CPU6502_INLINE void sha_izy(R &r, uint32_t ops)
    {
        /* The timing is that of st_izy, with A & X as the register value. */
        uint32_t base = zp_word(b1(ops)), ea = base + r.y;
        tick(5);
        rd(uncarried(base, ea));
        tick(1);
        advance(r, 2);
        wr(ea, sh_value(r.a & r.x, ea));
    }

    /* Read-modify-write: one store of the new value, with the flag up */
    static CPU6502_INLINE void rmw_store(uint32_t address, uint8_t value)
    {
        /* The flag is up for exactly this one store, so a writer can tell it from a plain one.
           Leaving it set would make later stores look like read-modify-write too. */
        Bus::set_rmw(1);
        wr(address, value);
        Bus::set_rmw(0);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_acc(R &r)
    {
        /* The result stays in A, so there is no store and the flag is not raised. */
        r.a = Op(r, r.a);
        tick(2);
        advance(r, 1);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_zp(R &r, uint32_t ops)
    {
        uint8_t address = b1(ops);
        /* The operand is read directly from RAM, but the result goes out through the page writer,
           with PC already moved on and all five cycles counted. */
        uint8_t v = zp(address);
        tick(5);
        v = Op(r, v);
        advance(r, 2);
        rmw_store(address, v);
    }
    /* DEC and DCP read their operand through page 0's reader. */
    template <rmw_op Op, bool ThroughReader>
    static CPU6502_INLINE void rmw_zpx(R &r, uint32_t ops)
    {
        /* The cast wraps the address within page 0, for the read and for the store. */
        uint8_t address = static_cast<uint8_t>(b1(ops) + r.x);
        uint8_t v;
        /* The parameter is a compile-time constant, so one branch remains per instantiation. Both
           take six cycles; the first makes a visible read at cycle 2, the second touches no
           handler until the store. */
        if (ThroughReader) {
            tick(2);
            v = rd(address);
            tick(4);
        } else {
            v = zp(address);
            tick(6);
        }
        v = Op(r, v);
        advance(r, 2);
        rmw_store(address, v);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_abs(R &r, uint32_t ops)
    {
        uint32_t address = word(ops);
        /* The read falls at cycle 3 and the store at cycle 6. */
        tick(3);
        uint8_t v = rd(address);
        tick(3);
        v = Op(r, v);
        advance(r, 3);
        rmw_store(address, v);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_abi(R &r, uint32_t ops, uint8_t index)
    {
        uint32_t base = word(ops), ea = base + index;
        tick(3);
        /* As for indexed stores, the read at the uncarried address happens without a page crossing
           too, so the length is fixed at seven cycles. The operand read is at cycle 4. */
        rd(uncarried(base, ea));
        tick(1);
        uint8_t v = rd(ea);
        tick(3);
        v = Op(r, v);
        advance(r, 3);
        rmw_store(ea, v);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_izx(R &r, uint32_t ops)
    {
        /* Eight cycles in all: the operand read at cycle 2, the store at the end. */
        uint32_t ea = zp_word(b1(ops) + r.x);
        tick(2);
        uint8_t v = rd(ea);
        tick(6);
        v = Op(r, v);
        advance(r, 2);
        rmw_store(ea, v);
    }
    template <rmw_op Op>
    static CPU6502_INLINE void rmw_izy(R &r, uint32_t ops)
    {
        uint32_t base = zp_word(b1(ops)), ea = base + r.y;
        tick(5);
        /* The extra read is unconditional again, at cycle 5, followed by the operand read at cycle
           6 and the store at cycle 8. */
        rd(uncarried(base, ea));
        tick(1);
        uint8_t v = rd(ea);
        tick(2);
        v = Op(r, v);
        advance(r, 2);
        rmw_store(ea, v);
    }

    /* ------------------------------------------------------------------ */
    /* Other instructions */

    static CPU6502_INLINE void implied(R &r)
    {
        /* Shared tail of the one-byte, two-cycle instructions; the caller has already changed the
           register or flag. */
        tick(2);
        advance(r, 1);
    }
    /* The operand read is left out, since a zero-page read goes straight to RAM and nothing could
       observe it. */
    static CPU6502_INLINE void noop_zp(R &r, uint32_t cycles)
    {
        tick(cycles);
        advance(r, 2);
    }

    /* Two cycles when not taken, three when taken within the page, four when taken to another. The
       condition is evaluated by the caller, before the clock moves. */
    static CPU6502_INLINE void branch(R &r, uint32_t ops, bool taken)
    {
        if (!taken) {
            tick(2);
            advance(r, 2);
            return;
        }
        uint32_t next = (r.pc + 2) & 0xFFFF;
        /* The offset is signed and counts from the next instruction: $FE is -2, so a branch at
           $1000 with it goes back to $1000. */
        uint32_t target = (next + static_cast<uint32_t>(static_cast<int8_t>(b1(ops)))) & 0xFFFF;
        /* The page compared is that of the next instruction, not of the branch. A branch at $10F0
           with offset $20 goes from $10F2 to $1112 and takes four cycles. */
        if (((next ^ target) & 0xFF00) == 0) {
            tick(3);
            Bus::opcode_info() |= CPU6502_OPINFO_DELAYS_INTERRUPT;
        } else {
            tick(4);
        }
        jump(r, target);
    }

    static CPU6502_INLINE void set_i(R &r)
    {
        if (!(r.p & CPU6502_FLAG_I))
            Bus::opcode_info() |= CPU6502_OPINFO_DISABLES_IRQ;
        r.p |= CPU6502_FLAG_I;
    }
    static CPU6502_INLINE void clear_i(R &r)
    {
        if (r.p & CPU6502_FLAG_I)
            Bus::opcode_info() |= CPU6502_OPINFO_ENABLES_IRQ;
        r.p &= static_cast<uint8_t>(~CPU6502_FLAG_I);
    }

    static CPU6502_INLINE void plp(R &r)
    {
        uint8_t old_i = r.p & CPU6502_FLAG_I;
        cpu6502_set_status(r, pull(r));
        uint8_t new_i = r.p & CPU6502_FLAG_I;
        if (!old_i && new_i)
            Bus::opcode_info() |= CPU6502_OPINFO_DISABLES_IRQ;
        else if (old_i && !new_i)
            Bus::opcode_info() |= CPU6502_OPINFO_ENABLES_IRQ;
        tick(4);
        advance(r, 1);
    }

    static CPU6502_INLINE void jsr(R &r, uint32_t ops)
    {
        /* The address pushed is that of the instruction's last byte: a JSR at $1000 pushes $1002.
           The target was fetched before the pushes, so it holds even if they overwrite the
           operand. */
        uint32_t ret = (r.pc + 2) & 0xFFFF;
        push(r, static_cast<uint8_t>(ret >> 8));
        push(r, static_cast<uint8_t>(ret));
        tick(6);
        jump(r, word(ops));
    }
    static CPU6502_INLINE void rts(R &r)
    {
        /* The low byte was pushed last and comes off first; separate statements keep the two pulls
           in that order. */
        uint32_t low = pull(r);
        uint32_t high = pull(r);
        tick(6);
        /* Completes what jsr left out: $1002 on the stack resumes at $1003. */
        jump(r, ((high << 8) | low) + 1);
    }
    static CPU6502_INLINE void rti(R &r)
    {
        cpu6502_set_status(r, pull(r));
        uint32_t low = pull(r);
        uint32_t high = pull(r);
        tick(6);
        jump(r, (high << 8) | low);
    }
    static CPU6502_INLINE void jmp_ind(R &r, uint32_t ops)
    {
        uint32_t pointer = word(ops);
        tick(3);
        uint32_t low = rd(pointer);
        tick(1);
        /* The pointer's high byte is not carried into: with the pointer at $10FF the target's low
           byte comes from $10FF and its high byte from $1000. The two reads fall at cycles 3 and
           4. */
        uint32_t high = rd((pointer & 0xFF00) | ((pointer + 1) & 0xFF));
        tick(1);
        jump(r, (high << 8) | low);
    }

    /* Undocumented immediates */
    static CPU6502_INLINE void op_anc(R &r, uint8_t v)
    {
        nz(r, r.a &= v);
        /* C becomes a copy of N, as if the result had been shifted left. */
        set_c(r, r.a & 0x80);
    }
    static CPU6502_INLINE void op_asr(R &r, uint8_t v)
    {
        uint8_t t = r.a & v;
        /* C is bit 0 of the ANDed value, the bit the shift drops. */
        set_c(r, t & 0x01);
        nz(r, r.a = static_cast<uint8_t>(t >> 1));
    }
    static CPU6502_INLINE void op_arr(R &r, uint8_t v)
    {
        uint32_t t = r.a & v;
        /* A AND operand, rotated right through the old carry; the carry must be used before any
           set_c below. */
        uint32_t res = (carry(r) << 7) | (t >> 1);
        if (!(r.p & CPU6502_FLAG_D)) {
            nz(r, r.a = static_cast<uint8_t>(res));
            /* In binary mode C is bit 6 of the result and V is bit 6 XOR bit 5. For t = $C0 and C
               clear the result is $60, so C is set and V is clear. */
            set_c(r, res & 0x40);
            set_v(r, ((res >> 6) ^ (res >> 5)) & 1);
            return;
        }
        /* In decimal mode N is the old carry and Z comes from the uncorrected rotate, so both are
           taken before the digit corrections and before C changes. */
        r.n = static_cast<uint8_t>(carry(r) << 7);
        r.z = static_cast<uint8_t>(res);
        set_v(r, (res ^ t) & 0x40);
        /* The test looks at the value before the rotate. t = $05 rotates to $02, and 5 + 1 exceeds
           5, so the low digit becomes 8. Masking keeps the correction from spilling into the high
           digit. */
        if ((t & 0x0F) + (t & 0x01) > 5)
            res = (res & 0xF0) | ((res + 6) & 0x0F);
        /* The same test for the high digit, and the sole source of C here: t = $50 rotates to $28,
           $50 + $10 exceeds $50, so A becomes $88 and C is set. */
        if ((t & 0xF0) + (t & 0x10) > 0x50) {
            res = ((res + 0x60) & 0xF0) | (res & 0x0F);
            set_c(r, true);
        } else {
            set_c(r, false);
        }
        r.a = static_cast<uint8_t>(res);
    }
    /* With the constant ORed in, A influences bits 0 and 4 alone; the other bits of the result are
       X AND operand. */
    static CPU6502_INLINE void op_ane(R &r, uint8_t v) { nz(r, r.a = (r.a | 0xEE) & r.x & v); }
    static CPU6502_INLINE void op_lxa(R &r, uint8_t v) { nz(r, r.a = r.x = (r.a | 0xEE) & v); }
    static CPU6502_INLINE void op_sbx(R &r, uint8_t v)
    {
        /* A stays as it is. The subtraction ignores the incoming carry, decimal mode and V, like a
           compare: $1C - $10 puts $0C in X and sets C. */
        uint32_t t = r.a & r.x;
        set_c(r, t >= v);
        nz(r, r.x = static_cast<uint8_t>(t - v));
    }

    /* ------------------------------------------------------------------ */
    /* One instruction: ops holds the opcode and the two bytes after it. */

    static CPU6502_INLINE void execute(R &r, uint32_t ops)
    {
        /* The cases pass index registers by value, so a mode uses the index from before the
           operation, which matters where Op changes that register, as LAX does with X. */
        switch (ops & 0xFF) {
        /* 0x */
        case 0x00: Bus::brk(r); break;
        case 0x01: rd_izx<op_ora>(r, ops); break;
        case 0x03: rmw_izx<op_slo>(r, ops); break;
        case 0x04: noop_zp(r, 3); break;
        case 0x05: rd_zp<op_ora>(r, ops); break;
        case 0x06: rmw_zp<op_asl>(r, ops); break;
        case 0x07: rmw_zp<op_slo>(r, ops); break;
        case 0x08:
            /* V can be changed from outside the instruction stream, so the bus gets to update it
               before the status is composed. */
            Bus::overflow_sync(r);
            /* B is ORed into the pushed byte and r.p is left as it was. */
            push(r, cpu6502_status(r) | CPU6502_FLAG_B);
            tick(3);
            advance(r, 1);
            break;
        case 0x09: rd_imm<op_ora>(r, ops); break;
        case 0x0A: rmw_acc<op_asl>(r); break;
        case 0x0B: rd_imm<op_anc>(r, ops); break;
        case 0x0C: rd_abs<op_noop>(r, ops); break;
        case 0x0D: rd_abs<op_ora>(r, ops); break;
        case 0x0E: rmw_abs<op_asl>(r, ops); break;
        case 0x0F: rmw_abs<op_slo>(r, ops); break;
        /* 1x */
        case 0x10: branch(r, ops, !(r.n & 0x80)); break;
        case 0x11: rd_izy<op_ora>(r, ops); break;
        case 0x13: rmw_izy<op_slo>(r, ops); break;
        case 0x14: noop_zp(r, 4); break;
        case 0x15: rd_zpi<op_ora>(r, ops, r.x); break;
        case 0x16: rmw_zpx<op_asl, false>(r, ops); break;
        case 0x17: rmw_zpx<op_slo, false>(r, ops); break;
        case 0x18:
            set_c(r, false);
            implied(r);
            break;
        case 0x19: rd_abi<op_ora>(r, ops, r.y); break;
        case 0x1A: implied(r); break;
        case 0x1B: rmw_abi<op_slo>(r, ops, r.y); break;
        /* This NOP still makes its reads, including the extra one on a page crossing, and takes
           the extra cycle with it. */
        case 0x1C: rd_abi<op_noop>(r, ops, r.x); break;
        case 0x1D: rd_abi<op_ora>(r, ops, r.x); break;
        case 0x1E: rmw_abi<op_asl>(r, ops, r.x); break;
        case 0x1F: rmw_abi<op_slo>(r, ops, r.x); break;
        /* 2x */
        case 0x20: jsr(r, ops); break;
        case 0x21: rd_izx<op_and>(r, ops); break;
        case 0x23: rmw_izx<op_rla>(r, ops); break;
        case 0x24: rd_zp<op_bit>(r, ops); break;
        case 0x25: rd_zp<op_and>(r, ops); break;
        case 0x26: rmw_zp<op_rol>(r, ops); break;
        case 0x27: rmw_zp<op_rla>(r, ops); break;
        case 0x28: plp(r); break;
        case 0x29: rd_imm<op_and>(r, ops); break;
        case 0x2A: rmw_acc<op_rol>(r); break;
        case 0x2B: rd_imm<op_anc>(r, ops); break;
        case 0x2C: rd_abs<op_bit>(r, ops); break;
        case 0x2D: rd_abs<op_and>(r, ops); break;
        case 0x2E: rmw_abs<op_rol>(r, ops); break;
        case 0x2F: rmw_abs<op_rla>(r, ops); break;
        /* 3x */
        case 0x30: branch(r, ops, r.n & 0x80); break;
        case 0x31: rd_izy<op_and>(r, ops); break;
        case 0x33: rmw_izy<op_rla>(r, ops); break;
        case 0x34: noop_zp(r, 4); break;
        case 0x35: rd_zpi<op_and>(r, ops, r.x); break;
        case 0x36: rmw_zpx<op_rol, false>(r, ops); break;
        case 0x37: rmw_zpx<op_rla, false>(r, ops); break;
        case 0x38:
            set_c(r, true);
            implied(r);
            break;
        case 0x39: rd_abi<op_and>(r, ops, r.y); break;
        case 0x3A: implied(r); break;
        case 0x3B: rmw_abi<op_rla>(r, ops, r.y); break;
        case 0x3C: rd_abi<op_noop>(r, ops, r.x); break;
        case 0x3D: rd_abi<op_and>(r, ops, r.x); break;
        case 0x3E: rmw_abi<op_rol>(r, ops, r.x); break;
        case 0x3F: rmw_abi<op_rla>(r, ops, r.x); break;
        /* 4x */
        case 0x40: rti(r); break;
        case 0x41: rd_izx<op_eor>(r, ops); break;
        case 0x43: rmw_izx<op_sre>(r, ops); break;
        case 0x44: noop_zp(r, 3); break;
        case 0x45: rd_zp<op_eor>(r, ops); break;
        case 0x46: rmw_zp<op_lsr>(r, ops); break;
        case 0x47: rmw_zp<op_sre>(r, ops); break;
        case 0x48:
            /* Pushing changes no flags, whereas the pull at $68 sets N and Z from A. */
            push(r, r.a);
            tick(3);
            advance(r, 1);
            break;
        case 0x49: rd_imm<op_eor>(r, ops); break;
        case 0x4A: rmw_acc<op_lsr>(r); break;
        case 0x4B: rd_imm<op_asr>(r, ops); break;
        case 0x4C:
            tick(3);
            jump(r, word(ops));
            break;
        case 0x4D: rd_abs<op_eor>(r, ops); break;
        case 0x4E: rmw_abs<op_lsr>(r, ops); break;
        case 0x4F: rmw_abs<op_sre>(r, ops); break;
        /* 5x */
        case 0x50:
            /* V has to be brought up to date before the condition is evaluated in the next line's
               arguments. */
            Bus::overflow_sync(r);
            branch(r, ops, !(r.p & CPU6502_FLAG_V));
            break;
        case 0x51: rd_izy<op_eor>(r, ops); break;
        case 0x53: rmw_izy<op_sre>(r, ops); break;
        case 0x54: noop_zp(r, 4); break;
        case 0x55: rd_zpi<op_eor>(r, ops, r.x); break;
        case 0x56: rmw_zpx<op_lsr, false>(r, ops); break;
        case 0x57: rmw_zpx<op_sre, false>(r, ops); break;
        case 0x58:
            clear_i(r);
            implied(r);
            break;
        case 0x59: rd_abi<op_eor>(r, ops, r.y); break;
        case 0x5A: implied(r); break;
        case 0x5B: rmw_abi<op_sre>(r, ops, r.y); break;
        case 0x5C: rd_abi<op_noop>(r, ops, r.x); break;
        case 0x5D: rd_abi<op_eor>(r, ops, r.x); break;
        case 0x5E: rmw_abi<op_lsr>(r, ops, r.x); break;
        case 0x5F: rmw_abi<op_sre>(r, ops, r.x); break;
        /* 6x */
        case 0x60: rts(r); break;
        case 0x61: rd_izx<op_adc>(r, ops); break;
        case 0x63: rmw_izx<op_rra>(r, ops); break;
        case 0x64: noop_zp(r, 3); break;
        case 0x65: rd_zp<op_adc>(r, ops); break;
        case 0x66: rmw_zp<op_ror>(r, ops); break;
        case 0x67: rmw_zp<op_rra>(r, ops); break;
        case 0x68:
            nz(r, r.a = pull(r));
            tick(4);
            advance(r, 1);
            break;
        case 0x69: rd_imm<op_adc>(r, ops); break;
        case 0x6A: rmw_acc<op_ror>(r); break;
        case 0x6B: rd_imm<op_arr>(r, ops); break;
        case 0x6C: jmp_ind(r, ops); break;
        case 0x6D: rd_abs<op_adc>(r, ops); break;
        case 0x6E: rmw_abs<op_ror>(r, ops); break;
        case 0x6F: rmw_abs<op_rra>(r, ops); break;
        /* 7x */
        case 0x70:
            Bus::overflow_sync(r);
            branch(r, ops, r.p & CPU6502_FLAG_V);
            break;
        case 0x71: rd_izy<op_adc>(r, ops); break;
        case 0x73: rmw_izy<op_rra>(r, ops); break;
        case 0x74: noop_zp(r, 4); break;
        case 0x75: rd_zpi<op_adc>(r, ops, r.x); break;
        case 0x76: rmw_zpx<op_ror, false>(r, ops); break;
        case 0x77: rmw_zpx<op_rra, false>(r, ops); break;
        case 0x78:
            set_i(r);
            implied(r);
            break;
        case 0x79: rd_abi<op_adc>(r, ops, r.y); break;
        case 0x7A: implied(r); break;
        case 0x7B: rmw_abi<op_rra>(r, ops, r.y); break;
        case 0x7C: rd_abi<op_noop>(r, ops, r.x); break;
        case 0x7D: rd_abi<op_adc>(r, ops, r.x); break;
        case 0x7E: rmw_abi<op_ror>(r, ops, r.x); break;
        case 0x7F: rmw_abi<op_rra>(r, ops, r.x); break;
        /* 8x */
        case 0x80: rd_imm<op_noop>(r, ops); break;
        case 0x81: st_izx<val_a>(r, ops); break;
        case 0x82: rd_imm<op_noop>(r, ops); break;
        case 0x83: st_izx<val_ax>(r, ops); break;
        case 0x84: st_zp<val_y>(r, ops); break;
        case 0x85: st_zp<val_a>(r, ops); break;
        case 0x86: st_zp<val_x>(r, ops); break;
        case 0x87: st_zp<val_ax>(r, ops); break;
        case 0x88:
            nz(r, --r.y);
            implied(r);
            break;
        case 0x89: rd_imm<op_noop>(r, ops); break;
        case 0x8A:
            nz(r, r.a = r.x);
            implied(r);
            break;
        case 0x8B: rd_imm<op_ane>(r, ops); break;
        case 0x8C: st_abs<val_y>(r, ops); break;
        case 0x8D: st_abs<val_a>(r, ops); break;
        case 0x8E: st_abs<val_x>(r, ops); break;
        case 0x8F: st_abs<val_ax>(r, ops); break;
        /* 9x */
        case 0x90: branch(r, ops, !(r.p & CPU6502_FLAG_C)); break;
        case 0x91: st_izy<val_a>(r, ops); break;
        case 0x93: sha_izy(r, ops); break;
        case 0x94: st_zpi<val_y>(r, ops, r.x); break;
        case 0x95: st_zpi<val_a>(r, ops, r.x); break;
        /* STX is indexed by Y, since X is the value stored. */
        case 0x96: st_zpi<val_x>(r, ops, r.y); break;
        case 0x97: st_zpi_table<val_ax>(r, ops, r.y); break;
        case 0x98:
            nz(r, r.a = r.y);
            implied(r);
            break;
        case 0x99: st_abi<val_a>(r, ops, r.y); break;
        case 0x9A:
            /* TXS leaves N and Z alone, unlike the other register transfers; TSX at $BA does set
               them. */
            r.sp = r.x;
            implied(r);
            break;
        case 0x9B:
            /* SP takes the full A & X first; the stored value is that same SP, masked by sh_abi
               with the address's high byte plus one. */
            r.sp = r.a & r.x;
            sh_abi(r, ops, r.y, r.sp);
            break;
        /* Index and value are exchanged between SHY here and SHX at $9E: X indexes Y, and Y
           indexes X. */
        case 0x9C: sh_abi(r, ops, r.x, r.y); break;
        case 0x9D: st_abi<val_a>(r, ops, r.x); break;
        case 0x9E: sh_abi(r, ops, r.y, r.x); break;
        case 0x9F: sh_abi(r, ops, r.y, r.a & r.x); break;
        /* Ax */
        case 0xA0: rd_imm<op_ldy>(r, ops); break;
        case 0xA1: rd_izx<op_lda>(r, ops); break;
        case 0xA2: rd_imm<op_ldx>(r, ops); break;
        case 0xA3: rd_izx<op_lax>(r, ops); break;
        case 0xA4: rd_zp<op_ldy>(r, ops); break;
        case 0xA5: rd_zp<op_lda>(r, ops); break;
        case 0xA6: rd_zp<op_ldx>(r, ops); break;
        case 0xA7: rd_zp<op_lax>(r, ops); break;
        case 0xA8:
            nz(r, r.y = r.a);
            implied(r);
            break;
        case 0xA9: rd_imm<op_lda>(r, ops); break;
        case 0xAA:
            nz(r, r.x = r.a);
            implied(r);
            break;
        case 0xAB: rd_imm<op_lxa>(r, ops); break;
        case 0xAC: rd_abs<op_ldy>(r, ops); break;
        case 0xAD: rd_abs<op_lda>(r, ops); break;
        case 0xAE: rd_abs<op_ldx>(r, ops); break;
        case 0xAF: rd_abs<op_lax>(r, ops); break;
        /* Bx */
        case 0xB0: branch(r, ops, r.p & CPU6502_FLAG_C); break;
        case 0xB1: rd_izy<op_lda>(r, ops); break;
        case 0xB3: rd_izy<op_lax>(r, ops); break;
        case 0xB4: rd_zpi<op_ldy>(r, ops, r.x); break;
        case 0xB5: rd_zpi<op_lda>(r, ops, r.x); break;
        case 0xB6: rd_zpi<op_ldx>(r, ops, r.y); break;
        case 0xB7: rd_zpi<op_lax>(r, ops, r.y); break;
        case 0xB8:
            /* Goes through set_v rather than clearing the bit directly, so that the bus hears of
               it. */
            set_v(r, false);
            implied(r);
            break;
        case 0xB9: rd_abi<op_lda>(r, ops, r.y); break;
        case 0xBA:
            nz(r, r.x = r.sp);
            implied(r);
            break;
        case 0xBB: rd_abi<op_las>(r, ops, r.y); break;
        case 0xBC: rd_abi<op_ldy>(r, ops, r.x); break;
        case 0xBD: rd_abi<op_lda>(r, ops, r.x); break;
        case 0xBE: rd_abi<op_ldx>(r, ops, r.y); break;
        case 0xBF: rd_abi<op_lax>(r, ops, r.y); break;
        /* Cx */
        case 0xC0: rd_imm<op_cpy>(r, ops); break;
        case 0xC1: rd_izx<op_cmp>(r, ops); break;
        case 0xC2: rd_imm<op_noop>(r, ops); break;
        case 0xC3: rmw_izx<op_dcp>(r, ops); break;
        case 0xC4: rd_zp<op_cpy>(r, ops); break;
        case 0xC5: rd_zp<op_cmp>(r, ops); break;
        case 0xC6: rmw_zp<op_dec>(r, ops); break;
        case 0xC7: rmw_zp<op_dcp>(r, ops); break;
        case 0xC8:
            nz(r, ++r.y);
            implied(r);
            break;
        case 0xC9: rd_imm<op_cmp>(r, ops); break;
        case 0xCA:
            nz(r, --r.x);
            implied(r);
            break;
        case 0xCB: rd_imm<op_sbx>(r, ops); break;
        case 0xCC: rd_abs<op_cpy>(r, ops); break;
        case 0xCD: rd_abs<op_cmp>(r, ops); break;
        case 0xCE: rmw_abs<op_dec>(r, ops); break;
        case 0xCF: rmw_abs<op_dcp>(r, ops); break;
        /* Dx */
        case 0xD0: branch(r, ops, r.z != 0); break;
        case 0xD1: rd_izy<op_cmp>(r, ops); break;
        case 0xD3: rmw_izy<op_dcp>(r, ops); break;
        case 0xD4: noop_zp(r, 4); break;
        case 0xD5: rd_zpi<op_cmp>(r, ops, r.x); break;
        /* The true argument makes the operand read visible to the handler of page 0; INC at $F6
           uses false and reads RAM directly. */
        case 0xD6: rmw_zpx<op_dec, true>(r, ops); break;
        case 0xD7: rmw_zpx<op_dcp, true>(r, ops); break;
        case 0xD8:
            /* No cycle count depends on D; it changes the arithmetic of op_adc, op_sbc and op_arr,
               and of RRA and ISB through them. */
            r.p &= static_cast<uint8_t>(~CPU6502_FLAG_D);
            implied(r);
            break;
        case 0xD9: rd_abi<op_cmp>(r, ops, r.y); break;
        case 0xDA: implied(r); break;
        case 0xDB: rmw_abi<op_dcp>(r, ops, r.y); break;
        case 0xDC: rd_abi<op_noop>(r, ops, r.x); break;
        case 0xDD: rd_abi<op_cmp>(r, ops, r.x); break;
        case 0xDE: rmw_abi<op_dec>(r, ops, r.x); break;
        case 0xDF: rmw_abi<op_dcp>(r, ops, r.x); break;
        /* Ex */
        case 0xE0: rd_imm<op_cpx>(r, ops); break;
        case 0xE1: rd_izx<op_sbc>(r, ops); break;
        case 0xE2: rd_imm<op_noop>(r, ops); break;
        case 0xE3: rmw_izx<op_isb>(r, ops); break;
        case 0xE4: rd_zp<op_cpx>(r, ops); break;
        case 0xE5: rd_zp<op_sbc>(r, ops); break;
        case 0xE6: rmw_zp<op_inc>(r, ops); break;
        case 0xE7: rmw_zp<op_isb>(r, ops); break;
        case 0xE8:
            nz(r, ++r.x);
            implied(r);
            break;
        case 0xE9: rd_imm<op_sbc>(r, ops); break;
        case 0xEA: implied(r); break;
        /* Behaves exactly like $E9. */
        case 0xEB: rd_imm<op_sbc>(r, ops); break;
        case 0xEC: rd_abs<op_cpx>(r, ops); break;
        case 0xED: rd_abs<op_sbc>(r, ops); break;
        case 0xEE: rmw_abs<op_inc>(r, ops); break;
        case 0xEF: rmw_abs<op_isb>(r, ops); break;
        /* Fx */
        case 0xF0: branch(r, ops, r.z == 0); break;
        case 0xF1: rd_izy<op_sbc>(r, ops); break;
        case 0xF3: rmw_izy<op_isb>(r, ops); break;
        case 0xF4: noop_zp(r, 4); break;
        case 0xF5: rd_zpi<op_sbc>(r, ops, r.x); break;
        case 0xF6: rmw_zpx<op_inc, false>(r, ops); break;
        case 0xF7: rmw_zpx<op_isb, false>(r, ops); break;
        case 0xF8:
            r.p |= CPU6502_FLAG_D;
            implied(r);
            break;
        case 0xF9: rd_abi<op_sbc>(r, ops, r.y); break;
        case 0xFA: implied(r); break;
        case 0xFB: rmw_abi<op_isb>(r, ops, r.y); break;
        case 0xFC: rd_abi<op_noop>(r, ops, r.x); break;
        case 0xFD: rd_abi<op_sbc>(r, ops, r.x); break;
        case 0xFE: rmw_abi<op_inc>(r, ops, r.x); break;
        case 0xFF: rmw_abi<op_isb>(r, ops, r.x); break;
        /* JAM: $02, $12, $22, $32, $42, $52, $62, $72, $92, $B2, $D2, $F2 */
        default: Bus::jam(r); break;
        }
    }

    /* Fetch and execute one instruction. */
    static CPU6502_INLINE void step(R &r)
    {
        /* PC still points at the opcode while the instruction starts; each path through execute
           moves it with advance or jump, or leaves that to Bus::brk and Bus::jam. */
        uint32_t ops = fetch(r.pc);
        /* Must come before execute, which ORs the interrupt bits into this word; assigning it
           afterwards would lose them. */
        Bus::opcode_info() = ops & CPU6502_OPINFO_OPCODE;
        execute(r, ops);
    }
};

#endif
