; start $C000
; Plays one steady tone on voice 1 and then idles, for the tests that record
; the machine's sound: a triangle at frequency register $1CD6 (433.5 Hz on a
; PAL machine) with the envelope held at its top, at full volume.
; $C100 becomes 1 once every register is set.
        .setcpu "6502"
        .code
        sei
        lda #0
        ldx #$18
clear:  sta $d400,x             ; all registers 0: no voice sounds
        dex
        bpl clear
        lda #$d6
        sta $d400               ; frequency low
        lda #$1c
        sta $d401               ; frequency high
        lda #$00
        sta $d405               ; attack 0, decay 0
        lda #$f0
        sta $d406               ; sustain 15, release 0
        lda #$0f
        sta $d418               ; volume 15, no filter
        lda #$11
        sta $d404               ; triangle, gate on
        lda #1
        sta $c100
idle:   jmp idle
