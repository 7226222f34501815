/*
 * A PCI function of the diagnostics' bench in the emulator: configuration
 * space, base registers, expansion ROM, legacy VGA ranges, bus-master
 * writes and interrupt pin are those of one of the bench's device models
 * (kernel-loop/shim/bench_shim.h), so that a real kernel meets the boards
 * the bench models. The bench's clock follows the emulator's virtual clock.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "qemu/osdep.h"
#include "qemu/module.h"
#include "qemu/timer.h"
#include "qapi/error.h"
#include "hw/pci/pci.h"
#include "hw/qdev-properties.h"
#include "qom/object.h"

#include "bench_shim.h"

#define TYPE_DIAG_BENCH_PCI "diag-bench-pci"
OBJECT_DECLARE_SIMPLE_TYPE(DiagBenchPci, DIAG_BENCH_PCI)

enum { WINDOW_BAR, WINDOW_ROM = PCI_ROM_SLOT, WINDOW_VGA_MEM, WINDOW_VGA_LO, WINDOW_VGA_HI, WINDOW_LEGACY, WINDOWS };

typedef struct DiagWindow {
    struct DiagBenchPci *dev;
    int kind; /* 0..5: a BAR, or one of the others above */
} DiagWindow;

struct DiagBenchPci {
    PCIDevice parent_obj;
    char *bench;
    uint32_t index;
    DiagShimFunction info;
    MemoryRegion regions[WINDOWS];
    DiagWindow windows[WINDOWS];
    uint16_t legacy_first; /* where the legacy ports are decoded now, 0: nowhere */
    /* The frame buffer as RAM over its BAR while the model keeps it plain. */
    MemoryRegion fb_ram;
    int fb_bar;      /* -1: none */
    uint8_t *fb_ptr;
    uint32_t fb_bytes;
    bool fb_mapped;
};

/* Every function of the process shares the bench's one machine and clock. */
static QEMUTimer *diag_timer;
static DiagBenchPci *diag_devices[32];
static int diag_device_count;

/* What the guest's accesses cost on the host, said at exit when
 * DIAG_BENCH_PCI_STATS is set: accesses to windows and ports, and the host
 * time spent in the models (the emulator's own dispatch not counted). */
static uint64_t diag_accesses, diag_model_ns;

static void diag_report_stats(void)
{
    fprintf(stderr, "diag-bench-pci: %" PRIu64 " window and port accesses, %.3f s in the models (%.3f us each)\n",
            diag_accesses, diag_model_ns / 1e9, diag_accesses ? diag_model_ns / 1e3 / diag_accesses : 0.0);
}

static void diag_sync(void)
{
    diag_shim_advance_to(qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL));
}

/* The guest's writes to the mapped frame buffer since the last look, told
 * to the model before it answers a read of the board (what the model reads
 * of its memory itself is there already; what it answers, a signature,
 * may be kept from before the writes). */
static void diag_frame_buffer_writes(DiagBenchPci *s)
{
    DirtyBitmapSnapshot *snap;
    if (s->fb_bar < 0 || !s->fb_mapped) {
        return;
    }
    snap = memory_region_snapshot_and_clear_dirty(&s->fb_ram, 0, s->fb_bytes, DIRTY_MEMORY_VGA);
    if (memory_region_snapshot_get_dirty(&s->fb_ram, snap, 0, s->fb_bytes)) {
        diag_shim_frame_buffer_written(s->index);
    }
    g_free(snap);
}

/* The frame buffer is mapped while it is the model's plain memory. */
static void diag_follow_frame_buffer(DiagBenchPci *s)
{
    uint32_t bytes = 0;
    bool plain;
    if (s->fb_bar < 0) {
        return;
    }
    plain = diag_shim_frame_buffer(s->index, &bytes) == s->fb_ptr && bytes == s->fb_bytes;
    if (plain != s->fb_mapped) {
        diag_frame_buffer_writes(s);
        s->fb_mapped = plain;
        memory_region_set_enabled(&s->fb_ram, plain);
    }
}

/* Legacy ports the model decodes now, below every other device's. */
static void diag_follow_legacy_ports(DiagBenchPci *s)
{
    uint16_t first = 0;
    int count = diag_shim_legacy_ports(s->index, &first);
    MemoryRegion *mr = &s->regions[WINDOW_LEGACY];
    if (first == s->legacy_first) {
        return;
    }
    s->legacy_first = first;
    memory_region_transaction_begin();
    if (count) {
        memory_region_set_size(mr, count);
        memory_region_set_address(mr, first);
    }
    memory_region_set_enabled(mr, count != 0);
    memory_region_transaction_commit();
}

/* After anything the models did: their pins, the legacy ports they decode,
 * and the next event's time. */
static void diag_settle(void)
{
    for (int i = 0; i < diag_device_count; i++) {
        DiagBenchPci *s = diag_devices[i];
        pci_set_irq(PCI_DEVICE(s), diag_shim_interrupt(s->index));
        if (s->info.bus_master) {
            diag_follow_legacy_ports(s);
        }
        diag_follow_frame_buffer(s);
    }
    uint64_t next = diag_shim_next_event();
    if (next == UINT64_MAX) {
        timer_del(diag_timer);
    } else {
        timer_mod(diag_timer, next > INT64_MAX ? INT64_MAX : (int64_t)next);
    }
}

static void diag_tick(void *opaque)
{
    diag_sync();
    diag_settle();
}

static uint64_t diag_address(DiagWindow *w, hwaddr offset)
{
    switch (w->kind) {
    case WINDOW_VGA_MEM: return 0xA0000 + offset;
    case WINDOW_VGA_LO: return 0x3B0 + offset;
    case WINDOW_VGA_HI: return 0x3C0 + offset;
    case WINDOW_LEGACY: return w->dev->legacy_first + offset;
    default: return pci_get_bar_addr(PCI_DEVICE(w->dev), w->kind) + offset;
    }
}

static bool diag_is_io(DiagWindow *w)
{
    return w->kind == WINDOW_VGA_LO || w->kind == WINDOW_VGA_HI || w->kind == WINDOW_LEGACY ||
           (w->kind < PCI_ROM_SLOT && w->dev->info.bars[w->kind].io);
}

static uint64_t diag_read(void *opaque, hwaddr offset, unsigned size)
{
    DiagWindow *w = opaque;
    uint64_t at = diag_address(w, offset);
    int64_t start = get_clock();
    uint32_t v;
    diag_frame_buffer_writes(w->dev);
    diag_sync();
    if (diag_is_io(w)) {
        v = diag_shim_port_read(at, size);
    } else if (w->kind == WINDOW_ROM) {
        v = diag_shim_rom_read(w->dev->index, at, offset, size);
    } else {
        v = diag_shim_memory_read(at, size);
    }
    diag_settle();
    diag_accesses++;
    diag_model_ns += get_clock() - start;
    return v;
}

static void diag_write(void *opaque, hwaddr offset, uint64_t value, unsigned size)
{
    DiagWindow *w = opaque;
    uint64_t at = diag_address(w, offset);
    int64_t start = get_clock();
    diag_sync();
    if (diag_is_io(w)) {
        diag_shim_port_write(at, size, value);
    } else if (w->kind != WINDOW_ROM) {
        diag_shim_memory_write(at, size, value);
    }
    diag_settle();
    diag_accesses++;
    diag_model_ns += get_clock() - start;
}

/* Accesses reach the model as the guest made them: 1, 2 and 4 bytes at any
 * alignment; an 8-byte access as two 4-byte ones, the lower first. */
static const MemoryRegionOps diag_ops = {
    .read = diag_read,
    .write = diag_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid = { .min_access_size = 1, .max_access_size = 8, .unaligned = true },
    .impl = { .min_access_size = 1, .max_access_size = 4, .unaligned = true },
};

static uint32_t diag_config_read(PCIDevice *pdev, uint32_t offset, int len)
{
    DiagBenchPci *s = DIAG_BENCH_PCI(pdev);
    uint32_t v;
    diag_sync();
    v = diag_shim_config_read(s->index, offset, len);
    diag_settle();
    return v;
}

/* The model takes the write; the emulator's own copy of the header follows
 * it, so that windows are mapped where the model decodes them. */
static void diag_config_write(PCIDevice *pdev, uint32_t offset, uint32_t value, int len)
{
    DiagBenchPci *s = DIAG_BENCH_PCI(pdev);
    diag_sync();
    diag_shim_config_write(s->index, offset, len, value);
    pci_default_write_config(pdev, offset, value, len);
    diag_settle();
}

static int diag_dma_write(void *opaque, uint64_t address, const void *bytes, unsigned len)
{
    return pci_dma_write(PCI_DEVICE(opaque), address, bytes, len) == MEMTX_OK ? 0 : -1;
}

static void diag_init_window(DiagBenchPci *s, int kind, const char *what, uint64_t size)
{
    char name[96];
    snprintf(name, sizeof name, "%s %s", s->info.name, what);
    s->windows[kind] = (DiagWindow){ .dev = s, .kind = kind };
    memory_region_init_io(&s->regions[kind], OBJECT(s), &diag_ops, &s->windows[kind], name, size);
}

/* The BAR the frame buffer is decoded at: the one as large as the model's
 * plain frame buffer, found where the model placed it. */
static void diag_map_frame_buffer(DiagBenchPci *s)
{
    uint32_t bytes = 0;
    uint8_t *plain = diag_shim_frame_buffer(s->index, &bytes);
    s->fb_bar = -1;
    if (!plain) {
        return;
    }
    for (int i = 0; i < PCI_ROM_SLOT; i++) {
        const DiagShimBar *bar = &s->info.bars[i];
        uint32_t base = diag_shim_config_read(s->index, 0x10 + 4 * i, 4) & ~0xFu;
        uint32_t at = 0;
        if (bar->io || bar->size != bytes || diag_shim_plain_memory(base, &at) != plain) {
            continue;
        }
        s->fb_bar = i;
        s->fb_ptr = plain;
        s->fb_bytes = bytes;
        s->fb_mapped = true;
        memory_region_init_ram_ptr(&s->fb_ram, OBJECT(s), "frame buffer", bytes, plain);
        memory_region_set_log(&s->fb_ram, true, DIRTY_MEMORY_VGA);
        memory_region_add_subregion_overlap(&s->regions[i], 0, &s->fb_ram, 1);
        return;
    }
}

static void diag_realize(PCIDevice *pdev, Error **errp)
{
    DiagBenchPci *s = DIAG_BENCH_PCI(pdev);
    char error[512];
    static const uint8_t header[] = { 0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B,
                                      0x2C, 0x2D, 0x2E, 0x2F, 0x3C, 0x3D };

    if (diag_shim_open(s->bench, error, sizeof error) != 0) {
        error_setg(errp, "%s", error);
        return;
    }
    if (diag_shim_function((int)s->index, &s->info) != 0) {
        error_setg(errp, "the bench has no function %u (it has %d)", s->index, diag_shim_function_count());
        return;
    }
    if (diag_device_count == ARRAY_SIZE(diag_devices)) {
        error_setg(errp, "too many bench functions");
        return;
    }
    for (size_t i = 0; i < sizeof header; i++) {
        pdev->config[header[i]] = diag_shim_config_read(s->index, header[i], 1);
    }
    for (int i = 0; i < PCI_ROM_SLOT; i++) {
        const DiagShimBar *bar = &s->info.bars[i];
        char what[16];
        if (!bar->size) {
            continue;
        }
        snprintf(what, sizeof what, "BAR %d", i);
        diag_init_window(s, i, what, bar->size);
        pci_register_bar(pdev, i,
                         bar->io ? PCI_BASE_ADDRESS_SPACE_IO
                                 : PCI_BASE_ADDRESS_SPACE_MEMORY |
                                       (bar->prefetch ? PCI_BASE_ADDRESS_MEM_PREFETCH : 0),
                         &s->regions[i]);
    }
    diag_map_frame_buffer(s);
    if (s->info.rom_size) {
        diag_init_window(s, WINDOW_ROM, "expansion ROM", s->info.rom_size);
        pci_register_bar(pdev, PCI_ROM_SLOT, 0, &s->regions[WINDOW_ROM]);
    }
    if (s->info.vga) {
        diag_init_window(s, WINDOW_VGA_MEM, "VGA memory", 0x20000);
        diag_init_window(s, WINDOW_VGA_LO, "VGA ports 3b0", 0xC);
        diag_init_window(s, WINDOW_VGA_HI, "VGA ports 3c0", 0x20);
        pci_register_vga(pdev, &s->regions[WINDOW_VGA_MEM], &s->regions[WINDOW_VGA_LO],
                         &s->regions[WINDOW_VGA_HI]);
    }
    if (s->info.bus_master) {
        diag_shim_set_dma(s->index, diag_dma_write, s);
        diag_init_window(s, WINDOW_LEGACY, "legacy ports", 8);
        memory_region_set_enabled(&s->regions[WINDOW_LEGACY], false);
        memory_region_add_subregion_overlap(pci_address_space_io(pdev), 0, &s->regions[WINDOW_LEGACY], -1);
    }
    if (!diag_timer) {
        diag_timer = timer_new_ns(QEMU_CLOCK_VIRTUAL, diag_tick, NULL);
        if (getenv("DIAG_BENCH_PCI_STATS")) {
            atexit(diag_report_stats);
        }
    }
    diag_devices[diag_device_count++] = s;
}

static Property diag_properties[] = {
    DEFINE_PROP_STRING("bench", DiagBenchPci, bench),
    DEFINE_PROP_UINT32("index", DiagBenchPci, index, 0),
    DEFINE_PROP_END_OF_LIST(),
};

static void diag_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = diag_realize;
    k->config_read = diag_config_read;
    k->config_write = diag_config_write;
    k->vendor_id = 0xFFFF; /* the model's own IDs are copied in at realize */
    k->class_id = PCI_CLASS_OTHERS;
    dc->desc = "a function of the diagnostics' bench";
    dc->user_creatable = true;
    device_class_set_props(dc, diag_properties);
    set_bit(DEVICE_CATEGORY_MISC, dc->categories);
}

static const TypeInfo diag_info = {
    .name = TYPE_DIAG_BENCH_PCI,
    .parent = TYPE_PCI_DEVICE,
    .instance_size = sizeof(DiagBenchPci),
    .class_init = diag_class_init,
    .interfaces = (InterfaceInfo[]){ { INTERFACE_CONVENTIONAL_PCI_DEVICE }, {} },
};

static void diag_register_types(void)
{
    type_register_static(&diag_info);
}

type_init(diag_register_types)
