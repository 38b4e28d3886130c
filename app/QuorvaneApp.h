// The application object: carries the whole run from the start-up steps to the clean-up.
#pragma once
#include "app/CommandLine.h"

class CQuorvaneApp {
 public:
  CQuorvaneApp() = default;
  virtual ~CQuorvaneApp() = default;

  // The program's arguments, before InitInstance.
  void SetArguments(int argc, const char* const* argv);
  const StartArguments& Arguments() const { return m_args; }

  // Runs the start-up, the main window and the clean-up. 1 on success, 0 when the program
  // did not start (or was the uninstall run).
  virtual int InitInstance();
  // The process's exit code.
  virtual int ExitInstance();

 private:
  StartArguments m_args;
  int m_exitCode = 0;
};

extern CQuorvaneApp theApp;

// Process start: creates what the program-wide objects need before InitInstance.
void CreateProgramObjects();
