; start $E000
; A small Kernal of our own for the tape and autostart tests: 8 KB at
; $E000-$FFFF, with nothing in the BASIC ROM.
;
; After a reset it behaves like the C64 at its prompt, as far as autostart
; looks: "READY." on the screen at $0400, the cursor below it (line pointer
; $D1/$D2, column $D3, line length - 1 in $D5, blink switch $CC 0 while it
; waits for keys), keys taken one by one from the keyboard buffer $0277
; (count in $C6) and echoed.  A carriage return runs the line:
;   LOAD"name",unit,sa    unit 1 (the default) is the tape, 8-11 the serial
;                         bus; sa 0 loads BASIC to $0801, else to the file's
;                         own address
;   RUN                   calls the address of a SYS in the first BASIC line
; and prints "READY." again ("?..  ERROR" lines before it on failure).  Every
; key taken goes to a transcript, so a test sees exactly what was typed.
;
; The tape routines sit where the C64's tape traps replace them ($F72F in
; the header search, $F8A1 in the receiver) and start with the bytes the
; traps check; without the traps the header search finds the end of the
; tape.  A tape LOAD that finds no button pressed prints "PRESS PLAY ON
; TAPE" on the cursor's line and waits for the sense line.  The serial
; routines are those of the disk tests' Kernal (serialbus.inc).  The jump
; table has the channel calls a program uses to write a file: SETLFS,
; SETNAM, OPEN, CHKOUT, CHROUT, CLRCHN, CLOSE (one file at a time).
;
; Entry for the tape-trap tests: TAPE_LOAD at $E003 loads from tape with
; the parameters below and ends at DONE ($E006).
;   $CF10        length of the name at $CF40
;   $CF11        X for the receiver ($0E: load)
;   $CF12        verify flag ($93) for the load
; Results (also of the editor's LOAD):
;   $CF00        transcript length, transcript at $CE00
;   $CF01        error: 0 none, 4 file not found, 5 device not present,
;                8 missing file name, $1D load error (status $10), 30 break
;   $CF02        status $90 after the load
;   $CF03-$CF06  start and end address of the file loaded
;   $CF07        header type of the last header found
;   $CF08        runs of the header search's own subroutine ($F841)
;   $CF09        runs of the receiver's own subroutine ($FCBD)
;   $CF0A        commands run

        .org $E000

        .include "../c64/kernal.inc"
        .include "serialbus.inc"

VERFCK          = $93
DFLTO           = $9A           ; output device: 3 screen, else a unit
TAPE1           = $B2           ; pointer to the cassette buffer
LA              = $B8
STAL            = $C1
MEMUSS          = $C3
NDX             = $C6
BLNSW           = $CC
PNT             = $D1
PNTR            = $D3
LNMX            = $D5
KEYD            = $0277
TBUFFR          = $033C

; Work bytes of this Kernal.
PTR             = $FB           ; two bytes: text being printed
SPTR            = $FD           ; two bytes: the line being scrolled
LINELEN         = $02
TRIES           = $03
NUMBER          = $04           ; two bytes
UNIT            = $06
LOADSA          = $07
LOADX           = $08

LINEBUF         = $0200         ; 80 bytes
; The name asked for, clear of the Kernal's own variables: the tape traps
; save the IRQ vector at $029F-$02A0.
NAMEBUF         = $CD00         ; 80 bytes

TRANSCRIPT      = $CE00
R_TRLEN         = $CF00
R_ERROR         = $CF01
R_STATUS        = $CF02
R_START         = $CF03
R_END           = $CF05
R_HEADER        = $CF07
R_FIND_SUB      = $CF08
R_RECV_SUB      = $CF09
R_COMMANDS      = $CF0A
P_NAMELEN       = $CF10
P_X             = $CF11
P_VERIFY        = $CF12
P_NAME          = $CF40

SCREEN          = $0400
SCREEN_LAST     = $07C0         ; start of the last line

        jmp reset               ; $E000
        jmp tape_entry          ; $E003
done:   jmp done                ; $E006: DONE

reset:  kernal_reset
        serial_init
        lda #$2f
        sta $00
        lda #$37
        sta $01
        lda #0
        ldx #$02
:       sta $00,x               ; zero page and page 2
        sta $0200,x
        inx
        bne :-
        ldx #0
:       sta $CF00,x
        inx
        bne :-
        lda #3
        sta DFLTO
        lda #39
        sta LNMX
        lda #$20                ; a clear screen
        ldx #0
:       sta SCREEN,x
        sta SCREEN+$100,x
        sta SCREEN+$200,x
        sta SCREEN+$2E8,x
        inx
        bne :-
        lda #<SCREEN
        sta PNT
        lda #>SCREEN
        sta PNT+1

; ---------------------------------------------------------------- editor

prompt: ldx #$ff
        txs
        ldx #<txt_ready
        ldy #>txt_ready
        jsr print
        jsr newline
        lda #0
        sta LINELEN
        sta BLNSW               ; waiting for keys
key:    lda NDX
        beq key
        lda KEYD
        pha
        ldx #0
:       lda KEYD+1,x            ; the rest of the buffer moves up
        sta KEYD,x
        inx
        cpx #9
        bne :-
        pla
        dec NDX
        ldx R_TRLEN
        sta TRANSCRIPT,x
        inc R_TRLEN
        cmp #$0d
        beq execute
        ldx LINELEN
        cpx #79
        bcs key
        sta LINEBUF,x
        inc LINELEN
        jsr putchar
        jmp key

execute:
        lda #1
        sta BLNSW               ; busy
        jsr newline
        inc R_COMMANDS
        ldy #0
        ldx #txt_load - words
        jsr match
        bcc :+
        jsr cmd_load
        jmp prompt
:       ldy #0
        ldx #txt_run - words
        jsr match
        bcc :+
        jsr cmd_run
        jmp prompt
:       ldx #<txt_syntax
        ldy #>txt_syntax
        jsr print_error
        jmp prompt

; Carry set when the line at Y goes on with the word at X of the words.
match:  lda words,x
        beq match_yes
        cpy LINELEN
        bcs match_no
        cmp LINEBUF,y
        bne match_no
        iny
        inx
        bne match
match_yes:
        sec
        rts
match_no:
        clc
        rts

; The character at Y of the line, or 0 at its end.
peek:   cpy LINELEN
        bcs :+
        lda LINEBUF,y
        rts
:       lda #0
        rts

; A decimal number at Y into NUMBER (0 without digits).
number: lda #0
        sta NUMBER
        sta NUMBER+1
num1:   jsr peek
        cmp #'0'
        bcc num9
        cmp #'9'+1
        bcs num9
        and #$0f
        pha
        lda NUMBER              ; NUMBER = NUMBER * 10 + digit
        ldx NUMBER+1
        asl NUMBER
        rol NUMBER+1
        asl NUMBER
        rol NUMBER+1
        clc
        adc NUMBER
        sta NUMBER
        txa
        adc NUMBER+1
        sta NUMBER+1
        asl NUMBER
        rol NUMBER+1
        pla
        clc
        adc NUMBER
        sta NUMBER
        bcc :+
        inc NUMBER+1
:       iny
        bne num1
num9:   rts

; LOAD ["name"] [,unit [,sa]]
cmd_load:
        lda #0
        sta FNLEN
        sta LOADSA
        lda #1
        sta UNIT
        jsr peek
        cmp #'"'
        bne ld_opts
        iny
        ldx #0
:       jsr peek
        beq ld_named
        iny
        cmp #'"'
        beq ld_named
        sta NAMEBUF,x
        inx
        bne :-
ld_named:
        stx FNLEN
ld_opts:
        jsr peek
        cmp #','
        bne ld_go
        iny
        jsr number
        lda NUMBER
        sta UNIT
        jsr peek
        cmp #','
        bne ld_go
        iny
        jsr number
        lda NUMBER
        sta LOADSA
ld_go:  lda #<NAMEBUF
        sta FNADR
        lda #>NAMEBUF
        sta FNADR+1
        lda UNIT
        cmp #1
        bne ld_serial
        lda #$0e
        sta LOADX
        lda #0
        sta VERFCK
        jsr tape_load
        jmp load_report
ld_serial:
        sta FA
        jsr serial_load
load_report:
        lda R_ERROR
        beq ld_ok
        cmp #4
        bne :+
        ldx #<txt_not_found
        ldy #>txt_not_found
        jmp print_error
:       cmp #5
        bne :+
        ldx #<txt_not_present
        ldy #>txt_not_present
        jmp print_error
:       cmp #8
        bne :+
        ldx #<txt_missing
        ldy #>txt_missing
        jmp print_error
:       cmp #30
        bne :+
        ldx #<txt_break
        ldy #>txt_break
        jmp print_error
:       ldx #<txt_load_error
        ldy #>txt_load_error
        jmp print_error
ld_ok:  rts

; RUN: the first BASIC line must be SYS and a number.
cmd_run:
        lda $0805
        cmp #$9e
        bne run_end
        ldy #0
:       lda $0806,y             ; blanks before the number
        cmp #' '
        bne :+
        iny
        bne :-
:       tya
        clc
        adc #6
        tay
        ldx #0
:       lda $0800,y             ; the digits into the line buffer
        sta LINEBUF,x
        beq :+
        iny
        inx
        cpx #6
        bne :-
:       stx LINELEN
        ldy #0
        jsr number
        lda #>(run_end-1)
        pha
        lda #<(run_end-1)
        pha
        jmp (NUMBER)
run_end:
        lda #3
        sta DFLTO
        rts

; ---------------------------------------------------------------- screen

; Prints the zero-ended text at X (low) and Y (high).
print:  stx PTR
        sty PTR+1
        ldy #0
:       lda (PTR),y
        beq :+
        sty TRIES
        jsr putchar
        ldy TRIES
        iny
        bne :-
:       rts

print_error:
        jsr print
        jmp newline

; One PETSCII character at the cursor.
putchar:
        cmp #$0d
        beq newline
        cmp #$40
        bcc pc_store
        cmp #$60
        bcs :+
        and #$3f                ; letters: screen codes 1-26
        jmp pc_store
:       and #$7f
pc_store:
        ldy PNTR
        sta (PNT),y
        inc PNTR
        lda PNTR
        cmp #40
        bcc :+
        jmp newline
:       rts

newline:
        lda #0
        sta PNTR
        lda PNT
        cmp #<SCREEN_LAST
        bne :+
        lda PNT+1
        cmp #>SCREEN_LAST
        beq scroll
:       lda PNT
        clc
        adc #40
        sta PNT
        bcc :+
        inc PNT+1
:       rts

; Moves the screen up a line and clears the last one.
scroll: lda #<SCREEN
        sta SPTR
        lda #>SCREEN
        sta SPTR+1
sc1:    ldy #40
        lda (SPTR),y
        ldy #0
        sta (SPTR),y
        inc SPTR
        bne :+
        inc SPTR+1
:       lda SPTR
        cmp #<SCREEN_LAST
        bne sc1
        lda SPTR+1
        cmp #>SCREEN_LAST
        bne sc1
        ldy #39
        lda #$20
:       sta SCREEN_LAST,y
        dey
        bpl :-
        rts

txt_ready:      .byte "READY.", 0
words:
txt_load:       .byte "LOAD", 0
txt_run:        .byte "RUN", 0
txt_play:       .byte "PRESS PLAY ON TAPE", 0
txt_syntax:     .byte "?SYNTAX  ERROR", 0
txt_not_found:  .byte "?FILE NOT FOUND  ERROR", 0
txt_not_present: .byte "?DEVICE NOT PRESENT  ERROR", 0
txt_missing:    .byte "?MISSING FILE NAME  ERROR", 0
txt_break:      .byte "?BREAK  ERROR", 0
txt_load_error: .byte "?LOAD  ERROR", 0

; ---------------------------------------------------------------- tape

tape_entry:
        ldx #$ff
        txs
        lda P_NAMELEN
        sta FNLEN
        lda #<P_NAME
        sta FNADR
        lda #>P_NAME
        sta FNADR+1
        lda P_X
        sta LOADX
        lda #0
        sta LOADSA
        lda P_VERIFY
        sta VERFCK
        jsr tape_load
        jmp done

; LOAD from tape: the first program header whose name starts with the name
; asked for (any header without a name), then its data to its own address.
tape_load:
        lda #0
        sta R_ERROR
        lda #<TBUFFR
        sta TAPE1
        lda #>TBUFFR
        sta TAPE1+1
        lda $01
        and #$10
        beq tl_play
        ldx #<txt_play          ; no button pressed: ask, on this line
        ldy #>txt_play
        jsr print
:       lda $01
        and #$10
        bne :-
        jsr newline
tl_play:
        lda #10
        sta TRIES
tl_next:
        jsr find_any_header
        bcc :+
        lda #30
        sta R_ERROR
        rts
:       ldy #0
        lda (TAPE1),y
        sta R_HEADER
        cmp #5
        beq tl_not_found
        cmp #1
        beq tl_name
        cmp #3
        bne tl_retry
tl_name:
        ldy #0
:       cpy FNLEN
        beq tl_found
        lda (FNADR),y
        cmp TBUFFR+5,y
        bne tl_retry
        iny
        cpy #16
        bne :-
        beq tl_found
tl_retry:
        dec TRIES
        bne tl_next
tl_not_found:
        lda #4
        sta R_ERROR
        rts
tl_found:
        lda TBUFFR+1
        sta STAL
        sta R_START
        lda TBUFFR+2
        sta STAL+1
        sta R_START+1
        lda TBUFFR+3
        sta EAL
        sta R_END
        lda TBUFFR+4
        sta EAL+1
        sta R_END+1
        ldx LOADX
        jsr tape_receive
        lda STATUS
        sta R_STATUS
        and #$10
        beq :+
        lda #$1d
        sta R_ERROR
:       rts

; ---------------------------------------------------------------- files

; SETLFS: A file, X unit, Y secondary address.
setlfs: sta LA
        stx FA
        sty SA
        rts

; SETNAM: A length, X and Y the name.
setnam: sta FNLEN
        stx FNADR
        sty FNADR+1
        rts

; OPEN the file set up (serial units only).
open:   lda SA
        ora #$60
        sta SA
        jsr openi
        clc
        rts

; CHKOUT X (the one open file).
chkout: lda FA
        jsr LISTEN
        lda SA
        jsr SECOND
        lda FA
        sta DFLTO
        clc
        rts

chrout: pha
        lda DFLTO
        cmp #3
        bne :+
        pla
        pha
        jsr putchar
        pla
        clc
        rts
:       pla
        jmp CIOUT

clrchn: lda DFLTO
        cmp #3
        beq :+
        jsr UNLSN
        lda #3
        sta DFLTO
:       rts

; CLOSE A (the one open file).
close:  jsr clsei
        clc
        rts

.macro open_not_present
        lda #5
        sta R_ERROR
        rts
.endmacro
        serial_files

; LOAD from the serial unit in FA.
serial_load:
        lda #0
        sta R_ERROR
        sta STATUS
        ldy FNLEN
        bne sl30
        lda #8
        sta R_ERROR
        rts
sl30:   lda #$60
        sta SA
        jsr openi
        lda R_ERROR
        beq :+
        rts
:       serial_load_bytes LOADSA, #$01, #$08, TRIES, sl90
        lda STATUS
        sta R_STATUS
        rts
sl90:   lda #4
        sta R_ERROR
        rts

irq:
nmi:    rti

; ---------------------------------------------------------------- serial bus

        serial_bus

; ---------------------------------------------------------------- tape traps

        .res $F72C - *
find_any_header:                ; $F72C
        lda VERFCK
        pha
        jsr read_block          ; $F72F: check bytes $20 $41 $F8
        pla                     ; $F732: the trap goes on here
        sta VERFCK
        rts

        .res $F841 - *
read_block:                     ; $F841: without the trap, the end of the tape
        inc R_FIND_SUB
        lda #0
        sta STATUS
        sta VERFCK
        ldy #0
        lda #5
        sta (TAPE1),y
        clc
        rts

        .res $F8A1 - *
tape_receive:                   ; $F8A1: check bytes $20 $BD $FC
        jsr receive_sub
        lda STATUS              ; without the trap nothing arrives
        ora #$10
        sta STATUS
        jmp tape_exit

        .res $FC93 - *
tape_exit:                      ; $FC93: the trap goes on here
        rts

        .res $FCBD - *
receive_sub:                    ; $FCBD
        inc R_RECV_SUB
        rts

; ---------------------------------------------------------------- jump table

        serial_jump_table
        .res $FFBA - *
SETLFS: jmp setlfs              ; $FFBA
SETNAM: jmp setnam              ; $FFBD
OPEN:   jmp open                ; $FFC0
CLOSE:  jmp close               ; $FFC3
        .res $FFC9 - *
CHKOUT: jmp chkout              ; $FFC9
CLRCHN: jmp clrchn              ; $FFCC
        .res $FFD2 - *
CHROUT: jmp chrout              ; $FFD2

        .res $FFFA - *
        .word nmi, reset, irq
