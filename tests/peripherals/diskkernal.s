; start $E000
; A small Kernal of our own for the disk tests: 8 KB at $E000-$FFFF.
;
; It holds the serial-bus routines (serialbus.inc) at the addresses the
; serial traps replace (each starting with the bytes the trap checks, each
; left through the common exit at $EDAB) and, above them, LOAD, SAVE, OPEN,
; CLOSE and channel reads and writes that drive the bus as the C64's Kernal
; does: LISTEN/TALK and SECOND/TKSA under ATN with the byte in $95, file
; names and data through CIOUT with its one-byte deferral (the last byte
; goes out at UNLISTEN), bytes in through ACPTR, UNLSN/UNTLK to finish, and
; the bus status collected in $90.
;
; The test fills the parameter block, sets the program counter to one of
; the entries at $E000 and runs until DONE.
;   $C000        unit
;   $C001        secondary address (LOAD: 0 loads to $C003/$C004, else to
;                the file's own address)
;   $C002        length of the name at $C100
;   $C003-$C004  LOAD address for secondary 0; SAVE start address
;   $C005-$C006  SAVE end address (exclusive)
;   $C007-$C008  READ: most bytes to read; WRITE: bytes to write
; Results:
;   $C010        error: 0 none, 4 file not found, 5 device not present,
;                8 missing file name
;   $C011        the status byte $90 at the end
;   $C012-$C013  LOAD: where the bytes went
;   $C014-$C015  LOAD: end address (one past the last byte)
;   $C016-$C017  READ: bytes read
;   $C018        LOAD: time-outs in a row (the load gives up after 16)
; Data of READ and WRITE: $C200-$CFFF.

        .org $E000

        .include "../c64/kernal.inc"
        .include "serialbus.inc"

SAL             = $AC
SAH             = $AD
MEMUSS          = $C3

P_UNIT          = $C000
P_SA            = $C001
P_NAMELEN       = $C002
P_ADDR          = $C003
P_END           = $C005
P_COUNT         = $C007
R_ERROR         = $C010
R_STATUS        = $C011
R_START         = $C012
R_END           = $C014
R_COUNT         = $C016
R_RETRIES       = $C018
NAME            = $C100
DATA            = $C200

        jmp reset               ; $E000
        jmp do_load             ; $E003
        jmp do_save             ; $E006
        jmp do_open             ; $E009
        jmp do_close            ; $E00C
        jmp do_read             ; $E00F
        jmp do_write            ; $E012
done:   jmp done                ; $E015: DONE

reset:  kernal_reset
        serial_init
        lda #0
        sta C3PO
        sta STATUS
        jmp done

; The parameter block into the Kernal's own variables.
params: lda P_UNIT
        sta FA
        lda P_SA
        ora #$60
        sta SA
        lda P_NAMELEN
        sta FNLEN
        lda #<NAME
        sta FNADR
        lda #>NAME
        sta FNADR+1
        lda #0
        sta R_ERROR
        sta R_COUNT
        sta R_COUNT+1
        sta STATUS
        rts

finish: lda STATUS
        sta R_STATUS
        jmp done

error4: lda #4
        .byte $2c
error5: lda #5
        .byte $2c
error8: lda #8
        sta R_ERROR
        jmp finish

; ---------------------------------------------------------------- files

.macro open_not_present
        jmp error5
.endmacro
        serial_files

do_open:
        ldx #$ff
        txs
        jsr params
        jsr openi
        jmp finish

do_close:
        ldx #$ff
        txs
        jsr params
        jsr clsei
        jmp finish

; Input from the channel (CHKIN, CHRIN until the status is set, CLRCHN).
do_read:
        ldx #$ff
        txs
        jsr params
        lda FA
        jsr TALK
        lda SA
        jsr TKSA
        lda STATUS
        bpl rd_ok
        jmp error5
rd_ok:  lda #<DATA
        sta MEMUSS
        lda #>DATA
        sta MEMUSS+1
rd_loop:
        lda R_COUNT
        cmp P_COUNT
        bne rd_go
        lda R_COUNT+1
        cmp P_COUNT+1
        beq rd_end
rd_go:  jsr ACPTR
        ldy #0
        sta (MEMUSS),y
        inc MEMUSS
        bne :+
        inc MEMUSS+1
:       inc R_COUNT
        bne :+
        inc R_COUNT+1
:       lda STATUS
        beq rd_loop
rd_end: jsr UNTLK
        jmp finish

; Output to the channel (CHKOUT, CHROUT for each byte, CLRCHN).
do_write:
        ldx #$ff
        txs
        jsr params
        lda FA
        jsr LISTEN
        lda SA
        jsr SECOND
        lda STATUS
        bpl wr_ok
        jmp error5
wr_ok:  lda #<DATA
        sta MEMUSS
        lda #>DATA
        sta MEMUSS+1
wr_loop:
        lda R_COUNT
        cmp P_COUNT
        bne wr_go
        lda R_COUNT+1
        cmp P_COUNT+1
        beq wr_end
wr_go:  ldy #0
        lda (MEMUSS),y
        jsr CIOUT
        inc MEMUSS
        bne :+
        inc MEMUSS+1
:       inc R_COUNT
        bne wr_loop
        inc R_COUNT+1
        jmp wr_loop
wr_end: jsr UNLSN
        jmp finish

; LOAD from a serial unit.
do_load:
        ldx #$ff
        txs
        jsr params
        ldy FNLEN
        bne ld30
        jmp error8
ld30:   lda #$60
        sta SA
        jsr openi
        serial_load_bytes P_SA, P_ADDR, P_ADDR+1, R_RETRIES, ld90
        jmp finish
ld90:   jmp error4

; SAVE to a serial unit.
do_save:
        ldx #$ff
        txs
        jsr params
        lda #$61
        sta SA
        ldy FNLEN
        bne sv25
        jmp error8
sv25:   jsr openi
        lda FA
        jsr LISTEN
        lda SA
        jsr SECOND
        lda P_ADDR
        sta SAL
        lda P_ADDR+1
        sta SAH
        lda P_END
        sta EAL
        lda P_END+1
        sta EAH
        lda SAL
        jsr CIOUT
        lda SAH
        jsr CIOUT
        ldy #0
sv30:   lda SAL
        cmp EAL
        lda SAH
        sbc EAH
        bcs sv50
        lda (SAL),y
        jsr CIOUT
        inc SAL
        bne sv30
        inc SAH
        jmp sv30
sv50:   jsr UNLSN
        jsr clsei
        jmp finish

; BRK and interrupts are not expected.
irq:
nmi:    rti

; ---------------------------------------------------------------- serial bus

        serial_bus

; ---------------------------------------------------------------- jump table

        serial_jump_table

        .res $FFFA - *
        .word nmi, reset, irq
