#include "vidcheck/bios/pins.h"

#include "vidcheck/board/chips.h"

bool usesTopazDefaults(const BoardConfig& board) { return isTopazClass(board.chipId, board.revision); }
