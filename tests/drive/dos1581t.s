; start $8000
; A 1581 DOS of our own for the tests, 32 KB at $8000 (the ROM image
; "dos1581"): it puts jobs into the 1581's job queue (code at $0002 + i,
; track and sector at $000B + 2i, buffer at $0300 + 256i) and enters the
; job loop at $C0BE, which the drive emulation serves; the loop comes back
; at $C197, where the next step of the script below is taken.
;
; Results in drive RAM: $80 the read of track 40 sector 3 into buffer 0,
; $81 the write of that sector inverted to track 40 sector 4 (buffer 1),
; $82 a read of track 99, $83 a job $B0, $84 a job code without bit 7;
; $90 counts the steps.

        .org $8000

STEP    = $90

reset:
        sei
        cld
        ldx #$FF
        txs
        lda #0
        sta STEP
        lda #40
        sta $0B
        lda #3
        sta $0C
        lda #$80
        sta $02
        jmp joblop

        .res $C0BE - *, $EA
joblop: nop                     ; the emulation's trap

        .res $C197 - *, $EA
        inc STEP
        lda STEP
        cmp #1
        beq read_done
        cmp #2
        beq write_done
        cmp #3
        beq bad_done
        cmp #4
        beq other_done
idle:   jmp idle

read_done:
        lda $02
        sta $80
        ldx #0
@copy:  lda $0300,x
        eor #$FF
        sta $0400,x
        inx
        bne @copy
        lda #40
        sta $0D
        lda #4
        sta $0E
        lda #$90
        sta $03
        jmp joblop

write_done:
        lda $03
        sta $81
        lda #99
        sta $0F
        lda #0
        sta $10
        lda #$80
        sta $04
        jmp joblop

bad_done:
        lda $04
        sta $82
        lda #40
        sta $11
        lda #$B0
        sta $05
        lda #$01
        sta $06
        jmp joblop

other_done:
        lda $05
        sta $83
        lda $06
        sta $84
        jmp idle

irq:    rti

        .res $FFFA - *, $EA
        .word irq
        .word reset
        .word irq
