; start $E000
; A small Kernal of our own for the disk tests: 8 KB at $E000-$FFFF.
;
; It holds the serial-bus routines at the addresses the serial traps replace
; (each starting with the bytes the trap checks, each left through the
; common exit at $EDAB) and, above them, LOAD, SAVE, OPEN, CLOSE and
; channel reads and writes that drive the bus as the C64's Kernal does:
; LISTEN/TALK and SECOND/TKSA under ATN with the byte in $95, file names
; and data through CIOUT with its one-byte deferral (the last byte goes out
; at UNLISTEN), bytes in through ACPTR, UNLSN/UNTLK to finish, and the bus
; status collected in $90.
;
; The test fills the parameter block, sets the program counter to one of
; the entries at $E000 and runs until DONE.
;   $C000        unit
;   $C001        secondary address (LOAD: 0 loads to $C003/$C004, else to
;                the file's own address)
;   $C002        length of the name at $C100
;   $C003-$C004  LOAD address for secondary 0; SAVE start address
;   $C005-$C006  SAVE end address (exclusive)
;   $C007-$C008  READ: most bytes to read; WRITE: bytes to write
; Results:
;   $C010        error: 0 none, 4 file not found, 5 device not present,
;                8 missing file name
;   $C011        the status byte $90 at the end
;   $C012-$C013  LOAD: where the bytes went
;   $C014-$C015  LOAD: end address (one past the last byte)
;   $C016-$C017  READ: bytes read
;   $C018        LOAD: time-outs in a row (the load gives up after 16)
; Data of READ and WRITE: $C200-$CFFF.

        .org $E000

STATUS          = $90
C3PO            = $94           ; a byte waits in BSOUR
BSOUR           = $95           ; the byte for the bus
R2D2            = $A3           ; EOI flag of the deferred byte
SAL             = $AC
SAH             = $AD
EAL             = $AE
EAH             = $AF
FNLEN           = $B7
SA              = $B9
FA              = $BA
FNADR           = $BB
MEMUSS          = $C3

P_UNIT          = $C000
P_SA            = $C001
P_NAMELEN       = $C002
P_ADDR          = $C003
P_END           = $C005
P_COUNT         = $C007
R_ERROR         = $C010
R_STATUS        = $C011
R_START         = $C012
R_END           = $C014
R_COUNT         = $C016
R_RETRIES       = $C018
NAME            = $C100
DATA            = $C200

CIA1_ICR        = $DC0D
CIA2_ICR        = $DD0D
CIA2_PRA        = $DD00

        jmp reset               ; $E000
        jmp do_load             ; $E003
        jmp do_save             ; $E006
        jmp do_open             ; $E009
        jmp do_close            ; $E00C
        jmp do_read             ; $E00F
        jmp do_write            ; $E012
done:   jmp done                ; $E015: DONE

reset:  sei
        cld
        ldx #$ff
        txs
        lda #$7f
        sta CIA1_ICR
        sta CIA2_ICR
        lda #0
        sta C3PO
        sta STATUS
        jmp done

; The parameter block into the Kernal's own variables.
params: lda P_UNIT
        sta FA
        lda P_SA
        ora #$60
        sta SA
        lda P_NAMELEN
        sta FNLEN
        lda #<NAME
        sta FNADR
        lda #>NAME
        sta FNADR+1
        lda #0
        sta R_ERROR
        sta R_COUNT
        sta R_COUNT+1
        sta STATUS
        rts

finish: lda STATUS
        sta R_STATUS
        jmp done

error4: lda #4
        .byte $2c
error5: lda #5
        .byte $2c
error8: lda #8
        sta R_ERROR
        jmp finish

; ---------------------------------------------------------------- files

; Sends OPEN with the file name, when there is one.
openi:  lda SA
        bmi op175
        ldy FNLEN
        beq op175
        lda #0
        sta STATUS
        lda FA
        jsr LISTEN
        lda SA
        ora #$f0
        jsr SECOND
        lda STATUS
        bpl op35
        pla
        pla
        jmp error5
op35:   ldy #0
op40:   lda (FNADR),y
        jsr CIOUT
        iny
        cpy FNLEN
        bne op40
        jsr UNLSN
op175:  clc
        rts

; Sends CLOSE.
clsei:  bit SA
        bmi clsei2
        lda FA
        jsr LISTEN
        lda SA
        and #$ef
        ora #$e0
        jsr SECOND
        jsr UNLSN
clsei2: rts

do_open:
        ldx #$ff
        txs
        jsr params
        jsr openi
        jmp finish

do_close:
        ldx #$ff
        txs
        jsr params
        jsr clsei
        jmp finish

; Input from the channel (CHKIN, CHRIN until the status is set, CLRCHN).
do_read:
        ldx #$ff
        txs
        jsr params
        lda FA
        jsr TALK
        lda SA
        jsr TKSA
        lda STATUS
        bpl rd_ok
        jmp error5
rd_ok:  lda #<DATA
        sta MEMUSS
        lda #>DATA
        sta MEMUSS+1
rd_loop:
        lda R_COUNT
        cmp P_COUNT
        bne rd_go
        lda R_COUNT+1
        cmp P_COUNT+1
        beq rd_end
rd_go:  jsr ACPTR
        ldy #0
        sta (MEMUSS),y
        inc MEMUSS
        bne :+
        inc MEMUSS+1
:       inc R_COUNT
        bne :+
        inc R_COUNT+1
:       lda STATUS
        beq rd_loop
rd_end: jsr UNTLK
        jmp finish

; Output to the channel (CHKOUT, CHROUT for each byte, CLRCHN).
do_write:
        ldx #$ff
        txs
        jsr params
        lda FA
        jsr LISTEN
        lda SA
        jsr SECOND
        lda STATUS
        bpl wr_ok
        jmp error5
wr_ok:  lda #<DATA
        sta MEMUSS
        lda #>DATA
        sta MEMUSS+1
wr_loop:
        lda R_COUNT
        cmp P_COUNT
        bne wr_go
        lda R_COUNT+1
        cmp P_COUNT+1
        beq wr_end
wr_go:  ldy #0
        lda (MEMUSS),y
        jsr CIOUT
        inc MEMUSS
        bne :+
        inc MEMUSS+1
:       inc R_COUNT
        bne wr_loop
        inc R_COUNT+1
        jmp wr_loop
wr_end: jsr UNLSN
        jmp finish

; LOAD from a serial unit.
do_load:
        ldx #$ff
        txs
        jsr params
        ldy FNLEN
        bne ld30
        jmp error8
ld30:   lda #$60
        sta SA
        jsr openi
        lda FA
        jsr TALK
        lda SA
        jsr TKSA
        jsr ACPTR
        sta EAL
        lda STATUS
        lsr
        lsr
        bcs ld90
        jsr ACPTR
        sta EAH
        lda P_SA
        bne ld35
        lda P_ADDR
        sta EAL
        lda P_ADDR+1
        sta EAH
ld35:   lda EAL
        sta R_START
        lda EAH
        sta R_START+1
        lda #0
        sta R_RETRIES
ld40:   lda #$fd
        and STATUS
        sta STATUS
        jsr ACPTR
        tax
        lda STATUS
        lsr
        lsr
        bcc ld50
        inc R_RETRIES           ; a time-out: try again, but not for ever
        lda R_RETRIES
        cmp #16
        bcc ld40
        jsr UNTLK
        jsr clsei
        jmp error4
ld50:   lda #0
        sta R_RETRIES
        txa
        ldy #0
        sta (EAL),y
        inc EAL
        bne :+
        inc EAH
:       bit STATUS
        bvc ld40
        jsr UNTLK
        jsr clsei
        lda EAL
        sta R_END
        lda EAH
        sta R_END+1
        jmp finish
ld90:   jmp error4

; SAVE to a serial unit.
do_save:
        ldx #$ff
        txs
        jsr params
        lda #$61
        sta SA
        ldy FNLEN
        bne sv25
        jmp error8
sv25:   jsr openi
        lda FA
        jsr LISTEN
        lda SA
        jsr SECOND
        lda P_ADDR
        sta SAL
        lda P_ADDR+1
        sta SAH
        lda P_END
        sta EAL
        lda P_END+1
        sta EAH
        lda SAL
        jsr CIOUT
        lda SAH
        jsr CIOUT
        ldy #0
sv30:   lda SAL
        cmp EAL
        lda SAH
        sbc EAH
        bcs sv50
        lda (SAL),y
        jsr CIOUT
        inc SAL
        bne sv30
        inc SAH
        jmp sv30
sv50:   jsr UNLSN
        jsr clsei
        jmp finish

; BRK and interrupts are not expected.
irq:
nmi:    rti

; ---------------------------------------------------------------- serial bus

talk:   ora #$40
        .byte $2c
listen: ora #$20
list1:  pha                     ; UNLSN and UNTLK come in here
        bit C3PO
        bpl list2
        sec                     ; a deferred byte goes out first, with EOI
        ror R2D2
        jsr isour
        lsr C3PO
        lsr R2D2
list2:  pla
        sta BSOUR
        sei
        jmp atn_send

second: sta BSOUR
        jsr isoura
        rts

tksa:   sta BSOUR
        jsr isoura
        sei
        jsr ready               ; the turnaround: wait until the talker is ready
        cli
        rts

ciout:  bit C3PO
        bmi ci2
        sec
        ror C3PO
        bne ci4
ci2:    pha
        jsr isour
        pla
ci4:    sta BSOUR
        clc
        rts

untlk:  sei
        lda #$5f
        jsr list1
        cli
        rts

unlsn:  lda #$3f
        jsr list1
        rts

; Without the traps nobody answers on the bus.
no_device:
        lda STATUS
        ora #$80
        sta STATUS
        jmp serial_exit

        .res $ED24 - *
atn_send:                       ; $ED24: check bytes $20 $97 $EE
        jsr serial_sub
        jmp no_device

        .res $ED36 - *
isoura:                         ; $ED36: check bytes $78 $20 $8E
        sei
        jsr second_sub
        jmp no_device

        .res $ED40 - *
isour:                          ; $ED40: check bytes $78 $20 $97
        sei
        jsr serial_sub
        jmp no_device

        .res $EDAB - *
serial_exit:                    ; $EDAB: the common exit
        cli
        rts

        .res $EE13 - *
acptr:                          ; $EE13: check bytes $78 $A9 $00
        sei
        lda #$00
        lda STATUS
        ora #$02                ; time-out
        sta STATUS
        lda #$0d
        jmp serial_exit

        .res $EE8E - *
second_sub:                     ; $EE8E
        rts

        .res $EE97 - *
serial_sub:                     ; $EE97
        rts

        .res $EEA9 - *
ready:                          ; $EEA9: check bytes $AD $00 $DD
        lda CIA2_PRA
        lda #$01
        jmp serial_exit

; ---------------------------------------------------------------- jump table

        .res $FF93 - *
SECOND: jmp second              ; $FF93
TKSA:   jmp tksa                ; $FF96
        .res $FFA5 - *
ACPTR:  jmp acptr               ; $FFA5
CIOUT:  jmp ciout               ; $FFA8
UNTLK:  jmp untlk               ; $FFAB
UNLSN:  jmp unlsn               ; $FFAE
LISTEN: jmp listen              ; $FFB1
TALK:   jmp talk                ; $FFB4

        .res $FFFA - *
        .word nmi, reset, irq
