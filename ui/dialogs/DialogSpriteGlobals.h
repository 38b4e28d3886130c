// Program-wide values the toolkit's animated controls and its dialogs share.
#pragma once
#include <atomic>
#include <cstdint>

// The animation setting (Program\Animation, default off). The shell sets it at start-up and
// when the user changes it; dialogs, trees, menus and tab frames read it every time they
// animate instead of asking the settings store. Defined with the menus (ui/controls/Menu.cpp).
extern std::atomic<int32_t> g_animationsOn;

// The z order of the next dialog: above the dimming layer (159), below the busy indicator
// (161) and the tooltip. A running dialog raises it by one, so a dialog it opens lies above it.
constexpr uint32_t kFirstDialogZ = 160;
extern std::atomic<uint32_t> g_dialogZ;
