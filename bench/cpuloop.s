; A CPU-bound program for the benchmark: it never ends, mixing the common
; kinds of 6502 work (zero-page and indexed loads and stores, arithmetic,
; shifts, compares, branches, subroutine calls) the way real programs do.
        .setcpu "6502"
        .code
start:  sei
        ldx #$ff
        txs
        cld
outer:  ldx #0
fill:   txa
        sta $2000,x             ; a page of data to work on
        eor #$5a
        sta $2100,x
        inx
        bne fill
        lda #0
        sta $fb
        sta $fc
sum:    ldy #0
sumlp:  clc
        lda $2000,y
        adc $fb
        sta $fb
        lda $2100,y
        adc $fc
        sta $fc
        iny
        bne sumlp
        jsr mul                 ; an 8x8 bit multiplication
        lda $fb
        asl a
        rol $fc
        ror a
        lsr $fb
        cmp #$80
        bcc skip
        inc $fd
skip:   dec $fe
        bne sum
        jmp outer

; $fb * $fc -> $f9/$fa (shift-and-add)
mul:    lda #0
        sta $fa
        ldx #8
        lda $fb
        sta $f8
mullp:  lsr $f8
        bcc noadd
        clc
        lda $fa
        adc $fc
        sta $fa
noadd:  ror $fa
        ror $f9
        dex
        bne mullp
        rts
