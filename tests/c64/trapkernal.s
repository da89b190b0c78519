; start $E000
; A small Kernal of our own for the trap tests: 8 KB at $E000-$FFFF.
;
; It holds the routines the C64's serial and tape traps replace, each
; starting with the bytes the trap checks, and calls them as a Kernal does:
; with JSR (the serial ones through the jump table at the top of the ROM),
; the serial routines leaving through the common exit at $EDAB, the tape
; header search going on right after its first call and the tape receiver
; leaving through its exit at $FC93.  When a routine runs itself (no trap in
; place) it counts that in RAM, so a test sees whether the routine or a
; trap handler did the work.
;
; The test sets the program counter to one of the entries at $E000 and runs
; until it reaches DONE.  Results land in RAM at $C000:
;   $C001-$C005  runs of LISTEN, SECOND, CIOUT, ACPTR and the serial ready
;                routine (their own bodies)
;   $C006        runs of the tape header search's first subroutine ($F841)
;   $C007        code after the header search's first call ($F732 on)
;   $C008        runs of the tape receiver's subroutine ($FCBD)
;   $C009        code of the tape receiver after that subroutine
;   $C010-$C013  A, X, Y and P after the LISTEN call of CALL_LISTEN
;   $C014        A after ACPTR in CALL_SERIAL
;   $C030-$C033  status byte and return address pushed by the last BRK or
;                interrupt, and how many were taken

        .org $E000

        .include "kernal.inc"

RES_LISTEN      = $C001
RES_SECOND      = $C002
RES_CIOUT       = $C003
RES_ACPTR       = $C004
RES_READY       = $C005
RES_FIND_SUB    = $C006
RES_FIND_AFTER  = $C007
RES_RECV_SUB    = $C008
RES_RECV_BODY   = $C009
RES_A           = $C010
RES_X           = $C011
RES_Y           = $C012
RES_P           = $C013
RES_ACPTR_A     = $C014
RES_BRK_P       = $C030
RES_BRK_PCL     = $C031
RES_BRK_PCH     = $C032
RES_BRK_COUNT   = $C033

CIA2_PRA        = $DD00

; Entries for the tests, at fixed addresses.
        jmp reset               ; $E000
        jmp call_listen         ; $E003
        jmp call_serial         ; $E006
        jmp call_tape           ; $E009
        jmp call_brk            ; $E00C
done:   jmp done                ; $E00F: DONE

reset:  kernal_reset
        jmp done

; LISTEN with the registers set, then what came back.
call_listen:
        lda #$08
        ldx #$5a
        ldy #$a5
        jsr LISTEN
        php
        sta RES_A
        stx RES_X
        sty RES_Y
        pla
        sta RES_P
        jmp done

; The serial traffic of opening a file: listen, secondary address, one byte
; out, one byte in, then the bus check.
call_serial:
        lda #$08
        jsr LISTEN
        lda #$60
        jsr SECOND
        lda #$41
        jsr CIOUT
        jsr ACPTR
        sta RES_ACPTR_A
        jsr ready
        jmp done

call_tape:
        jsr find_header
        jsr tape_receive
        jmp done

; An ordinary BRK inside the Kernal, at no trap address; the byte after it
; is skipped on the way back.
call_brk:
        brk
        .byte $ea
        jmp done

; BRK and IRQ: note what was pushed and count.
irq:    pha
        txa
        pha
        tsx
        lda $0103,x
        sta RES_BRK_P
        lda $0104,x
        sta RES_BRK_PCL
        lda $0105,x
        sta RES_BRK_PCH
        inc RES_BRK_COUNT
        pla
        tax
        pla
nmi:    rti

; ---------------------------------------------------------------- serial

        .res $ED24 - *
listen:                         ; $ED24: check bytes $20 $97 $EE
        jsr serial_sub
        inc RES_LISTEN
        jmp serial_exit

        .res $ED36 - *
second:                         ; $ED36: check bytes $78 $20 $8E
        sei
        jsr second_sub
        inc RES_SECOND
        jmp serial_exit

        .res $ED40 - *
ciout:                          ; $ED40: check bytes $78 $20 $97
        sei
        jsr serial_sub
        inc RES_CIOUT
        jmp serial_exit

        .res $EDAB - *
serial_exit:                    ; $EDAB: the common exit
        cli
        rts

        .res $EE13 - *
acptr:                          ; $EE13: check bytes $78 $A9 $00
        sei
        lda #$00
        inc RES_ACPTR
        lda #$c3                ; the byte the routine itself "receives"
        jmp serial_exit

        .res $EE8E - *
second_sub:                     ; $EE8E
        rts

        .res $EE97 - *
serial_sub:                     ; $EE97
        rts

        .res $EEA9 - *
ready:                          ; $EEA9: check bytes $AD $00 $DD
        lda CIA2_PRA
        inc RES_READY
        jmp serial_exit

; ---------------------------------------------------------------- tape

        .res $F72F - *
find_header:                    ; $F72F: check bytes $20 $41 $F8
        jsr find_header_sub
        inc RES_FIND_AFTER      ; $F732: where the trap goes on
        rts

        .res $F841 - *
find_header_sub:                ; $F841
        inc RES_FIND_SUB
        rts

        .res $F8A1 - *
tape_receive:                   ; $F8A1: check bytes $20 $BD $FC
        jsr receive_sub
        inc RES_RECV_BODY
        jmp tape_exit

        .res $FC93 - *
tape_exit:                      ; $FC93
        rts

        .res $FCBD - *
receive_sub:                    ; $FCBD
        inc RES_RECV_SUB
        rts

; ---------------------------------------------------------------- jump table

        .res $FF93 - *
SECOND: jmp second              ; $FF93
        .res $FFA5 - *
ACPTR:  jmp acptr               ; $FFA5
CIOUT:  jmp ciout               ; $FFA8
        .res $FFB1 - *
LISTEN: jmp listen              ; $FFB1

        .res $FFFA - *
        .word nmi, reset, irq
