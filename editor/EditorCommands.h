// Editor command ids that the editor page and its view handle themselves.
#pragma once
#include <cstdint>

constexpr int32_t CMD_SELECT_ALL = 16001;
constexpr int32_t CMD_SELECT_INVERSE = 16002;
constexpr int32_t CMD_SELECT_NONE = 16003;
constexpr int32_t CMD_SELECT_FEATHER = 16004;
constexpr int32_t CMD_SELECT_INPAINT = 16005;
constexpr int32_t CMD_SELECT_EXPAND = 16006;
constexpr int32_t CMD_SELECT_SHRINK = 16007;
constexpr int32_t CMD_SELECT_EDGE = 16008;
constexpr int32_t CMD_SELECT_DELETE = 16009;
constexpr int32_t CMD_SELECT_TO_MASK = 16010;
constexpr int32_t CMD_SELECT_MAGNET = 16011;
constexpr int32_t CMD_WIZARD = 18001;
constexpr int32_t CMD_PHOTO_INFO = 18002;
constexpr int32_t CMD_SAVE = 20001;
constexpr int32_t CMD_PRINT = 20002;
constexpr int32_t CMD_COPY = 22004;
// The view's own commands, handed on by the page.
constexpr int32_t kViewCommandFirst = 16001;
constexpr int32_t kViewCommandLast = 16998;
