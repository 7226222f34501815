.equ half, 0x40 + 8 - 2
.data0
.org 0x10
table: .word 1, -2, 0x7FFFFFFF, half
.space 4
.sine 16, 1000
.data1
buf: .word table + 1
.program
start: ld r1, [r0 + table]
  add r2, r1, r1
  st [buf], r2
  jmp start
