#pragma once
// libre's debug interface, with the module name and the compile-time level
// it asks every includer for. The level lets every message through: the
// stack's run-time level (dbg_init) is what filters them.

#define DEBUG_MODULE "orlentic"
#define DEBUG_LEVEL 7
#include <re_dbg.h>
