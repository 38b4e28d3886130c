// The DNG writer of the core tests, for the RAW photos of the album tests.
#include "../core/DngWriter.cpp"
