; The signal processor's program for sndcheck.
;
; Every frame (48000 a second) it plays the test signal on AC-link output
; slots 3 and 4: 1500 Hz on the left and 3000 Hz on the right, each at
; -3 dB of full scale. While the low half of the capture control word is
; not 0, it also records input slots 3 and 4 as interleaved 16-bit stereo
; samples (left first) and sends them to host memory in blocks: the first
; block to the physical address the host wrote to the capture address word,
; each further block behind the one before. While a block travels, the
; capture address word holds the address it is written to.

; I/O ports of the processor.
        .equ SLOT3_OUT, 0           ; left PCM out
        .equ SLOT4_OUT, 1           ; right PCM out
        .equ SLOT3_IN, 2            ; left sample in
        .equ SLOT4_IN, 3            ; right sample in
        .equ DMA_SOURCE, 4          ; data word address of the next transfer
        .equ DMA_HOST, 5            ; host physical byte address
        .equ DMA_COUNT, 6           ; words: starts the transfer

        .equ BLOCK_MAX, 64          ; the largest block, in 16-byte units (a buffer of 256 words)

; ---------------------------------------------------------------------------
; Data memory 0. Offsets are those of the BA1 window.
        .data0
        .org 0x064
capture_control:                    ; low half (host): block size in 16-byte units, 0 = no capture
        .word 0
        .org 0x10C
capture_address:                    ; host: where the capture goes; then the block being sent
        .word 0

        .org 0x200
level:  .word 23198                 ; -3 dB of full scale: 10^(-3/20) in Q15
left_phase:
        .word 0                     ; position in the sine table, 0..31
right_phase:
        .word 0
capturing:
        .word 0                     ; 1 once the first frame of a capture has been taken
next_address:
        .word 0                     ; host address of the block being filled
fill:   .word 0                     ; words in the block being filled
buffer: .word buffer_a              ; the block being filled

        .org 0x400
sine:   .sine 32, 32767             ; one period in 32 frames: 1500 Hz at 48000 frames a second

        .org 0x1000
buffer_a:
        .space 256
buffer_b:
        .space 256

; ---------------------------------------------------------------------------
        .program
frame:
        ; Play: the left channel steps through the sine once every 32 frames,
        ; the right channel twice.
        ld      r1, [level]
        ld      r2, [left_phase]
        ld      r3, [r2 + sine]
        mulq    r3, r3, r1
        out     SLOT3_OUT, r3
        addi    r2, r2, 1
        andi    r2, r2, 31
        st      r2, [left_phase]
        ld      r2, [right_phase]
        ld      r3, [r2 + sine]
        mulq    r3, r3, r1
        out     SLOT4_OUT, r3
        addi    r2, r2, 2
        andi    r2, r2, 31
        st      r2, [right_phase]

        ; Capture while the host asks for it.
        ld      r4, [capture_control]
        andi    r4, r4, 0xFFFF
        bne     r4, r0, capture
        st      r0, [capturing]
        wait

capture:
        addi    r5, r0, BLOCK_MAX
        blt     r4, r5, block_size
        add     r4, r5, r0
block_size:
        shli    r4, r4, 2               ; words in a block
        ld      r5, [capturing]
        bne     r5, r0, take_sample
        ld      r6, [capture_address]   ; first frame: the first block goes where the host said
        st      r6, [next_address]
        st      r0, [fill]
        addi    r5, r0, 1
        st      r5, [capturing]

take_sample:
        in      r6, SLOT3_IN
        andi    r6, r6, 0xFFFF
        in      r7, SLOT4_IN
        shli    r7, r7, 16
        or      r6, r6, r7              ; left in the low half, right in the high half
        ld      r8, [fill]
        ld      r9, [buffer]
        add     r10, r9, r8
        st      r6, [r10]
        addi    r8, r8, 1
        blt     r8, r4, keep_filling

        ; A block is full: send it, and fill the other buffer meanwhile.
        ld      r11, [next_address]
        out     DMA_SOURCE, r9
        out     DMA_HOST, r11
        out     DMA_COUNT, r8
        st      r11, [capture_address]  ; the address being written
        shli    r8, r8, 2
        add     r11, r11, r8
        st      r11, [next_address]
        addi    r12, r0, buffer_a
        bne     r9, r12, switch_buffer
        addi    r12, r0, buffer_b
switch_buffer:
        st      r12, [buffer]
        add     r8, r0, r0

keep_filling:
        st      r8, [fill]
        wait
