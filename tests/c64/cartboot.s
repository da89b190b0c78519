; start $8000
; A cartridge program of our own, 16 KB: the Kernal finds "CBM80" at $8004
; and starts it through the vector at $8000.  It sets the VIC-II up itself
; (text mode, screen at $0400, characters from the ROM), clears the screen
; (white on blue) and writes "CARTRIDGE ROML OK" to row 0.  When the second
; 8 KB show at $A000 (the 16 KB configuration: "ROMH" there) it also writes
; "ROMH OK" to row 1.  Attached as 8 KB only its first half is used.
        .setcpu "6502"
        .repeat 26, I
        .charmap $41 + I, $01 + I
        .endrep

        .code
base:   .word cold, cold
        .byte $c3, $c2, $cd, $38, $30   ; "CBM80"

cold:   sei
        cld
        ldx #$ff
        txs
        lda #$7f
        sta $dc0d                       ; no CIA interrupts
        sta $dd0d
        lda #$03
        sta $dd02
        sta $dd00                       ; VIC-II bank 0
        lda #$1b
        sta $d011
        lda #$08
        sta $d016
        lda #$14
        sta $d018                       ; screen $0400, characters $1000
        lda #$00
        sta $d015                       ; no sprites
        lda #$06
        sta $d020
        sta $d021
        ldx #$00
clear:  lda #$20
        sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $06e8,x
        lda #$01
        sta $d800,x
        sta $d900,x
        sta $da00,x
        sta $dae8,x
        inx
        bne clear

        ldx #$00
row0:   lda text,x
        beq romh
        sta $0400,x
        inx
        bne row0

romh:   ldx #$03
check:  lda $a000,x
        cmp magic,x
        bne idle
        dex
        bpl check
        ldx #$00
row1:   lda $a004,x
        beq idle
        sta $0428,x
        inx
        bne row1
idle:   jmp idle

text:   .byte "CARTRIDGE ROML OK", 0
magic:  .byte "ROMH"

        .res $2000 - (* - base), $ff
        .byte "ROMH"
        .byte "ROMH OK", 0
        .res $4000 - (* - base), $ff
