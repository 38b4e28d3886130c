#include "ui/Button.h"
#include "nn/Net.h"
#include "algorithms/Blur.h"
#include "../core/Picture.h"
#include <X11/Xlib.h>  // layers: violation
