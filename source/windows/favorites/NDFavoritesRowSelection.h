#pragma once
// The selection a list of favourites rows keeps: the selected rows by their contact's entity id,
// shared by the favourites list and the call window's invitees. The rows belong to their view;
// the map only points at them. GUI thread only.

#include <QMap>
#include <QString>

class NDFavoritesRowWidget;

using NDSelectedRows = QMap<QString, NDFavoritesRowWidget*>;

// Makes the row the only selected one: the rows selected before are unselected and repainted at
// once, the row is marked and its update scheduled. False, with an error logged, for a missing
// row or a row without contact; the selection then stays as it was.
bool NDSelectOnlyRow(NDSelectedRows& selected, NDFavoritesRowWidget* row);

// Adds the row to the selection or, selected already, takes it out, and schedules its update.
// False, logged, as above.
bool NDToggleRowSelection(NDSelectedRows& selected, NDFavoritesRowWidget* row);
