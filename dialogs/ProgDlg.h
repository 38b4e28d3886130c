// The modal progress box: runs one algorithm on the algorithm thread under a small box with a
// progress bar and writes its result into a picture (normally the current layer) through the
// document's selection. Commands without parameters (quick sharpen, edge shrink, quick blur,
// the network filters) and the cut-out pages run their algorithms through it.
//
// Window thread only; the algorithm thread writes the target while the job runs.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"

constexpr int32_t kProgTemplate = 160;
constexpr int32_t kProgWidth = 300;
constexpr int32_t kProgHeight = 70;
constexpr int32_t kProgCaptionWidth = 200;

class CProgDlg : public CAlgorithmDialog {
 public:
  // None of the pointers is owned; |target| null means the current layer of the bound
  // document (or no picture at all when there is none).
  CProgDlg(CAlgorithm* algorithm, const void* params, const char16_t* caption, ImageBGRA16* target);
  CProgDlg() : CProgDlg(nullptr, nullptr, nullptr, nullptr) {}
  ~CProgDlg() override;

  int OnInitDialog() override;
  void OnCancel() override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  // Puts the backup's pixels back where |selection| (document-sized) is not fully selected:
  // 255 keeps the result, 0 restores the backup pixel with its alpha, values between move the
  // colour towards the backup by (255 - m) / 255.
  void WriteBackThroughMask(const ImageMask8* selection);

  // --- fields ---
  CAlgorithm* m_pAlgorithm = nullptr;
  const void* m_pParams = nullptr;
  const char16_t* m_pszCaption = nullptr;
  ImageBGRA16* m_pGivenTarget = nullptr;
  ImageBGRA16 m_backup;  // the algorithm's source and the restore point
  ImageBGRA16* m_pTarget = nullptr;

 private:
  // The target becomes the backup again (under its layer's lock when it is a layer).
  void RestoreTarget();
};

// Runs |algorithm| with |params| under the progress box captioned |caption| on |target| (null:
// the current layer). 1 when the run succeeded and its result was written back (the document
// is then marked changed); 0 otherwise, the target holding its former pixels.
int RunWithProgress(CAlgorithm* algorithm, const void* params, const char16_t* caption, ImageBGRA16* target);
// The box part of RunWithProgress for a box built by the caller: creates it from its
// template, runs it and frees its backup. 1 exactly when the run ended with OK.
int RunProgressDialog(CProgDlg& dialog);
