; start $C000
; A small DOS of our own for the IEEE-488 drives of the 8050 kind (1001,
; 8050, 8250): 16 KB at $C000, loaded as the ROM image "dos1001" by the
; tests.
;
; At reset it answers the floppy controller's start-up handshake in the
; shared RAM at $1000 (byte 0: 2 -> 0, 1 -> 0, then 3 when the controller is
; ready).  Then it serves two things in turn:
;
; - The IEEE-488 bus through its RIOTs, as device 8 + the unit jumpers:
;   under ATN it acknowledges and takes LISTEN, TALK, UNLISTEN and UNTALK;
;   as listener it keeps the data bytes it is sent (up to 256) in buffer 14
;   ($4300); as talker it sends them back, each plus 1, the last with EOI.
; - A mailbox in zero page for the tests: when MBOX is 1 it puts the job
;   MCMD (drive in bit 0) for buffer MBUF with the header MID0, MID1, MTRK,
;   MSEC into the shared RAM, waits for the controller's result and leaves
;   it in MRES, then clears MBOX.  A format job ($E0) first copies the DOS's
;   format code ($C000-$C2FF) into buffers 0-2 and the zone tables of the
;   8050 format into the shared RAM, as a DOS uploads them.
;
; RIOT1: port A reads the data lines, port B drives them.  RIOT2 port A:
; bit 0 ATN acknowledge, bit 1 pulls NDAC, bit 2 releases NRFD, bit 3 and 4
; release EOI and DAV (outputs); bit 5 EOI, bit 6 DAV (0 pulled), bit 7 ATN
; (1 asserted) in.  RIOT2 port B: bit 7 NRFD, bit 6 NDAC (0 pulled), bits
; 0-2 the unit in.  The data lines carry the inverted byte.
;
; Zero page doubles as the stack page here: variables stay below $A0.

        .org $C000

R1PA    = $0200
R1DDRA  = $0201
R1PB    = $0202
R1DDRB  = $0203
R2PA    = $0280
R2DDRA  = $0281
R2PB    = $0282
R2DDRB  = $0283

SHARED  = $1000
JOBS    = $1003
HEADERS = $1021
ZONE_SECTORS = $1099
ZONE_TRACKS = $10B0
RXBUF   = $4300

ACK     = $01
NDACP   = $02
NRFDR   = $04
EOIR    = $08
DAVR    = $10
ATNIN   = $80
DAVIN   = $40
EOIIN   = $20
NRFDIN  = $80
NDACIN  = $40

STATE   = $10           ; 0 idle, 1 addressed to listen, 2 to talk
BYTE    = $11
EOIF    = $12           ; the byte came with EOI
CNT     = $13           ; bytes kept in RXBUF
OUTI    = $14
LAST    = $15
PORTA   = $16           ; RIOT2 port A as written
UNDERATN = $17          ; $80 while bytes are taken under ATN
MYDEV   = $18
READY   = $19           ; the controller has started
MBOX    = $20
MCMD    = $21
MTRK    = $22
MSEC    = $23
MID0    = $24
MID1    = $25
MBUF    = $26
MRES    = $27
ATNS    = $30           ; ATN sequences seen
TALKS   = $31           ; bytes talked

reset:
        sei
        cld
        ldx #$FF
        txs
        lda #0
        sta R1DDRA
        sta STATE
        sta CNT
        sta MBOX
        sta READY
        sta ATNS
        sta TALKS
        sta UNDERATN
        lda #$FF
        sta R1PB
        sta R1DDRB
        lda #(NRFDR | EOIR | DAVR)
        jsr setpa
        lda #$1F
        sta R2DDRA
        lda #$38
        sta R2DDRB
        lda #0
        sta R2PB
        lda R2PB
        and #7
        clc
        adc #8
        sta MYDEV
        ; The controller's start-up.
@two:   lda SHARED
        cmp #2
        bne @two
        lda #0
        sta SHARED
@one:   lda SHARED
        cmp #1
        bne @one
        lda #0
        sta SHARED
@three: lda SHARED
        cmp #3
        bne @three
        inc READY

main:
        lda R2PA
        bmi attention
        lda MBOX
        beq @bus
        jsr dojob
@bus:   lda STATE
        cmp #1
        beq listendata
        cmp #2
        beq talkdata
        jmp main

listendata:
        jsr rxbyte
        bcs main
        ldx CNT
        lda BYTE
        sta RXBUF,x
        inc CNT
        jmp main

talkdata:
        lda #0
        sta OUTI
@byte:  ldx OUTI
        lda RXBUF,x
        clc
        adc #1
        sta BYTE
        inx
        lda #0
        cpx CNT
        bne @notlast
        lda #1
@notlast:
        sta LAST
        jsr txbyte
        bcs @stop
        inc TALKS
        inc OUTI
        lda LAST
        beq @byte
        lda #0
        sta STATE
@stop:  jmp main

; ATN: acknowledge and take the command bytes until ATN goes.
attention:
        inc ATNS
        lda #ATNIN
        sta UNDERATN
        lda #(ACK | NDACP | NRFDR | EOIR | DAVR)
        jsr setpa
@cmd:   jsr rxbyte
        bcs @done
        lda BYTE
        cmp #$3F
        beq @unlisten
        cmp #$5F
        beq @untalk
        and #$E0
        cmp #$20
        beq @listen
        cmp #$40
        beq @talk
        jmp @cmd
@listen:
        lda BYTE
        and #$1F
        cmp MYDEV
        bne @other
        lda #1
        sta STATE
        lda #0
        sta CNT
        jmp @cmd
@talk:  lda BYTE
        and #$1F
        cmp MYDEV
        bne @other
        lda #2
        sta STATE
        jmp @cmd
@other: lda #0
        sta STATE
        jmp @cmd
@unlisten:
        lda STATE
        cmp #1
        bne @cmd
        lda #0
        sta STATE
        jmp @cmd
@untalk:
        lda STATE
        cmp #2
        bne @cmd
        lda #0
        sta STATE
        jmp @cmd
@done:  lda #0
        sta UNDERATN
        lda STATE
        cmp #1
        bne @free
        ; A listener holds NDAC until the first byte.
        lda #(NDACP | NRFDR | EOIR | DAVR)
        jsr setpa
        jmp main
@free:  lda #(NRFDR | EOIR | DAVR)
        jsr setpa
        jmp main

; One byte as listener into BYTE and EOIF; carry set when ATN changed
; first.
rxbyte:
        lda PORTA
        ora #(NDACP | NRFDR)
        jsr setpa
@dav:   lda R2PA
        tax
        and #ATNIN
        cmp UNDERATN
        bne @abort
        txa
        and #DAVIN
        bne @dav
        lda PORTA
        and #<~NRFDR
        jsr setpa
        lda R1PA
        eor #$FF
        sta BYTE
        lda #0
        sta EOIF
        txa
        and #EOIIN
        bne @taken
        inc EOIF
@taken: lda PORTA
        and #<~NDACP
        jsr setpa
@gone:  lda R2PA
        and #DAVIN
        beq @gone
        lda PORTA
        ora #NDACP
        jsr setpa
        clc
        rts
@abort: sec
        rts

; BYTE as talker, with EOI while LAST is set; carry set when ATN came.
txbyte:
@ready: lda R2PA
        bmi @abort
        lda R2PB
        and #NRFDIN
        beq @ready
        lda BYTE
        eor #$FF
        sta R1PB
        lda PORTA
        and #<~DAVR
        ldx LAST
        beq @dav
        and #<~EOIR
@dav:   jsr setpa
@taken: lda R2PB
        and #NDACIN
        beq @taken
        lda PORTA
        ora #(DAVR | EOIR)
        jsr setpa
        lda #$FF
        sta R1PB
        clc
        rts
@abort: lda #$FF
        sta R1PB
        sec
        rts

setpa:  sta PORTA
        sta R2PA
        rts

; The mailbox job.
dojob:
        lda MCMD
        cmp #$E0
        bne @put
        jsr formatcode
@put:   lda MBUF
        asl a
        asl a
        asl a
        tay
        lda MID0
        sta HEADERS,y
        lda MID1
        sta HEADERS+1,y
        lda MTRK
        sta HEADERS+2,y
        lda MSEC
        sta HEADERS+3,y
        ldx MBUF
        lda MCMD
        sta JOBS,x
@wait:  lda JOBS,x
        bmi @wait
        sta MRES
        lda #0
        sta MBOX
        rts

formatcode:
        ldx #0
@copy:  lda $C000,x
        sta $1100,x
        lda $C100,x
        sta $1200,x
        lda $C200,x
        sta $1300,x
        inx
        bne @copy
        ldx #7
@tracks:
        lda zone_tracks,x
        sta ZONE_TRACKS,x
        dex
        bpl @tracks
        ldx #3
@sectors:
        lda zone_sectors,x
        sta ZONE_SECTORS,x
        dex
        bpl @sectors
        rts

; The first track beyond each zone (side 1, side 2) and the zones' sectors.
zone_tracks:
        .byte 78, 65, 54, 40, 155, 142, 131, 117
zone_sectors:
        .byte 23, 25, 27, 29

irq:    rti

        .res $FFFA - *, $EA
        .word irq
        .word reset
        .word irq
