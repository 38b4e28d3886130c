#include "core/Picture.h"
#include "app/Shell.h"  // layers: violation
#include "platform/Wrapped.h"  // layers: violation
