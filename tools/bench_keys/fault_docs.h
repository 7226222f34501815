// The bench file's documents as the devices' fault declarations give them:
// the manual page's key lists, the fuzz dictionary, a seed that sets every
// fault key, and a table for a reader of the sources.
#pragma once

#include <string>

namespace bench_keys {

// The manual page `page` with every line ".\" @FAULT_KEYS table@" replaced
// by the entries (".It") of that table's keys, and the line ".\" @DEVICE_IDS@"
// by the device IDs of the bench's chip table; an unknown table is an error.
bool manualPage(const std::string& page, std::string& out, std::string& error);
// The dictionary `rest` (the keys of the rest of the file) with every fault
// table, fault key, key of a fault's table and quoted name of a fault added.
std::string dictionary(const std::string& rest);
// A bench file setting every fault key of every table to its example.
std::string allFaultsSeed();
// Every fault key as "table key", one a line.
std::string keyNames();
// The fault keys as Markdown tables, one per fault table.
std::string markdown();

}  // namespace bench_keys
