// quorvane [o <path> | i<digit> <path> | /u]; see app/CommandLine.h for the forms.
#include "app/QuorvaneApp.h"
#include "app/TerminationSignals.h"

int main(int argc, char** argv) {
  BlockTerminationSignals();
  CreateProgramObjects();
  theApp.SetArguments(argc, argv);
  theApp.InitInstance();
  return theApp.ExitInstance();
}
