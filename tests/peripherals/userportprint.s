; start $1000
; Prints "HI", a return and "Z" on the user port as a printer driver does:
; each byte goes to port B, then PA2 is pulled low (the strobe) and let go.
; After each of these edges it stores CIA 2's interrupt flags at $C020 on,
; so that the test sees one FLAG acknowledge per byte.  With "Z" another
; port A bit changes while PA2 stays low, which must not print again.  The
; end is the test Kernal's DONE.

PRA     = $DD00
PRB     = $DD01
DDRA    = $DD02
DDRB    = $DD03
ICR     = $DD0D
FLAGS   = $C020
DONE    = $E015

        .org $1000

        sei
        lda #$07                ; PA2 high before it becomes an output
        sta PRA
        lda #$3f
        sta DDRA
        lda #$ff
        sta DDRB
        lda ICR                 ; no flag left over
        ldx #0
        ldy #0
next:   lda text,x
        beq last
        sta PRB
        lda #$03                ; strobe
        sta PRA
        lda ICR
        sta FLAGS,y
        iny
        lda #$07                ; released
        sta PRA
        lda ICR
        sta FLAGS,y
        iny
        inx
        bne next

last:   lda #'Z'
        sta PRB
        lda #$03                ; strobe
        sta PRA
        lda ICR
        sta FLAGS,y
        iny
        lda #$02                ; the bank bits change, PA2 stays low
        sta PRA
        lda ICR
        sta FLAGS,y
        iny
        lda #$07
        sta PRA
        lda ICR
        sta FLAGS,y
        jmp DONE

text:   .byte "HI", 13, 0
