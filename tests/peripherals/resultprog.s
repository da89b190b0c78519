; start $0801
; A program of our own for the autostart tests: a BASIC line "10 SYS2061"
; and machine code that works out 17 x 23 by adding and writes "MERO" and
; the result (low byte first) to the file "RESULT" on unit 8 through the
; Kernal's channel calls.

SETLFS  = $FFBA
SETNAM  = $FFBD
OPEN    = $FFC0
CLOSE   = $FFC3
CHKOUT  = $FFC9
CLRCHN  = $FFCC
CHROUT  = $FFD2

        .org $0801
        .word line2             ; link
        .word 10                ; line number
        .byte $9e, "2061", 0    ; SYS2061
line2:  .word 0

start:  lda #0                  ; $080D = 2061
        sta product
        sta product+1
        ldx #23
:       lda product
        clc
        adc #17
        sta product
        bcc :+
        inc product+1
:       dex
        bne :--

        lda #2
        ldx #8
        ldy #2
        jsr SETLFS
        lda #name_end - name
        ldx #<name
        ldy #>name
        jsr SETNAM
        jsr OPEN
        ldx #2
        jsr CHKOUT
        ldy #0
:       lda text,y
        jsr CHROUT
        iny
        cpy #4
        bne :-
        lda product
        jsr CHROUT
        lda product+1
        jsr CHROUT
        jsr CLRCHN
        lda #2
        jsr CLOSE
        rts

name:   .byte "RESULT,S,W"
name_end:
text:   .byte "MERO"
product: .word 0
