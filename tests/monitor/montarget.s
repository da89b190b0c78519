; start $1000
; The program the monitor's execution tests stop, step and watch.  It
; counts passes of a loop in COUNT; each pass calls a subroutine and reads
; and writes the border colour register.  The table after the first jump
; gives the addresses the tests need:
;   $1003 loop     $1005 call (the JSR)   $1007 after_call
;   $1009 sub      $100B sub_nop          $100D io_load (LDA $D020)
;   $100F io_store (STA $D020)            $1011 done
        .setcpu "6502"
        .code

COUNT = $c000
PASSES = 200

        jmp main
        .word loop, call, after_call, sub, sub_nop, io_load, io_store, done

main:   sei
        lda #0
        sta COUNT
loop:   inc COUNT
call:   jsr sub
after_call:
io_load:
        lda $d020
io_store:
        sta $d020
        lda COUNT
        cmp #PASSES
        bne loop
done:   jmp done

sub:    lda #1
sub_nop:
        nop
        rts
