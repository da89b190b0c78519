; start $1000
; A PSID tune of our own for the SID player's tests: init at $1000, play at
; $1003.  Song 0 plays a triangle at frequency register $1CD6 (433.5 Hz on
; a PAL machine, the note of tests/sound/tone.s), song 1 one at $2400
; (541.5 Hz).  Only play sets the note and the gate, so nothing sounds
; unless the tune's play routine is called.  The tune counts its inits and
; its play calls; when the byte at $100A is not 0 and $CFFF outside the tune
; holds $4A, play jams at that call.
        .setcpu "6502"
        .code
        jmp init
        jmp play
song:   .byte 0                 ; $1006
inits:  .byte 0                 ; $1007
plays:  .word 0                 ; $1008
jam_at: .byte 0                 ; $100A

init:
        sta song
        inc inits
        lda #0
        ldx #$18
clear:  sta $d400,x
        dex
        bpl clear
        sta $d405               ; attack 0, decay 0
        lda #$f0
        sta $d406               ; sustain 15, release 0
        lda #$0f
        sta $d418               ; volume 15, no filter
        rts

play:
        inc plays
        bne counted
        inc plays+1
counted:
        lda jam_at
        beq sound
        cmp plays
        bne sound
        lda $cfff
        cmp #$4a
        bne sound
        .byte $02               ; JAM
sound:
        ldx song
        lda frequency_low,x
        sta $d400
        lda frequency_high,x
        sta $d401
        lda #$11
        sta $d404               ; triangle, gate on
        rts

frequency_low:  .byte $d6, $00
frequency_high: .byte $1c, $24
