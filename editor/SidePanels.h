// The editor page's side frames; each has its own files.
#pragma once
#include <cstdint>

#include "core/HistoryHooks.h"
#include "editor/HistoryPage.h"
#include "editor/LayerPage.h"
#include "editor/MaskPage.h"
#include "editor/ToolPage.h"
#include "ui/controls/TabFrame.h"

class CSEditPage;
class CTool;
class CQWDoc;
class HistoryJournal;
