#pragma once
// The developer settings: deployment switches kept in the desktop settings store and in the
// customization manager (SAML address, search and share limits, installer verification, banner,
// hard-coded top window, multi-share). The dialog starts locked, showing only a code field and
// "Enter"; the access code unlocks it for the rest of the run. The code is the desktop setting
// general/DevSettingsAccessCode, so that an administrator can change it; without one the
// product's code holds. OK writes every field, changed or not, and hides; Cancel only hides, so
// the edits stay for a later OK. The controller makes the dialog once, without parent, and keeps
// it. It sends no request and does not follow the language. GUI thread only.

#include <QScopedPointer>

#include "NDControlledWindowWidget.h"

namespace Ui
{
class NDDevSettings;
}

class NDDevSettings : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDDevSettings(QWidget* parent, NDWindowOwner* controller);
    ~NDDevSettings() override;

    // The code that unlocks the dialog when nothing is stored under general/DevSettingsAccessCode.
    static QString DefaultAccessCode();

public Q_SLOTS:
    // Unlocks and fills the fields when the code field holds the access code exactly; otherwise
    // does nothing, silently.
    void OnChangeMode();
    // Stores every field and hides the dialog.
    void OnApply();

private:
    QScopedPointer<Ui::NDDevSettings> ui;
};
