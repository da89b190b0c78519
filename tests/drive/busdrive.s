; start $0700
; The drive's side of the bus test (busc64.s is the computer's): run from
; drive RAM on a true 1541, it answers the computer's line changes through
; VIA1 and keeps what it saw:
;   $07C0  port B once the computer pulls CLK
;   $07C1  port B once it pulls ATN too (DATA pulled by us)
;   $07C2  port B once it has let ATN go and pulls CLK again (the ATN
;          acknowledge still set: the gate holds DATA)
;   $07C3  IFR after the computer read the parallel cable (CB1 strobe)
;   $07C4  $FF when done
; In between it lets DATA go under ATN (the gate keeps DATA low), sets the
; ATN acknowledge (DATA goes high), clears it again, and puts $A5 on the
; parallel cable with a CA2 pulse.

        .org $0700

V1PB            = $1800
V1PA            = $1801
V1DDRB          = $1802
V1DDRA          = $1803
V1PCR           = $180C
V1IFR           = $180D
RES             = $07C0

        SEI
        LDA #$00
        STA V1PB
        STA RES + 4
        LDA #$1A
        STA V1DDRB
W1:     LDA V1PB                ; the computer pulls CLK
        AND #$04
        BEQ W1
        LDA V1PB
        STA RES
        LDA #$02                ; we pull DATA
        STA V1PB
W2:     LDA V1PB                ; the computer pulls ATN
        BPL W2
        LDA V1PB
        STA RES + 1
        LDA #$00                ; DATA let go: the gate still pulls it
        STA V1PB
W3:     LDA V1PB                ; the computer has looked: CLK released
        AND #$04
        BNE W3
        LDA #$10                ; ATN acknowledged: DATA goes high
        STA V1PB
W4:     LDA V1PB                ; ATN released and CLK pulled again
        BMI W4
        AND #$04
        BEQ W4
        LDA V1PB
        STA RES + 2
        LDA #$00                ; acknowledge cleared: DATA high
        STA V1PB

        LDA #$0A                ; CA2 pulses on port A accesses
        STA V1PCR
        LDA #$FF
        STA V1DDRA
        LDA #$7F
        STA V1IFR
        LDA #$A5                ; the cable byte, with the handshake
        STA V1PA
W5:     LDA V1IFR               ; the computer's strobe on CB1
        AND #$10
        BEQ W5
        LDA V1IFR
        STA RES + 3
        LDA #$FF
        STA RES + 4
DONE:   JMP DONE
