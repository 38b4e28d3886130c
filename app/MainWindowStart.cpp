/*
 * Runs the main window and reports every non-negative result as 0.
 */
#include "app/MainWindowStart.h"

#include "app/QuorvaneDlg.h"

int StartMainWindow(const StartArguments& args) {
  const int result = RunMainWindow(args);
  return result < 0 ? result : 0;
}
