/* The bench's boards seen from a virtual PC's PCI device: a plain C
 * interface, so that the emulator's C code can reach the C++ models.
 * SPDX-License-Identifier: MIT */
#ifndef DIAG_BENCH_SHIM_H
#define DIAG_BENCH_SHIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One base register as the model decodes it (size 0: not implemented). */
typedef struct DiagShimBar {
  uint32_t size;
  uint8_t io;       /* an I/O window rather than memory */
  uint8_t prefetch; /* prefetchable memory */
} DiagShimBar;

/* One function of the bench file that the virtual PC carries. */
typedef struct DiagShimFunction {
  uint8_t bus, device, function;
  DiagShimBar bars[6];
  uint32_t rom_size;  /* 0: no expansion ROM */
  uint8_t vga;        /* answers the legacy VGA ranges */
  uint8_t bus_master; /* may write memory on its own (DMA) */
  char name[64];      /* "board[0]", "audio" */
} DiagShimFunction;

/* A bus master's write of `len` bytes at bus address `address`, through the
 * virtual PC's DMA path (and IOMMU); returns 0 when it landed. */
typedef int (*DiagShimDmaWrite)(void *opaque, uint64_t address, const void *bytes, unsigned len);

/* Builds the machine of the bench file (NULL or "": the default bench).
 * Returns 0, or -1 with a one-line reason in `error`. Once per process. */
int diag_shim_open(const char *bench_file, char *error, unsigned error_size);
int diag_shim_function_count(void);
/* Fills `out` for function `index` (0..count-1); -1 when there is none. */
int diag_shim_function(int index, DiagShimFunction *out);
/* Where function `index`'s DMA goes. */
void diag_shim_set_dma(int index, DiagShimDmaWrite write, void *opaque);

/* Configuration space at any offset and width 1, 2 or 4. */
uint32_t diag_shim_config_read(int index, uint32_t offset, int width);
void diag_shim_config_write(int index, uint32_t offset, int width, uint32_t value);

/* Accesses at physical memory addresses and ports as the bench decodes
 * them (widths 1, 2 and 4, any alignment); no bus time is charged: the
 * virtual PC's own clock is the board time. */
uint32_t diag_shim_memory_read(uint32_t address, int width);
void diag_shim_memory_write(uint32_t address, int width, uint32_t value);
uint32_t diag_shim_port_read(uint16_t port, int width);
void diag_shim_port_write(uint16_t port, int width, uint32_t value);

/* A read of function `index`'s expansion ROM at physical `address`, `offset`
 * bytes into it. */
uint32_t diag_shim_rom_read(int index, uint32_t address, uint32_t offset, int width);

/* The ports function `index` decodes outside its BARs (a legacy game port):
 * the first, and how many (0: none now). */
int diag_shim_legacy_ports(int index, uint16_t *first);

/* A board's frame buffer while it is plain memory (no fault, aliasing or
 * stopped clock between): the bytes the model draws into and scans out,
 * `*bytes` of them; NULL otherwise. The virtual PC maps them for the guest
 * and says when the guest wrote them (the model's signature cache follows
 * the writes). */
uint8_t *diag_shim_frame_buffer(int index, uint32_t *bytes);
void diag_shim_frame_buffer_written(int index);

/* Plain memory behind `address`: a pointer to `*bytes` bytes the models read
 * and write in place, or NULL when the device answers there itself. */
uint8_t *diag_shim_plain_memory(uint32_t address, uint32_t *bytes);

/* Board time: moves the bench's clock to `ns` (running the events due on
 * the way); the time of the next event (UINT64_MAX: none). */
void diag_shim_advance_to(uint64_t ns);
uint64_t diag_shim_next_event(void);
/* The level of function `index`'s interrupt pin. */
int diag_shim_interrupt(int index);

#ifdef __cplusplus
}
#endif

#endif
