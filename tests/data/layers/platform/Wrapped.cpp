#include "platform/Indirect.h"
#include "platform/Plain.h"
#include <X11/Xlib.h>
#include FT_FREETYPE_H
#include "core/Picture.h"  // layers: violation
#include <gtest/gtest.h>  // layers: violation
