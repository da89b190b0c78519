; start $1000
; Two interrupt lines held low, for the snapshot tests.  Runs with RAM
; everywhere and the I/O area visible ($01 = $35).
;   CIA 2  timer A underflows every $0400 cycles with its NMI on.  The first
;          underflow pulls the NMI line low and the handler never reads
;          $DD0D, so the line stays low and no further edge comes, as with
;          a fast loader that takes one NMI and never acknowledges it.
;   CIA 1  timer A runs once, $0800 cycles, and raises its IRQ while I is
;          set; the line stays low until the main loop clears I (after
;          about $20 x 2048 cycles), then the handler takes it and
;          acknowledges it.
; $02 counts the NMIs taken, $03 the IRQs, $04/$05 the main loop's passes.
        .setcpu "6502"
        .code
start:  sei
        ldx #$ff
        txs
        lda #<nmi
        sta $fffa
        lda #>nmi
        sta $fffb
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda #0
        sta $02
        sta $03
        sta $04
        sta $05

        lda #$7f
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d               ; nothing left over

        lda #$00
        sta $dd04
        lda #$04
        sta $dd05
        lda #$81
        sta $dd0d               ; timer A pulls NMI
        lda #$11
        sta $dd0e               ; load and start, continuous

        lda #$00
        sta $dc04
        lda #$08
        sta $dc05
        lda #$81
        sta $dc0d               ; timer A pulls IRQ
        lda #$19
        sta $dc0e               ; load and start, one shot

wait:   inc $04
        bne wait
        inc $05
        lda $05
        cmp #$20
        bne wait
        cli

spin:   inc $04
        bne spin
        inc $05
        jmp spin

nmi:    inc $02
        rti

irq:    pha
        inc $03
        lda $dc0d               ; acknowledged
        pla
        rti
