; start $C000
; A small disk operating system of our own for a 1541: 16 KB at $C000-$FFFF,
; loaded as the 1541's DOS ROM image by the true-drive tests.
;
; It listens on the serial bus as a 1541 does (LISTEN/TALK, secondary
; addresses, OPEN with a file name, UNLISTEN/UNTALK under ATN, bytes with
; EOI both ways), and when the computer turns the bus round to make it talk
; it reads the disk itself through VIA2: motor on, head bumped to track 1
; and stepped to the wanted track, speed zone set, SYNC found, the GCR
; header decoded and compared, the GCR data block read and decoded in 6502
; code.  It reads the BAM's pointer to the directory, finds the file named
; at OPEN ("*" and "?" work as wildcards, a drive prefix "0:" is skipped) and
; talks the file's bytes back block by block, the last one with EOI.
;
; After a reset it spends a while on its self-test before it serves the
; bus.  A command begins with ATN's edge, which VIA1's CA1 latches: the idle
; loop waits for that edge, the transfers watch the ATN line itself.
;
; The idle loop runs through $EBFF..$EC9B as the 1541's does, so the idle
; patch of the drive emulation applies to it; the bytes the patch saves at
; $EAE4, $EAE5, $EAE8 and $EAE9 are data here.  VIA2's timer 1 runs free as
; the DOS's periodic interrupt.
;
; Results for the tests in drive RAM:
;   $0080  the count of files talked so far
;   $0081  0, or the step that failed: 1 no SYNC, 2 no header, 3 bad block
;   $0082  the count of ATN sequences seen

        .org $C000

V1PB            = $1800
V1DDRB          = $1802
V1PCR           = $180C
V1IFR           = $180D
V1IER           = $180E
V2PB            = $1C00
V2PA            = $1C01
V2DDRB          = $1C02
V2DDRA          = $1C03
V2T1L           = $1C04
V2T1H           = $1C05
V2ACR           = $1C0B
V2PCR           = $1C0C
V2IER           = $1C0E

; Port B of VIA1 as written: DATA out (pulls), CLK out (pulls), ATN ack.
OUT_DATA        = $02
OUT_CLK         = $08
OUT_ACK         = $10

DEV             = $10
LISTENING       = $11
TALKING         = $12
SA              = $13
EOI_FLAG        = $14
BYTE            = $15
NAMELEN         = $16
CUR_HALF        = $17           ; $FF: not known yet
TRACK           = $18
SECTOR          = $19
G0              = $1A           ; five GCR bytes of a group, G0 first
OUT0            = $20           ; the four bytes they decode to
SRC             = $24
DST             = $26
NYBHI           = $28
COUNT           = $29
TMP             = $2A
NEXT_T          = $2B
NEXT_S          = $2C
LAST            = $2D
IDX             = $2E
TMP2            = $2F
TOUT0           = $30
TOUT1           = $31
TOUT2           = $32
RETRY           = $33
DIR_T           = $34
DIR_S           = $35
ENTRY           = $36
OPENING         = $37
NAMESTART       = $38
WANT2           = $39           ; the header's GCR bytes that hold sector
WANT3           = $3A           ; and track
WANT4           = $3B
FILES           = $80
FAILED          = $81
ATNS            = $82

GCRBUF          = $0300         ; 325 GCR bytes of a data block
DECBUF          = $0500         ; $07, 256 data bytes, checksum, 0, 0
DATA            = DECBUF + 1
NAMEBUF         = $0680
NAMEMAX         = 64

; ---------------------------------------------------------------------------
; Reset

RESET:  SEI
        CLD
        LDX #$FF
        TXS
        LDY #16                 ; the self-test after power-up, about 20 ms:
PU_WAIT:                        ; the VIAs stay as the reset left them, so
        DEX                     ; an ATN that comes meanwhile is not latched
        BNE PU_WAIT             ; (CA1 waits for the other edge) and goes
        DEY                     ; unanswered
        BNE PU_WAIT
        LDA #$00
        STA V1PB
        LDA #$1A
        STA V1DDRB
        LDA #$01                ; CA1 on a rising edge: ATN pulled
        STA V1PCR
        LDA #$7F
        STA V1IER
        STA V2IER
        LDA #$00
        STA V2PB                ; motor and LED off, phase 0
        LDA #$6F
        STA V2DDRB
        LDA #$00
        STA V2DDRA
        LDA #$EE                ; byte ready on, read mode
        STA V2PCR
        LDA #$40                ; timer 1 runs free: the periodic interrupt
        STA V2ACR
        LDA #<20000
        STA V2T1L
        LDA #>20000
        STA V2T1H
        LDA #$C0
        STA V2IER
        LDA V1PB                ; the unit bit: 0 on unit 8, 1 on unit 9
        AND #$20
        LSR A
        LSR A
        LSR A
        LSR A
        LSR A
        CLC
        ADC #8
        STA DEV
        LDA #$FF
        STA CUR_HALF
        LDA #$00
        STA LISTENING
        STA TALKING
        STA NAMELEN
        STA OPENING
        STA FILES
        STA FAILED
        STA ATNS
        CLI
        JMP IDLE

IRQ:    PHA
        LDA V2T1L               ; acknowledges timer 1
        PLA
NMI:    RTI

; ---------------------------------------------------------------------------
; ATN: the bytes under ATN, then listen, talk or let go of the bus

ATN:    SEI
        LDX #$FF
        TXS
        LDA #$02                ; the edge is taken
        STA V1IFR
        INC ATNS
        LDA #OUT_ACK | OUT_DATA
        STA V1PB
ATN_LOOP:
        JSR RECV_ATN
        BCS ATN_END
        JSR ATN_COMMAND
        JMP ATN_LOOP
ATN_END:
        LDA TALKING
        BEQ :+
        JMP TURNAROUND
:       LDA LISTENING
        BEQ :+
        JMP LISTEN_DATA
:       LDA #$00
        STA V1PB
        CLI
        JMP IDLE

; One command byte in A.
ATN_COMMAND:
        STA TMP
        CMP #$3F                ; UNLISTEN
        BNE :+
        LDA #0
        STA LISTENING
        STA OPENING
        RTS
:       CMP #$5F                ; UNTALK
        BNE :+
        LDA #0
        STA TALKING
        RTS
:       AND #$E0
        CMP #$20                ; LISTEN
        BNE :+
        LDA TMP
        AND #$1F
        JSR IS_US
        STA LISTENING
        LDA #0
        STA TALKING
        RTS
:       CMP #$40                ; TALK
        BNE :+
        LDA TMP
        AND #$1F
        JSR IS_US
        STA TALKING
        LDA #0
        STA LISTENING
        RTS
:       LDA LISTENING
        ORA TALKING
        BEQ AC_DONE
        LDA TMP
        AND #$0F
        STA SA
        LDA TMP
        AND #$F0
        CMP #$F0                ; OPEN: a name follows
        BNE AC_DONE
        LDA #0
        STA NAMELEN
        LDA #1
        STA OPENING
AC_DONE:
        RTS

; A: 1 when the unit number in A is ours, else 0.
IS_US:  CMP DEV
        BEQ :+
        LDA #0
        RTS
:       LDA #1
        RTS

; A byte under ATN into A with carry clear; carry set when ATN went away.
RECV_ATN:
        LDA V1PB
        BPL RA_GONE
        AND #$04
        BNE RECV_ATN            ; the talker still holds CLK
        LDX #8                  ; a computer may let CLK go just before ATN
:       DEX                     ; at the end: ATN must still be there a
        BNE :-                  ; moment later
        LDA V1PB
        BPL RA_GONE
        LDA #OUT_ACK            ; ready for data
        STA V1PB
        JSR RECV_BITS
        PHA
        LDA #OUT_ACK | OUT_DATA ; frame handshake
        STA V1PB
        PLA
        CLC
        RTS
RA_GONE:
        SEC
        RTS

; After DATA was released: EOI when CLK stays released, then eight bits,
; least significant first, each valid while CLK is released.  The byte in A.
RECV_BITS:
        LDA #0
        STA EOI_FLAG
        LDX #20                 ; about 260 cycles
RB_W1:  LDA V1PB
        AND #$04
        BNE RB_CLK
        DEX
        BNE RB_W1
        LDA #1                  ; EOI: acknowledged by pulling DATA a while
        STA EOI_FLAG
        LDA V1PB
        ORA #OUT_DATA
        STA V1PB
        LDX #16
RB_D1:  DEX
        BNE RB_D1
        LDA V1PB
        AND #$FF ^ OUT_DATA
        STA V1PB
RB_W2:  LDA V1PB
        AND #$04
        BEQ RB_W2
RB_CLK: LDY #8
RB_BIT: LDA V1PB
        AND #$05
        CMP #$04
        BCS RB_BIT              ; CLK still pulled
        EOR #$01                ; DATA released: a 1
        LSR A
        ROR BYTE
RB_LO:  LDA V1PB
        AND #$04
        BEQ RB_LO
        DEY
        BNE RB_BIT
        LDA BYTE
        RTS

; ---------------------------------------------------------------------------
; Listening: the name of an OPEN, other bytes are dropped

LISTEN_DATA:
        LDA #OUT_DATA           ; busy until the talker is ready
        STA V1PB
LD_WAIT:
        LDA V1PB
        BPL :+
        JMP ATN
:       AND #$04
        BNE LD_WAIT
        LDA #$00
        STA V1PB
        JSR RECV_BITS
        PHA
        LDA #OUT_DATA
        STA V1PB
        PLA
        LDX OPENING
        BEQ LD_WAIT
        LDX NAMELEN
        CPX #NAMEMAX
        BCS LD_WAIT
        STA NAMEBUF,X
        INC NAMELEN
        JMP LD_WAIT

; ---------------------------------------------------------------------------
; Talking: the file named at OPEN

TURNAROUND:
        LDA #OUT_DATA
        STA V1PB
TA_WAIT:
        LDA V1PB                ; the computer lets CLK go
        BPL :+
        JMP ATN
:       AND #$04
        BNE TA_WAIT
        LDA #OUT_CLK            ; we hold CLK and let DATA go
        STA V1PB
        JSR FIND_FILE
        BCS TALK_END
TL_SECTOR:
        JSR READ_SECTOR
        BCS TALK_END
        LDA DATA
        STA NEXT_T
        LDA DATA + 1
        STA NEXT_S
        LDX #$FF
        LDA NEXT_T
        BNE :+
        LDX NEXT_S
:       STX LAST
        LDA #2
        STA IDX
TL_BYTE:
        LDX IDX
        LDA DATA,X
        STA BYTE
        LDA #0
        STA EOI_FLAG
        LDA NEXT_T
        BNE :+
        CPX LAST
        BNE :+
        INC EOI_FLAG
:       JSR SEND_BYTE
        BCC :+
        JMP ATN
:       LDA IDX
        CMP LAST
        BCS TL_NEXT
        INC IDX
        JMP TL_BYTE
TL_NEXT:
        LDA NEXT_T
        BEQ TL_DONE
        STA TRACK
        LDA NEXT_S
        STA SECTOR
        JMP TL_SECTOR
TL_DONE:
        INC FILES
TALK_END:
        JSR MOTOR_OFF
        LDA #$00
        STA V1PB
        STA TALKING
        CLI
        JMP IDLE

; The byte in BYTE, with EOI when EOI_FLAG is set; carry set when ATN came.
SEND_BYTE:
        LDA #$00                ; ready to send
        STA V1PB
SB_W1:  LDA V1PB                ; the listener is ready for data
        BMI SB_ATN
        AND #$01
        BNE SB_W1
        LDA EOI_FLAG
        BEQ SB_GO
SB_W2:  LDA V1PB                ; EOI: the listener pulls DATA ...
        BMI SB_ATN
        AND #$01
        BEQ SB_W2
SB_W3:  LDA V1PB                ; ... and lets it go again
        BMI SB_ATN
        AND #$01
        BNE SB_W3
SB_GO:  LDA #OUT_CLK
        STA V1PB
        JSR DELAY               ; the listener sees DATA released first
        LDY #8
SB_BIT: LDA #OUT_CLK
        LSR BYTE
        BCS :+
        LDA #OUT_CLK | OUT_DATA
:       STA V1PB
        JSR DELAY
        AND #$FF ^ OUT_CLK      ; data valid
        STA V1PB
        JSR DELAY
        ORA #OUT_CLK
        STA V1PB
        DEY
        BNE SB_BIT
        LDA #OUT_CLK
        STA V1PB
SB_W4:  LDA V1PB                ; the listener takes the byte: DATA pulled
        BMI SB_ATN
        AND #$01
        BEQ SB_W4
        CLC
        RTS
SB_ATN: SEC
        RTS

; About 80 cycles; A and Y are kept.
DELAY:  LDX #14
:       DEX
        BNE :-
        RTS

; ---------------------------------------------------------------------------
; The directory: carry clear with TRACK and SECTOR on the file's first block

FIND_FILE:
        LDA #0
        STA NAMESTART
        LDX #0
FF_COLON:
        CPX NAMELEN
        BEQ FF_START
        LDA NAMEBUF,X
        INX
        CMP #':'
        BNE FF_COLON
        STX NAMESTART
FF_START:
        LDA #18
        STA TRACK
        LDA #0
        STA SECTOR
        JSR READ_SECTOR
        BCS FF_FAIL
        LDA DATA
        STA TRACK
        LDA DATA + 1
        STA SECTOR
FF_SECTOR:
        JSR READ_SECTOR
        BCS FF_FAIL
        LDA DATA
        STA DIR_T
        LDA DATA + 1
        STA DIR_S
        LDA #0
        STA ENTRY
FF_ENTRY:
        LDX ENTRY
        LDA DATA + 2,X
        BEQ FF_NEXT
        JSR MATCH_NAME
        BCC FF_FOUND
FF_NEXT:
        LDA ENTRY
        CLC
        ADC #32
        STA ENTRY
        BNE FF_ENTRY
        LDA DIR_T
        BEQ FF_FAIL
        STA TRACK
        LDA DIR_S
        STA SECTOR
        JMP FF_SECTOR
FF_FOUND:
        LDX ENTRY
        LDA DATA + 3,X
        STA TRACK
        LDA DATA + 4,X
        STA SECTOR
        CLC
        RTS
FF_FAIL:
        SEC
        RTS

; The name of the entry at ENTRY against NAMEBUF from NAMESTART on: carry
; clear when it matches.
MATCH_NAME:
        LDY NAMESTART
        LDA #0
        STA COUNT
MN_LOOP:
        CPY NAMELEN
        BEQ MN_END
        LDA NAMEBUF,Y
        CMP #'*'
        BEQ MN_YES
        LDX COUNT
        CPX #16
        BEQ MN_NO
        STA TMP
        LDA ENTRY
        CLC
        ADC COUNT
        TAX
        LDA TMP
        CMP #'?'
        BEQ MN_CHAR
        CMP DATA + 5,X
        BNE MN_NO
MN_CHAR:
        INY
        INC COUNT
        JMP MN_LOOP
MN_END: LDA COUNT
        CMP #16
        BEQ MN_YES
        LDA ENTRY
        CLC
        ADC COUNT
        TAX
        LDA DATA + 5,X
        CMP #$A0
        BEQ MN_YES
MN_NO:  SEC
        RTS
MN_YES: CLC
        RTS

; ---------------------------------------------------------------------------
; The disk

MOTOR_ON:
        LDA V2PB
        ORA #$0C                ; motor and LED
        STA V2PB
        RTS

MOTOR_OFF:
        LDA V2PB
        AND #$F3
        STA V2PB
        RTS

; Block TRACK/SECTOR into DECBUF; carry set when it cannot be read.
READ_SECTOR:
        JSR MOTOR_ON
        JSR SEEK
        LDA #0                  ; the header's first group as it must read:
        STA OUT0                ; decoding it would take longer than the gap
        STA OUT0 + 1            ; before the data block, so the GCR bytes of
        LDA SECTOR              ; sector and track are compared as they come
        STA OUT0 + 2            ; (the checksum depends on the disk ID)
        LDA TRACK
        STA OUT0 + 3
        JSR ENCODE_GROUP
        LDA G0 + 2
        AND #$0F
        STA WANT2
        LDA G0 + 3
        STA WANT3
        LDA G0 + 4
        STA WANT4
        LDA #0
        STA RETRY
RS_FIND:
        JSR WAIT_SYNC
        BCS RS_NOSYNC
        LDY #0
RS_H:   BVC RS_H
        CLV
        LDA V2PA
        STA G0,Y
        INY
        CPY #5
        BNE RS_H
        LDA G0
        CMP #$52                ; the header mark $08
        BNE RS_AGAIN
        LDA G0 + 4
        CMP WANT4
        BNE RS_AGAIN
        LDA G0 + 3
        CMP WANT3
        BNE RS_AGAIN
        LDA G0 + 2
        AND #$0F
        CMP WANT2
        BNE RS_AGAIN
        JSR WAIT_SYNC
        BCS RS_NOSYNC
        LDY #0
RS_D1:  BVC RS_D1
        CLV
        LDA V2PA
        STA GCRBUF,Y
        INY
        BNE RS_D1
RS_D2:  BVC RS_D2
        CLV
        LDA V2PA
        STA GCRBUF + 256,Y
        INY
        CPY #69
        BNE RS_D2
        JSR DECODE_BLOCK
        LDA DECBUF
        CMP #$07
        BNE RS_BAD
        CLC
        RTS
RS_AGAIN:
        INC RETRY
        BNE RS_FIND
        LDA #2
        BNE RS_FAIL
RS_NOSYNC:
        LDA #1
        BNE RS_FAIL
RS_BAD: LDA #3
RS_FAIL:
        STA FAILED
        SEC
        RTS

; Carry clear at the end of a SYNC mark (the next byte is the first one
; after it), carry set when none comes for a few million cycles.
WAIT_SYNC:
        LDA #0
        STA TOUT0
        STA TOUT1
        LDA #4
        STA TOUT2
WS_LOOP:
        BIT V2PB
        BPL WS_FOUND
        DEC TOUT0
        BNE WS_LOOP
        DEC TOUT1
        BNE WS_LOOP
        DEC TOUT2
        BNE WS_LOOP
        SEC
        RTS
WS_FOUND:
        LDA V2PA
        CLV
        CLC
        RTS

; The head to TRACK (bumped to track 1 first when its place is not known),
; and the speed zone of the track.
SEEK:   LDA CUR_HALF
        CMP #$FF
        BNE SK_KNOWN
        LDA #90
        STA COUNT
SK_BUMP:
        JSR STEP_OUT
        DEC COUNT
        BNE SK_BUMP
        LDA #2
        STA CUR_HALF
SK_KNOWN:
        LDA TRACK
        ASL A
        STA TMP
SK_LOOP:
        LDA CUR_HALF
        CMP TMP
        BEQ SK_ZONE
        BCC SK_IN
        JSR STEP_OUT
        DEC CUR_HALF
        JMP SK_LOOP
SK_IN:  JSR STEP_IN
        INC CUR_HALF
        JMP SK_LOOP
SK_ZONE:
        LDX #$60                ; tracks 1-17: zone 3
        LDA TRACK
        CMP #18
        BCC SK_SET
        LDX #$40                ; 18-24: zone 2
        CMP #25
        BCC SK_SET
        LDX #$20                ; 25-30: zone 1
        CMP #31
        BCC SK_SET
        LDX #$00
SK_SET: STX TMP2
        LDA V2PB
        AND #$9F
        ORA TMP2
        STA V2PB
        RTS

STEP_IN:
        LDA V2PB
        CLC
        ADC #1
        JMP STEP
STEP_OUT:
        LDA V2PB
        SEC
        SBC #1
STEP:   AND #$03
        STA TMP2
        LDA V2PB
        AND #$FC
        ORA TMP2
        STA V2PB
        RTS

; ---------------------------------------------------------------------------
; GCR

; G0..G4 into OUT0..OUT3.
DECODE_GROUP:
        LDX #0
DG_BYTE:
        JSR DG_NYBBLE
        ASL A
        ASL A
        ASL A
        ASL A
        STA NYBHI
        JSR DG_NYBBLE
        ORA NYBHI
        STA OUT0,X
        INX
        CPX #4
        BNE DG_BYTE
        RTS

; OUT0..OUT3 into G0..G4.
ENCODE_GROUP:
        LDA #0
        LDX #4
:       STA G0,X
        DEX
        BPL :-
        LDX #0
EG_BYTE:
        LDA OUT0,X
        LSR A
        LSR A
        LSR A
        LSR A
        JSR EG_NYBBLE
        LDA OUT0,X
        AND #$0F
        JSR EG_NYBBLE
        INX
        CPX #4
        BNE EG_BYTE
        RTS

; The code of the nybble in A shifted into G0..G4 from the right.
EG_NYBBLE:
        TAY
        LDA GCRCODE,Y
        ASL A
        ASL A
        ASL A
        LDY #5
EN_BIT: ASL A
        ROL G0 + 4
        ROL G0 + 3
        ROL G0 + 2
        ROL G0 + 1
        ROL G0
        DEY
        BNE EN_BIT
        RTS

; The next five bits of G0..G4 as a nybble in A; Y is lost.
DG_NYBBLE:
        LDA #0
        LDY #5
DN_BIT: ASL G0 + 4
        ROL G0 + 3
        ROL G0 + 2
        ROL G0 + 1
        ROL G0
        ROL A
        DEY
        BNE DN_BIT
        TAY
        LDA GCRTAB,Y
        RTS

; The 65 groups of GCRBUF into DECBUF.
DECODE_BLOCK:
        LDA #<GCRBUF
        STA SRC
        LDA #>GCRBUF
        STA SRC + 1
        LDA #<DECBUF
        STA DST
        LDA #>DECBUF
        STA DST + 1
        LDA #65
        STA COUNT
DB_GROUP:
        LDY #0
DB_IN:  LDA (SRC),Y
        STA G0,Y
        INY
        CPY #5
        BNE DB_IN
        JSR DECODE_GROUP
        LDY #0
DB_OUT: LDA OUT0,Y
        STA (DST),Y
        INY
        CPY #4
        BNE DB_OUT
        LDA SRC
        CLC
        ADC #5
        STA SRC
        BCC :+
        INC SRC + 1
:       LDA DST
        CLC
        ADC #4
        STA DST
        BCC :+
        INC DST + 1
:       DEC COUNT
        BNE DB_GROUP
        RTS

; Nybble to five-bit code.
GCRCODE:
        .byte $0A, $0B, $12, $13, $0E, $0F, $16, $17
        .byte $09, $19, $1A, $1B, $0D, $1D, $1E, $15

; Five-bit code to nybble; the 16 codes that are not used read 0.
GCRTAB: .byte $00, $00, $00, $00, $00, $00, $00, $00
        .byte $00, $08, $00, $01, $00, $0C, $04, $05
        .byte $00, $00, $02, $03, $00, $0F, $06, $07
        .byte $00, $09, $0A, $0B, $00, $0D, $0E, $00

; ---------------------------------------------------------------------------
; The places of the idle patch

        .res $EAE0 - *, $00
        .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA

        .res $EBFF - *, $00
IDLE:   LDA V1IFR               ; ATN pulled since: CA1 latched the edge
        AND #$02
        BEQ IDLE_ON
        JMP ATN
IDLE_ON:
        JMP IDLE_TRAP

        .res $EC9B - *, $00
IDLE_TRAP:
        JMP IDLE

; ---------------------------------------------------------------------------
; Vectors

        .res $FFFA - *, $00
        .word NMI
        .word RESET
        .word IRQ
