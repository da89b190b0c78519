; start $C000
; Reads the keyboard matrix and both joysticks through CIA 1 and leaves what
; it saw in RAM for the test:
;   $C100-$C107  port B ($DC01) with row r selected (port A line r low)
;   $C108        port A ($DC00) with no row selected: joystick 2
;   $C109        port B ($DC01) with no row selected: joystick 1
;   $C10A        passes of the scan completed, counting up
;   $C10B        what the probe saw
; Entry points: $C000 scans all rows over and over; $C003 selects row 1 and
; waits in a 9-cycle loop (its address at $C006) until port B shows a key,
; stores it and stops.
        .setcpu "6502"
        .code
        jmp scan
        jmp probe
        .word wait

setup:  sei
        lda #$7f
        sta $dc0d               ; no CIA 1 interrupts
        lda #$ff
        sta $dc02               ; port A drives the rows
        lda #$00
        sta $dc03               ; port B reads the columns
        sta $d015               ; no sprites
        lda #$0b
        sta $d011               ; screen off: no bad lines steal cycles
        rts

scan:   jsr setup
        lda #$00
        sta $c10a
pass:   ldx #0
row:    lda masks,x
        sta $dc00
        lda $dc01
        sta $c100,x
        inx
        cpx #8
        bne row
        lda #$ff
        sta $dc00
        lda $dc00
        sta $c108
        lda $dc01
        sta $c109
        inc $c10a
        jmp pass

probe:  jsr setup
        lda #$fd
        sta $dc00
wait:   lda $dc01               ; 4 cycles
        cmp #$ff                ; 2
        beq wait                ; 3 taken, 2 not
        sta $c10b               ; 4
done:   jmp done

masks:  .byte $fe, $fd, $fb, $f7, $ef, $df, $bf, $7f
