/*
 * Counts a film filter run, then calls the global function.
 */
#include "app/PlaceholderPages.h"

#include "dialogs/FilmFilter.h"
#include "platform/Sync.h"
#include "ui/controls/Menu.h"

void CSEditPage::RunFilmFilter() {
  m_filmRuns++;
  ::RunFilmFilter();
}
