; The code of the ORB video BIOS, placed at offset 0x50 of the image, where
; the entry jump at offset 3 leads. The system firmware far-calls the entry
; once at boot with the image shadowed at C000:0000: it hooks int 10h and
; returns. The int 10h handler serves what the diagnostics ask of it and
; programs the board through its own VGA registers.
;
; assembled with: nasm -f bin
bits 16
org 0x50

init:
        push ds
        push ax
        xor ax, ax
        mov ds, ax
        mov word [0x10 * 4], int10
        mov [0x10 * 4 + 2], cs
        pop ax
        pop ds
        retf

; AX=4F02h (VESA set mode): not supported, AX=014Fh.
; AH=12h BL=30h (scan lines for text modes, AL 0/1/2: 200/350/400): kept in
; the BIOS data area's VGA flags (0040:0089 bits 7 and 4), AL=12h.
; AH=00h AL=03h (80 x 25 colour text, bit 7: keep the screen): the text
; mode's registers, AX=0030h.
; Anything else returns AX as it came.
int10:
        cmp ax, 0x4F02
        je .no_vesa
        cmp ah, 0x12
        je .alternate
        test ah, ah
        jnz .done
        push ax
        and al, 0x7F
        cmp al, 3
        pop ax
        jne .done
        call text_mode
        mov ax, 0x0030
.done:
        iret
.no_vesa:
        mov ax, 0x014F
        iret
.alternate:
        cmp bl, 0x30
        jne .done
        cmp al, 2
        ja .done
        push ds
        push bx
        push ax
        xor bx, bx
        mov ds, bx
        mov bl, al
        mov al, [cs:scan_flags + bx]
        and byte [0x489], 0x6F
        or [0x489], al
        pop ax
        pop bx
        pop ds
        mov al, 0x12
        iret

scan_flags:     db 0x80, 0x00, 0x10     ; 200, 350, 400 lines

text_mode:
        pusha
        push ds
        push cs
        pop ds
        mov dx, 0x3C2                   ; miscellaneous output: colour, 28 MHz
        mov al, 0x67
        out dx, al
        mov dx, 0x3C4
        mov si, seq_table
        mov cx, 8
        call indexed
        mov dx, 0x3D4                   ; CRTC: registers 0-7 unprotected first
        mov al, 0x11
        out dx, al
        inc dx
        xor al, al
        out dx, al
        dec dx
        mov si, crtc_table
        mov cx, 64
        call indexed
        mov dx, 0x3DE                   ; the chip's CRTC extensions: all 0
        mov si, zeros
        mov cx, 16
        call indexed
        mov dx, 0x3CE
        mov si, gdc_table
        mov cx, 16
        call indexed
        mov dx, 0x3DA                   ; attribute controller: flip-flop to index
        in al, dx
        mov dx, 0x3C0
        mov si, atc_table
        xor bl, bl
.atc:
        mov al, bl
        out dx, al
        lodsb
        out dx, al
        inc bl
        cmp bl, 32
        jb .atc
        mov al, 0x20                    ; palette address source: display on
        out dx, al
        pop ds
        popa
        ret

; CX registers from index 0 up through index port DX and data port DX+1,
; their values from DS:SI.
indexed:
        xor bl, bl
.next:
        mov al, bl
        out dx, al
        inc dx
        lodsb
        out dx, al
        dec dx
        inc bl
        loop .next
        ret

seq_table:      db 0x03, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00
crtc_table:     db 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00
                db 0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF
                times 64 - 25 db 0
gdc_table:      db 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF
                times 16 - 9 db 0
atc_table:      db 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A
                db 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00
                times 32 - 21 db 0
zeros:          times 16 db 0

%if ($ - $$) > 0x400 - 0x50
%error "the code runs into the banner at offset 0x400"
%endif
