// Names and clean-up of the program's temporary files "<prefix><number>.qwtmp", which lie
// directly in the private temporary folder.
//
// Several instances may run at once and share that folder. Each running instance holds an
// exclusive lock on its own mark file "*.qwlock" there, which lists the names it handed out;
// stale-file clean-up leaves every listed file of a live instance alone and removes the
// marks of instances that are gone.
#pragma once
#include <cstdint>
#include <string>

// Writes the full path of a new temporary file into |out| (512 units) and remembers its name
// for DeleteRunTempFiles. The number is the seconds since 1970, raised past the names this run
// handed out and past files that already exist, so names differ within one second and across
// processes; the file is created empty (owner-only) to reserve the name, and the caller opens
// it for writing. 1, or 0 (|out| empty) when no name could be made.
int MakeTempFileName(char16_t* out, const char16_t* prefix);

// Deletes every file that MakeTempFileName named in this run; failures are ignored.
void DeleteRunTempFiles();

// Deletes old "*.qwtmp" files left by earlier runs (see IsStaleTempFile), never one listed
// by a running instance. Returns how many files were deleted.
int DeleteStaleTempFiles();
// The same at a given time, in seconds since 1970.
int DeleteStaleTempFilesAt(int64_t nowSeconds);

// True when a file last written at |lastWriteTime| (100-ns units since 1601 UTC) is stale at
// |nowSeconds|: the last write's UTC date, taken as local midnight, lies more than one whole
// day (86400 s) back.
bool IsStaleTempFile(uint64_t lastWriteTime, int64_t nowSeconds);

// Drops this instance's mark file (process end, after DeleteRunTempFiles).
void ReleaseTempInstanceMark();
