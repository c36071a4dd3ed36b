#pragma once
// The call toolbar's list of the conference's remote shares: one row per share in name order,
// then "Stop Viewing Share"; the share being viewed is green. Rebuilt at every opening under the
// lock of the lists of available shares, so a half-changed map is never listed.

#include <QMap>
#include <QString>

#include "NDToolBarButtonDropDownItemList.h"

class NDCallWindowToolbarToggleShareDropDown : public NDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    // The map (share name to URI) and the viewed name ("NO-VIEWED-SHARE" for none) are the call
    // window's and outlive the drop-down.
    NDCallWindowToolbarToggleShareDropDown(QWidget* parent, const QMap<QString, QString>* shares,
                                           const QString* viewedShare);

    void SetupContent() override;

private:
    const QMap<QString, QString>* remoteShares = nullptr;
    const QString* viewedShare = nullptr;
};
