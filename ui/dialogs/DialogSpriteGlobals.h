// Program-wide values the toolkit's animated controls and its dialogs share.
#pragma once
#include <atomic>
#include <cstdint>

#include "ui/ToolkitHooks.h"

// The z order of the next dialog: above the dimming layer (159), below the busy indicator
// (161) and the tooltip. A running dialog raises it by one, so a dialog it opens lies above it.
constexpr uint32_t kFirstDialogZ = 160;
extern std::atomic<uint32_t> g_dialogZ;
