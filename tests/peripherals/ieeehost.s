; start $C000
; A C64 program of our own that is the controller of the IEEE-488 bus,
; through the TPI of the IEEE-488 cartridge at $DF00: the jobs a Kernal's
; OPEN, LOAD, SAVE and CLOSE give the bus, each entered through the jump
; table below with its parameters in zero page.  Every entry ends with $02
; set to 1 and waits there.
;
; TPI port A: bit 0 device mode (0: we drive ATN), bit 1 talking, bit 3
; ATN, bit 4 DAV, bit 5 EOI, bit 6 NDAC, bit 7 NRFD; a 0 pulls the line.
; Talking, DAV and EOI are outputs and NRFD and NDAC inputs; listening, the
; other way round.  The data lines carry the inverted byte, as on the bus.

        .org $C000

TPA     = $DF00
TPB     = $DF01
TDDRA   = $DF03
TDDRB   = $DF04

DONE    = $02           ; 1: the job is done
PTR     = $04           ; into DATA
BYTE    = $06
EOI     = $07           ; receiving: 0 when the byte came with EOI
LAST    = $08           ; sending: nonzero puts EOI with the byte
PAV     = $09           ; port A as written
UNIT    = $FB
SA      = $FC
NLEN    = $FD           ; length of the name at NAME
LENLO   = $FE           ; bytes received (LOADF) or to send (SAVEF)
LENHI   = $FF
NAME    = $C800
DATA    = $4000

TALK_IDLE = $FA         ; talking, ATN, DAV and EOI released
TALK_ATN  = $F2         ; the same with ATN pulled
LISTEN_BUSY = $38       ; listening, NDAC and NRFD pulled, ATN released

        jmp open
        jmp loadf
        jmp savef
        jmp close

; OPEN: LISTEN unit, OPEN sa, the name, UNLISTEN.
open:
        lda #$20
        ldx #$F0
        jsr address
        jsr atn_off
        ldx #0
@name:  cpx NLEN
        beq @unlisten
        inx
        cpx NLEN
        bne @more
        inc LAST
@more:  lda NAME-1,x
        jsr send
        jmp @name
@unlisten:
        jsr atn_on
        lda #$3F
        jsr send
        jmp finish

; LOADF: TALK unit, DATA sa, bytes into DATA until EOI, UNTALK.
loadf:
        lda #$40
        ldx #$60
        jsr address
        ; Turn round: listen, holding NDAC and NRFD, then let ATN go.
        lda #LISTEN_BUSY & $F7
        sta TPA
        lda #$CB
        sta TDDRA
        lda #0
        sta TDDRB
        lda #LISTEN_BUSY
        sta PAV
        sta TPA
        lda #<DATA
        sta PTR
        lda #>DATA
        sta PTR+1
        lda #0
        sta LENLO
        sta LENHI
@byte:  jsr receive
        ldy #0
        sta (PTR),y
        inc PTR
        bne @count
        inc PTR+1
@count: inc LENLO
        bne @eoi
        inc LENHI
@eoi:   lda EOI
        bne @byte
        jsr atn_on
        lda #$5F
        jsr send
        jmp finish

; SAVEF: LISTEN unit, DATA sa, LENHI:LENLO bytes from DATA (EOI on the
; last), UNLISTEN.
savef:
        lda #$20
        ldx #$60
        jsr address
        jsr atn_off
        lda #<DATA
        sta PTR
        lda #>DATA
        sta PTR+1
@byte:  lda LENLO
        bne @dec
        dec LENHI
@dec:   dec LENLO
        lda LENLO
        ora LENHI
        bne @send
        inc LAST
@send:  ldy #0
        lda (PTR),y
        jsr send
        inc PTR
        bne @next
        inc PTR+1
@next:  lda LAST
        beq @byte
        jsr atn_on
        lda #$3F
        jsr send
        jmp finish

; CLOSE: LISTEN unit, CLOSE sa, UNLISTEN.
close:
        lda #$20
        ldx #$E0
        jsr address
        lda #$3F
        jsr send
        jmp finish

; A new job: under ATN, the unit's LISTEN ($20 in A) or TALK ($40), then
; its secondary address with the command in X ($60 data, $E0 close, $F0 open).
address:
        pha
        jsr start
        jsr atn_on
        pla
        ora UNIT
        jsr send
        txa
        ora SA
        jmp send

start:
        sei
        lda #0
        sta DONE
        sta LAST
        lda #$FF
        sta TDDRB
        lda #TALK_IDLE
        sta PAV
        sta TPA
        lda #$3B
        sta TDDRA
        rts

finish:
        lda #TALK_IDLE
        sta PAV
        sta TPA
        lda #1
        sta DONE
        cli
@wait:  jmp @wait

; Talking with ATN pulled (from either mode).
atn_on:
        lda #0
        sta LAST
        lda #TALK_ATN
        sta PAV
        sta TPA
        lda #$3B
        sta TDDRA
        lda #$FF
        sta TDDRB
        rts

atn_off:
        lda #TALK_IDLE
        sta PAV
        sta TPA
        rts

; Sends A when the listeners are ready (with EOI while LAST is nonzero).
send:
        eor #$FF
        sta BYTE
@ready: lda TPA
        bpl @ready
        lda BYTE
        sta TPB
        lda PAV
        and #$EF
        ldy LAST
        beq @dav
        and #$DF
@dav:   sta TPA
@taken: lda TPA
        and #$40
        beq @taken
        lda PAV
        sta TPA
        lda #$FF
        sta TPB
        rts

; Receives a byte into A (EOI: 0 when it was the last).
receive:
        lda PAV
        ora #$80
        sta TPA
@dav:   lda TPA
        and #$10
        bne @dav
        lda PAV
        sta TPA
        lda TPA
        and #$20
        sta EOI
        lda TPB
        eor #$FF
        sta BYTE
        lda PAV
        ora #$40
        sta TPA
@gone:  lda TPA
        and #$10
        beq @gone
        lda PAV
        sta TPA
        lda BYTE
        rts
