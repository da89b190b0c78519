; start $C000
; The computer's side of the bus test (busdrive.s is the drive's): run from
; C64 RAM, it drives ATN, CLK and DATA through CIA 2, waits for the drive's
; answers and keeps port A as it read it:
;   $C100  once the drive pulls DATA (we pull CLK)
;   $C101  under ATN after the drive let DATA go (the gate holds it)
;   $C102  once the drive acknowledged ATN (DATA high)
;   $C103  after ATN was released with the acknowledge still set
;   $C104  once the drive cleared the acknowledge
;   $C105  ICR once the drive's cable handshake raised FLAG
;   $C106  port B: the drive's cable byte (the read strobes the drive)
;   $C107  $FF when done

        .org $C000

PRA             = $DD00
PRB             = $DD01
DDRA            = $DD02
DDRB            = $DD03
ICR             = $DD0D
RES             = $C100

        SEI
        LDA #$00
        STA RES + 7
        STA DDRB
        LDA #$3F
        STA DDRA
        LDA #$07                ; nothing pulled
        STA PRA
        LDA #$17                ; CLK
        STA PRA
W1:     LDA PRA                 ; the drive pulls DATA
        BMI W1
        STA RES
        LDA #$1F                ; CLK and ATN
        STA PRA
        JSR WAIT
        LDA PRA
        STA RES + 1
        LDA #$0F                ; CLK let go: we have looked
        STA PRA
W2:     LDA PRA                 ; the drive acknowledges ATN
        BPL W2
        STA RES + 2
        LDA #$07                ; ATN released
        STA PRA
        JSR WAIT
        LDA PRA
        STA RES + 3
        LDA #$17                ; CLK: we have looked
        STA PRA
W3:     LDA PRA                 ; the drive clears the acknowledge
        BPL W3
        STA RES + 4

W4:     LDA ICR                 ; the drive's cable handshake
        AND #$10
        BEQ W4
        STA RES + 5
        LDA PRB
        STA RES + 6
        LDA #$FF
        STA RES + 7
DONE:   JMP DONE

; About 500 cycles: the drive has long answered.
WAIT:   LDX #100
:       DEX
        BNE :-
        RTS
