#include "editor/SidePanels.h"
