; start $1000
; Keeps every chip of the machine busy, for the snapshot tests.  Runs with
; RAM everywhere and the I/O area visible ($01 = $35).
;   VIC-II  text screen at $0400 with its characters at $2000, sprite 0 on,
;           a raster interrupt whose compare line moves on at every hit
;   CIA 1   timer A interrupts every $0F00 cycles
;   CIA 2   timer B runs free; the main loop copies its low byte to $3000+
;   SID     voice 1 plays a pulse; every CIA 1 interrupt raises its pitch
; The main loop keeps changing the top of the screen.
        .setcpu "6502"
        .code
start:  sei
        ldx #$ff
        txs
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda #<nmi
        sta $fffa
        lda #>nmi
        sta $fffb

        ldx #0
fill:   txa
        sta $2000,x             ; characters and sprite data
        eor #$5a
        sta $2100,x
        eor #$ff
        sta $2200,x
        txa
        sta $0400,x             ; screen codes
        sta $0500,x
        sta $0600,x
        sta $d800,x             ; colours
        sta $d900,x
        sta $da00,x
        sta $db00,x
        inx
        bne fill
        ldx #$e7
fill2:  txa
        sta $0700,x
        dex
        bne fill2

        lda #$18
        sta $d018               ; screen $0400, characters $2000
        lda #$1b
        sta $d011               ; display on
        lda #$08
        sta $d016               ; 40 columns
        lda #$80
        sta $d012               ; raster compare line
        lda #$88
        sta $07f8               ; sprite 0 data at $2200
        lda #120
        sta $d000
        lda #110
        sta $d001
        lda #$07
        sta $d027
        lda #$01
        sta $d015               ; sprite 0 on
        sta $d01a               ; raster interrupt on

        lda #$7f
        sta $dc0d
        lda #$00
        sta $dc04
        lda #$0f
        sta $dc05
        lda #$81
        sta $dc0d               ; timer A interrupts
        lda #$11
        sta $dc0e               ; load and start, continuous

        lda #$7f
        sta $dd0d               ; no NMI
        lda #$56
        sta $dd06
        lda #$34
        sta $dd07
        lda #$11
        sta $dd0f               ; timer B: load and start, continuous

        lda #$34
        sta $d400
        lda #$12
        sta $d401               ; frequency
        lda #$00
        sta $d402
        lda #$08
        sta $d403               ; pulse width
        lda #$09
        sta $d405
        lda #$f0
        sta $d406               ; envelope
        lda #$0f
        sta $d418               ; volume
        lda #$41
        sta $d404               ; pulse, gate on
        cli

        ldx #0
loop:   lda $dd06
        sta $3000,x
        inc $0400,x
        inx
        jmp loop

irq:    pha
        txa
        pha
        lda $d019
        bpl cia
        sta $d019               ; the raster interrupt
        inc $d020
        lda $d012
        clc
        adc #$2b
        sta $d012
        inc $d000
        jmp done
cia:    lda $dc0d               ; the timer interrupt
        inc $02
        inc $d400
        lda $02
        and #$0f
        sta $d021
done:   pla
        tax
        pla
        rti

nmi:    rti
