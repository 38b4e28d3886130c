// The program's arguments and how they select the kind of start.
//
//   quorvane                      normal start (mode 0), crash recovery may run
//   quorvane o <path>             normal start (mode 0) that opens <path>
//   quorvane i<d> <path>          plug-in start on the exchange file <path>:
//                                 i0 edit (mode 1), i1 chroma-key cut-out (2),
//                                 i2 inside/outside cut-out (3), i3 and i4 (4, 5) open nothing
//   quorvane '"…'                 a first argument beginning with a double quote: restricted
//                                 start with the album page (mode 10); the rest is ignored
//   quorvane /u                   reports the uninstall event and ends; only as the whole
//                                 first argument, never found inside a path
//   quorvane <anything else>      normal start (mode 0), as an empty command line
//
// Each argument arrives whole from the system, so paths need no quoting. A malformed
// form ("o" or "i<d>" without a path, "i" with anything but one digit 0 to 4, a path too
// long for the 512-unit field) is a parse failure: mode 0 and nothing opened.
#pragma once

struct StartArguments {
  int startMode = 0;   // 0, 1 to 5, or 10
  int openFile = 0;    // 1 when the "o" form named a file to open
  int uninstall = 0;   // 1 for "/u"
  char16_t path[512] = {};  // the file to open or the exchange file
};

// Fills |out| from argv; 1, or 0 for a malformed form (|out| then describes a plain start).
int ParseStartArguments(int argc, const char* const* argv, StartArguments& out);

// Restricted starts: every mode other than 0.
inline bool IsRestrictedStart(int startMode) { return startMode != 0; }
