/*
 * Defines the two atomics the toolkit shares, starting null and off.
 */
#include "ui/ToolkitHooks.h"

std::atomic<ToolkitHooks*> g_toolkitHooks{nullptr};
std::atomic<int32_t> g_animationsOn{0};
