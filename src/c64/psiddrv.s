; The SID player's driver.  The emulator relocates it to the free pages a
; tune leaves and writes a cartridge signature at $8000 whose cold-start
; vector points at its first byte, so the Kernal's reset routine jumps here.
; It starts the chosen tune and calls the tune's play routine from the CIA 1
; timer or the raster interrupt.
;
; Its first 32 bytes are a table that the emulator fills in.  Every absolute
; reference to its own addresses is a word, so it runs wherever it is moved.
        .setcpu "6502"
        .code

base:
        jmp start               ; +0
saved:  .res 9, 0               ; +3: $8000-$8008 before the signature
tune:   .byte 0                 ; +12: the tune to play, from 1
tunes:  .byte 0                 ; +13: number of tunes (low byte)
load:   .word 0                 ; +14
init:   .word 0                 ; +16
play:   .word 0                 ; +18: 0 when the tune has its own IRQ
speed:  .dword 0                ; +20: bit n set: tune n + 1 on the CIA timer
pal:    .byte 0                 ; +24: 1 on a PAL machine
playcfg:.byte 0                 ; +25: memory configuration for play
vectors:.word irq, brkirq, nmi     ; +26: copied to $0314-$0319
table_end:
.if table_end - base <> 32
        .error "the parameter table must be 32 bytes"
.endif

start:
        ; No interrupt source stays on from before the reset.
        lda #0
        sta $d01a
        lda $d019
        sta $d019
        lda #$7f
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d

        ; The signature goes, whatever $8000-$8008 held comes back.
        ldx #8
restore:
        lda saved,x
        sta $8000,x
        dex
        bpl restore

        ; The interrupt vectors, unless the tune's data covers them.
        lda load+1
        cmp #>$031a
        bcc novectors
        bne vectors_ok
        lda load
        cmp #<$031a
        bcc novectors
vectors_ok:
        ldx #5
copyvec:
        lda vectors,x
        sta $0314,x
        dex
        bpl copyvec
novectors:

        lda #$1b
        sta $d011
        lda #0
        sta $d012

        ; CIA 1 timer A: 16421 cycles on PAL, 17045 on NTSC (60 Hz).
        ldx #<16421
        ldy #>16421
        lda pal
        bne settimer
        ldx #<17045
        ldy #>17045
settimer:
        stx $dc04
        sty $dc05

        lda #$0f
        sta $d418

        ; The song from 0; a tune number out of range plays the first.
        ldx tune
        dex
        cpx tunes
        bcc songok
        ldx #0
songok:
        txa
        pha

        ; Its speed bit (songs from 31 on share bit 31).
        cmp #32
        bcc bitindex
        lda #31
bitindex:
        tay
        and #7
        tax
        tya
        lsr
        lsr
        lsr
        tay
        lda speed,y
        and bitmask,x
        tax                     ; 0: raster interrupt

        lda play
        ora play+1
        beq usecia
        txa
        bne usecia
        lda #$81
        sta $d01a
        bne started
usecia:
        lda #$81
        sta $dc0d
        lda #$01
        sta $dc0e
started:

        ; The tune's init routine, with the song in A.
        lda init
        sta callinit+1
        lda init+1
        sta callinit+2
        jsr config
        ldx #$2f
        stx $00
        sta $01
        pla
callinit:
        jsr $0000

        lda play
        sta callplay+1
        ora play+1
        beq idle
        lda play+1
        sta callplay+2
        jsr config
        sta playcfg
        lda #$36
        sta $01
idle:
        cli
forever:
        jmp forever

; The memory configuration that shows RAM at the address whose high byte is
; in A: from $E000 on $35 (RAM there, I/O kept), at $D000-$DFFF $34 (RAM
; everywhere), else $36 (BASIC off, I/O and Kernal on).
config:
        cmp #$e0
        bcs high
        cmp #$d0
        bcs under_io
        lda #$36
        rts
high:   lda #$35
        rts
under_io:
        lda #$34
        rts

; Reached through $0314 after the Kernal saved A, X and Y.
irq:
        lda play
        ora play+1
        beq acknowledge
        lda playcfg
        sta $01
callplay:
        jsr $0000
        lda #$36
        sta $01
acknowledge:
        lda $d019
        sta $d019
        lda $dc0d
brkirq:
        pla
        tay
        pla
        tax
        pla
        rti

nmi:
        bit $dd0d
        rti

bitmask:
        .byte $01, $02, $04, $08, $10, $20, $40, $80
