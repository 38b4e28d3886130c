// The 16-pixel menu icons, filled at start-up from the skin's "menuicon.png".
#pragma once
#include "core/ImageBuffer.h"

extern ImageList g_menuIcons;
