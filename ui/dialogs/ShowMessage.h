// The skinned message box as a call, apart from the box class: the base dialog reports a failed
// value check through it without depending on the dialog built on top of it.
#pragma once

// Shows |text| (null counts as empty) with icon cell |iconKind| and the buttons of
// |buttonKind| (4 OK, 5 Yes/No, 6 Yes/No/Cancel, any other none) and waits for the answer:
// 1 OK, 6 Yes, 7 No, 2 Cancel or the close button (7 for the close button of a Yes/No box),
// -1 when the box cannot be created. Window thread only.
int ShowMessage(const char16_t* text, int iconKind, int buttonKind);
